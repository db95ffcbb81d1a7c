/*
 * Draws the record and overlay images with QPainter on a 24-unit grid scaled to the requested
 * size, caching each drawn image by size and index, and builds icons that are only made when first
 * painted or measured. Theme icons take the first name the desktop icon theme provides, after
 * InitIconTheme has widened the search paths and picked a fallback theme. The show, generate and
 * copy button glyphs are drawn in a widget's text colours, with grey disabled forms, and shared
 * through a map keyed by glyph and colours.
 */
#include "app/uImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStandardPaths>
#include <QWidget>
#include <QtMath>

#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace KvnImages {

namespace {

QImage Blank(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void DrawFolder(QPainter& p, int s, const QColor& body) {
    // Shapes are laid out on a 24-unit grid and u scales them to s pixels, e.g. s = 16 gives u ≈
    // 0.667, so 12u lands at 8 pixels.
    const qreal u = s / 24.0;
    QPainterPath tab;
    // The tab (y 4u..9u) is drawn first and darker, so the body painted after it (from y 7u)
    // covers its lower part.
    tab.addRoundedRect(QRectF(2 * u, 4 * u, 9 * u, 5 * u), 1.5 * u, 1.5 * u);
    p.setPen(QPen(body.darker(150), u));
    p.setBrush(body.darker(115));
    p.drawPath(tab);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2 * u, 7 * u, 20 * u, 13 * u), 2 * u, 2 * u);
}

void DrawComputer(QPainter& p, int s, bool offline) {
    const qreal u = s / 24.0;
    p.setPen(QPen(QColor(40, 60, 90), 1.2 * u));
    p.setBrush(QColor(120, 170, 230));
    p.drawRoundedRect(QRectF(3 * u, 3 * u, 18 * u, 13 * u), 1.5 * u, 1.5 * u);
    p.setBrush(QColor(60, 70, 80));
    p.drawRect(QRectF(9 * u, 16 * u, 6 * u, 3 * u));
    p.drawRect(QRectF(6 * u, 19 * u, 12 * u, 2 * u));
    // The offline form crosses the screen area with a red X drawn after, and so over, the screen.
    if (offline) {
        p.setPen(QPen(QColor(210, 30, 30), 2.5 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7 * u, 5 * u), QPointF(17 * u, 14 * u));
        p.drawLine(QPointF(17 * u, 5 * u), QPointF(7 * u, 14 * u));
    }
}

void DrawKey(QPainter& p, int s, const QColor& c) {
    const qreal u = s / 24.0;
    p.setPen(QPen(c.darker(160), 1.2 * u));
    p.setBrush(c);
    p.drawEllipse(QRectF(2 * u, 7 * u, 10 * u, 10 * u));
    p.drawRect(QRectF(11 * u, 10.5 * u, 11 * u, 3 * u));
    p.drawRect(QRectF(17 * u, 13 * u, 2.5 * u, 4 * u));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(5 * u, 10 * u, 4 * u, 4 * u));
}

// Own record icons: a coloured badge with a letter or digit, so each number looks different.
void DrawBadge(QPainter& p, int s, int n) {
    const qreal u = s / 24.0;
    // Hue, saturation and shape all vary with n: n = 5 gives hue 235, saturation 150 + 65 = 215
    // and, since 5 % 3 = 2, a rounded square with corner radius 6u; n % 3 = 0 gives a circle.
    const QColor c = QColor::fromHsv((n * 47) % 360, 150 + (n * 13) % 80, 200);
    p.setPen(QPen(c.darker(150), u));
    p.setBrush(c);
    if (n % 3 == 0)
        p.drawEllipse(QRectF(2 * u, 2 * u, 20 * u, 20 * u));
    else
        p.drawRoundedRect(QRectF(2 * u, 2 * u, 20 * u, 20 * u), (n % 3) * 3 * u, (n % 3) * 3 * u);
    // The text holds 32 characters, and n % 32 picks one of them.
    static const char glyphs[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QFont f = p.font();
    f.setPixelSize(static_cast<int>(13 * u));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QString(QLatin1Char(glyphs[n % 32])));
}

