#pragma once
// The program's image lists: records and folders, overlays, strength marks and commands. Each image is drawn when it
// is first shown, not at start-up.

#include <QIcon>
#include <QImage>
#include <QList>

#include <functional>
#include <initializer_list>

class QWidget;

namespace KvnImages {

// Index of the images the trees use.
inline constexpr int imgRoot = 1;
inline constexpr int imgRootOffline = 2;
inline constexpr int imgFolder = 20;
inline constexpr int imgRecord = 45;
inline constexpr int imgOwnIconBase = 19; // a record's icon number N shows image N + 19
inline constexpr int imgStrengthWeak = 190;
inline constexpr int imgStrengthMedium = 192;
inline constexpr int imgStrengthStrong = 193;
inline constexpr int RecordImageCount = 194;

inline constexpr int ovrDeleted = 20;
inline constexpr int ovrRestore = 23;
inline constexpr int OverlayImageCount = 24;

// The record list of one size (20, 24 or 48 pixels): RecordImageCount images, drawn once per size.
QList<QImage> RecordImages(int ASize);
// One image of it, drawn once (the same pixels as in the whole list).
QImage RecordImage(int AIndex, int ASize);
// The overlay list of one size: OverlayImageCount images, most of them empty.
QList<QImage> OverlayImages(int ASize);
QImage OverlayImage(int AIndex, int ASize);

// An icon made by AMake when it is first drawn or asked about, then kept.
QIcon LazyIcon(std::function<QIcon()> AMake);

// Icons by their freedesktop names. Where the desktop names no icon theme (or one without these icons), the
// theme the installation brings ("Adwaita") is looked in; runs once, later calls do nothing.
void InitIconTheme();
// The first of ANames the icon theme has, else AFallback.
QIcon ThemeIcon(std::initializer_list<const char*> ANames, const QIcon& AFallback);
// The same, looked up (and the fallback made) when the icon is first drawn.
QIcon LazyThemeIcon(std::initializer_list<const char*> ANames, std::function<QIcon()> AFallback);
// The eye of the show buttons, drawn: open while the text shows (the On state), outlined while it is masked.
QIcon EyeIcon(const QWidget* AWidget);
// The circling arrow of the generate buttons, drawn like the eye.
QIcon GenerateIcon(const QWidget* AWidget);
// The two sheets of the copy buttons, drawn like the eye.
QIcon CopyIcon(const QWidget* AWidget);

} // namespace KvnImages