void DrawStrength(QPainter& p, int s, int level) {
    const qreal u = s / 24.0;
    const QColor colours[] = {QColor(220, 40, 40), QColor(240, 140, 20), QColor(230, 200, 30), QColor(40, 170, 60)};
    // Every bar ends at 22u (top 16 − 3.5i plus height 6 + 3.5i); bars up to level take that
    // level's colour and the rest grey, e.g. level 1 paints bars 0 and 1 orange.
    for (int i = 0; i < 4; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(i <= level ? colours[level] : QColor(200, 200, 200));
        p.drawRect(QRectF((2 + i * 5.5) * u, (16 - i * 3.5) * u, 4 * u, (6 + i * 3.5) * u));
    }
}

} // namespace

namespace {

QImage DrawRecordImage(int i, int ASize) {
    QImage img = Blank(ASize);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // imgStrengthWeak and the index after it draw levels 0 and 1; indexes between imgFolder and
    // imgStrengthWeak are badges numbered from imgOwnIconBase; an index matching no branch stays a
    // blank transparent image.
    if (i == imgRoot || i == imgRootOffline)
        DrawComputer(p, ASize, i == imgRootOffline);
    else if (i == imgFolder)
        DrawFolder(p, ASize, QColor(245, 200, 80));
    else if (i == imgRecord)
        DrawKey(p, ASize, QColor(230, 180, 60));
    else if (i == imgStrengthWeak || i == imgStrengthWeak + 1)
        DrawStrength(p, ASize, i == imgStrengthWeak ? 0 : 1);
    else if (i == imgStrengthMedium)
        DrawStrength(p, ASize, 2);
    else if (i == imgStrengthStrong)
        DrawStrength(p, ASize, 3);
    else if (i > imgFolder && i < imgStrengthWeak)
        DrawBadge(p, ASize, i - imgOwnIconBase);
    // Painting ends before img is copied out as the return value, which is built while the painter
    // would otherwise still be active.
    p.end();
    return img;
}

QImage DrawOverlayImage(int i, int ASize) {
    QImage img = Blank(ASize);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = ASize / 24.0;
    // Both marks stay in the lower-right area from 12u to 21u; any other index stays blank.
    if (i == ovrDeleted) {
        p.setPen(QPen(QColor(210, 30, 30), 3 * u, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(13 * u, 13 * u), QPointF(21 * u, 21 * u));
        p.drawLine(QPointF(21 * u, 13 * u), QPointF(13 * u, 21 * u));
    } else if (i == ovrRestore) {
        p.setPen(QPen(QColor(30, 150, 60), 2.5 * u, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Arc angles are in sixteenths of a degree: starting at the top, it runs 270°
        // counter-clockwise, leaving the upper-right quarter open where the arrow head sits.
        p.drawArc(QRectF(12 * u, 12 * u, 9 * u, 9 * u), 90 * 16, 270 * 16);
        p.setBrush(QColor(30, 150, 60));
        QPolygonF head;
        head << QPointF(16.5 * u, 10 * u) << QPointF(20 * u, 12.5 * u) << QPointF(16.5 * u, 15 * u);
        p.drawPolygon(head);
    }
    p.end();
    return img;
}

using TImageCache = std::map<std::pair<int, int>, QImage>; // by size and index

// Images drawn so far. Images are implicitly shared, so copies are cheap. Called from the window's thread only.
QImage Cached(TImageCache& ACache, int AIndex, int ASize, QImage (*ADraw)(int, int)) {
    // Keyed by size first, so one index at 16 and at 24 pixels gives two entries; a miss draws
    // once and stores the result, and later calls return the shared copy.
    const auto key = std::make_pair(ASize, AIndex);
    auto it = ACache.find(key);
    if (it == ACache.end()) it = ACache.emplace(key, ADraw(AIndex, ASize)).first;
    return it->second;
}

} // namespace

QImage RecordImage(int AIndex, int ASize) {
    // RecordImage and OverlayImage each keep their own cache, so equal size and index keys of the
    // two sets never collide.
    static TImageCache drawn;
    // Indexes out of range return a null image and are never drawn or cached.
    if (AIndex < 0 || AIndex >= RecordImageCount) return {};
    return Cached(drawn, AIndex, ASize, &DrawRecordImage);
}

QList<QImage> RecordImages(int ASize) {
    QList<QImage> list;
    list.reserve(RecordImageCount);
    for (int i = 0; i < RecordImageCount; ++i)
        list << RecordImage(i, ASize);
    return list;
}

QImage OverlayImage(int AIndex, int ASize) {
    static TImageCache drawn;
    if (AIndex < 0 || AIndex >= OverlayImageCount) return {};
    return Cached(drawn, AIndex, ASize, &DrawOverlayImage);
}

QList<QImage> OverlayImages(int ASize) {
    QList<QImage> list;
    list.reserve(OverlayImageCount);
    for (int i = 0; i < OverlayImageCount; ++i)
        list << OverlayImage(i, ASize);
    return list;
}

// --- icons made when first used ---

namespace {

// Defers building an icon until Qt first asks to paint, measure, name or test it; every request
// then goes to that one made icon.
class TLazyIconEngine : public QIconEngine {
public:
    explicit TLazyIconEngine(std::function<QIcon()> AMake) : FMake(std::move(AMake)) {}
    // A clone copies the made icon and flag, so cloning after first use does not build again;
    // cloning before it gives each copy its own maker to call.
    TLazyIconEngine(const TLazyIconEngine& AOther)
        : QIconEngine(AOther), FMake(AOther.FMake), FIcon(AOther.FIcon), FMade(AOther.FMade) {}

    void paint(QPainter* APainter, const QRect& ARect, QIcon::Mode AMode, QIcon::State AState) override {
        Icon().paint(APainter, ARect, Qt::AlignCenter, AMode, AState);
    }
    QPixmap pixmap(const QSize& ASize, QIcon::Mode AMode, QIcon::State AState) override {
        return Icon().pixmap(ASize, AMode, AState);
    }
    QPixmap scaledPixmap(const QSize& ASize, QIcon::Mode AMode, QIcon::State AState, qreal AScale) override {
        // The pixmap overload taking a device pixel ratio passes AScale on.
        return Icon().pixmap(ASize, AScale, AMode, AState);
    }
    QSize actualSize(const QSize& ASize, QIcon::Mode AMode, QIcon::State AState) override {
        return Icon().actualSize(ASize, AMode, AState);
    }
    QList<QSize> availableSizes(QIcon::Mode AMode, QIcon::State AState) override {
        return Icon().availableSizes(AMode, AState);
    }
    QString iconName() override { return Icon().name(); }
    bool isNull() override { return Icon().isNull(); }
    QString key() const override { return QStringLiteral("KvnLazyIcon"); }
    QIconEngine* clone() const override { return new TLazyIconEngine(*this); }

private:
    // The maker runs at most once per engine and is dropped afterwards, releasing whatever it
    // captured.
    const QIcon& Icon() {
        if (!FMade) {
            FMade = true;
            FIcon = FMake();
            FMake = nullptr;
        }
        return FIcon;
    }

    std::function<QIcon()> FMake;
    QIcon FIcon;
    bool FMade = false;
};

} // namespace

QIcon LazyIcon(std::function<QIcon()> AMake) {
    // QIcon takes ownership of the engine.
    return QIcon(new TLazyIconEngine(std::move(AMake)));
}

// --- icons by name ---

namespace {

// A 16-pixel glyph that ADraw paints on a clear, smoothed canvas.
QPixmap Glyph(const std::function<void(QPainter&)>& ADraw) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    ADraw(painter);
    return pixmap;
}

// The eye of the show buttons: open while the text shows, outlined while it is masked.
QPixmap EyePixmap(bool AOpen, const QColor& AColor) {
    return Glyph([&](QPainter& painter) {
        QPainterPath eye;
        // Two quadratic curves from (1, 8) to (15, 8), bending up and down, give the eye outline;
        // the pupil's radius is 3 when open and 1.6 when masked.
        eye.moveTo(1, 8);
        eye.quadTo(8, 1, 15, 8);
        eye.quadTo(8, 15, 1, 8);
        painter.setPen(QPen(AColor, 1.3));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(eye);
        painter.setBrush(AColor);
        painter.drawEllipse(QPointF(8, 8), AOpen ? 3.0 : 1.6, AOpen ? 3.0 : 1.6);
    });
}

// The generate buttons' circling arrow: open on the right, its head at the upper end pointing down into the gap.
QPixmap GeneratePixmap(const QColor& AColor) {
    return Glyph([&](QPainter& painter) {
        const QPointF centre(8, 8);
        const qreal radius = 5.5;
        constexpr int start = 40;
        painter.setPen(QPen(AColor, 1.7, Qt::SolidLine, Qt::FlatCap));
        painter.setBrush(Qt::NoBrush);
        // Angles run counter-clockwise from three o'clock in sixteenths of a degree: the arc goes
        // from 40° round to 320°, leaving an 80° gap on the right.
        painter.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), start * 16, 280 * 16);
        const qreal a = qDegreesToRadians(qreal(start));
        // end is the arc's start at 40°, about (12.2, 4.5), with y negated because screen y grows
        // downwards; along is the clockwise tangent and out the outward radius, so the tip lies
        // 3.2 along and the base is 6 wide.
        const QPointF end = centre + QPointF(radius * std::cos(a), -radius * std::sin(a));
        const QPointF along(std::sin(a), std::cos(a)); // clockwise on the screen
        const QPointF out(std::cos(a), -std::sin(a));
        painter.setPen(Qt::NoPen);
        painter.setBrush(AColor);
        painter.drawPolygon(QPolygonF{end + along * 3.2, end + out * 3.0 - along * 0.8, end - out * 3.0 - along * 0.8});
    });
}

// The copy buttons' two sheets, the front one over the back one's corner.
QPixmap CopyPixmap(const QColor& AColor) {
    return Glyph([&](QPainter& painter) {
        painter.setPen(QPen(AColor, 1.3));
        painter.setBrush(Qt::NoBrush);
        // The back sheet is only an open corner with short end stubs, so its line stops short of
        // the front sheet, which starts at 5.5.
        painter.drawPolyline(QPolygonF{QPointF(3.5, 10.5), QPointF(2.5, 10.5), QPointF(2.5, 2.5), QPointF(10.5, 2.5),
                                       QPointF(10.5, 3.5)});
        painter.drawRoundedRect(QRectF(5.5, 5.5, 8, 8), 1, 1);
    });
}

enum class TGlyph { Eye, Generate, Copy };

// A glyph in the widget's text colour, greyed like its text when the button is disabled; AOn draws the checked
// state. Drawn once per glyph and pair of colours and shared: each new icon would leave new entries in Qt's pixmap
// cache as it is painted, which nothing finds again. Kept until the application goes, not past its pixmaps.
QIcon GlyphIcon(const QWidget* AWidget, TGlyph AGlyph, QPixmap (*ADraw)(bool AOn, const QColor& AColor)) {
    using TDrawn = std::map<std::tuple<TGlyph, quint64, quint64>, QIcon>;
    static TDrawn drawn;
    // Both colours go into the key, so a widget with another palette gets its own entry rather
    // than a recoloured shared one.
    const QColor text = AWidget->palette().color(QPalette::WindowText);
    const QColor disabled = AWidget->palette().color(QPalette::Disabled, QPalette::WindowText);
    // The clearing routine is registered on the first call, before any entry exists, and empties
    // the map when the application shuts down.
    if (drawn.empty()) qAddPostRoutine([] { drawn.clear(); });
    // operator[] inserts a null icon for a new key, so isNull tells a fresh entry; references into
    // a std::map stay valid as it grows.
    QIcon& icon = drawn[{AGlyph, quint64(text.rgba64()), quint64(disabled.rgba64())}];
    if (icon.isNull()) {
        // Off and On each get a normal and a disabled pixmap, four in all.
        for (const bool on : {false, true}) {
            const QIcon::State state = on ? QIcon::On : QIcon::Off;
            icon.addPixmap(ADraw(on, text), QIcon::Normal, state);
            icon.addPixmap(ADraw(on, disabled), QIcon::Disabled, state);
        }
    }
    return icon;
}

} // namespace

void InitIconTheme() {
    // Runs once per process; later calls return at once.
    static bool done = false;
    if (done) return;
    done = true;
    // Some platform plugins (offscreen, minimal) look in no system folder at all.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataDirs;
    // XDG defaults apply when unset: data home ~/.local/share, system dirs
    // /usr/local/share:/usr/share; each existing <dir>/icons not yet listed is appended after Qt's
    // own paths.
    dataDirs << qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    const QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    dataDirs << (system.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : system).split(QLatin1Char(':'));
    for (const QString& dir : dataDirs) {
        const QString icons = dir + QStringLiteral("/icons");
        if (!dir.isEmpty() && !paths.contains(icons) && QDir(icons).exists()) paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);

    const QString fallback = QStringLiteral("Adwaita");
    // An empty name and hicolor both count as no theme.
    const auto empty = [](const QString& AName) { return AName.isEmpty() || AName == QStringLiteral("hicolor"); };
    if (empty(QIcon::fallbackThemeName())) QIcon::setFallbackThemeName(fallback);
    // Without a desktop (a bare X session, say) no theme is named at all.
    if (empty(QIcon::themeName())) {
        // The fallback becomes the current theme only if its folder exists under one of the search
        // paths set above.
        for (const QString& dir : QIcon::themeSearchPaths()) {
            if (QDir(dir + QLatin1Char('/') + fallback).exists()) {
                QIcon::setThemeName(fallback);
                break;
            }
        }
    }
}

QIcon LazyThemeIcon(std::initializer_list<const char*> ANames, std::function<QIcon()> AFallback) {
    // The initializer_list's array ends with this call, so the names are copied into a vector the
    // deferred maker owns.
    std::vector<const char*> names(ANames);
    return LazyIcon([names = std::move(names), fallback = std::move(AFallback)] {
        InitIconTheme();
        // The first name the theme provides wins; with none, the fallback maker is called, or a
        // null icon results when there is none.
        for (const char* name : names) {
            const QString n = QString::fromLatin1(name);
            if (QIcon::hasThemeIcon(n)) return QIcon::fromTheme(n);
        }
        return fallback ? fallback() : QIcon();
    });
}

QIcon ThemeIcon(std::initializer_list<const char*> ANames, const QIcon& AFallback) {
    // Same lookup as LazyThemeIcon, done now rather than on first use.
    InitIconTheme();
    for (const char* name : ANames) {
        const QString n = QString::fromLatin1(name);
        if (QIcon::hasThemeIcon(n)) return QIcon::fromTheme(n);
    }
    return AFallback;
}

QIcon EyeIcon(const QWidget* AWidget) {
    // EyePixmap uses the on flag, so the checked state shows the open eye.
    return GlyphIcon(AWidget, TGlyph::Eye, &EyePixmap);
}

QIcon GenerateIcon(const QWidget* AWidget) {
    // Capture-less lambdas convert to the draw-function pointer; they ignore the on flag, so
    // checked and unchecked look alike.
    return GlyphIcon(AWidget, TGlyph::Generate, [](bool, const QColor& AColor) { return GeneratePixmap(AColor); });
}

QIcon CopyIcon(const QWidget* AWidget) {
    return GlyphIcon(AWidget, TGlyph::Copy, [](bool, const QColor& AColor) { return CopyPixmap(AColor); });
}

} // namespace KvnImages
