/*
 * Gathers the helpers the forms share: message boxes, the clipboard with ownership tags, typing
 * limits, edit menus, column layouts saved in the settings file, and hooks that replace modifier
 * keys, file choosers and modal dialogs. Message boxes go through MsgBox. A hook can answer in
 * place of the box; a process without a widget application logs the message; otherwise a real box
 * runs on the GUI thread. Every text placed on the clipboard carries a pid:serial tag, so a later
 * clear empties the clipboard only while that same placement is still there. Column layouts are
 * packed at four bytes per column and written through an in-memory ini file. Each running box or
 * dialog raises a modal depth that is kept on the GUI thread.
 */
#include "app/uUtils.Vcl.h"

#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QValidator>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// These button-set and result codes sit beside the header's MB_ and ID constants; the button set
// is read from the low four bits of the flags.
constexpr int MB_ABORTRETRYIGNORE = 0x02;
constexpr int MB_RETRYCANCEL = 0x05;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;

// This is true only when a Qt application exists and the caller runs on its thread; without an
// application every caller counts as off the GUI thread.
bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// --- modal levels ---

int g_ModalDepth = 0; // GUI thread only

// A dialog or a message box running: what the user does meanwhile is no part of the action that opened it.
struct TModalLevel {
    // The level is raised for the lifetime of each box or dialog, so two nested dialogs make
    // ModalDepth report 2.
    TModalLevel() { ++g_ModalDepth; }
    ~TModalLevel() { --g_ModalDepth; }
};

// --- message boxes ---

std::mutex g_HookLock;
// The hook is empty unless one is set. It is read under g_HookLock because MsgBox may be called
// from any thread.
TMsgBoxHook g_Hook;

// This returns a copy, so the hook runs without the lock held and can be replaced while it runs.
TMsgBoxHook CurrentHook() {
    std::lock_guard<std::mutex> guard(g_HookLock);
    return g_Hook;
}

// This runs on the GUI thread only. The box is parented to the active window (if any) and run
// modally, and the pressed button is mapped back to an ID code.
int ShowBox(const QString& AText, const QString& ACaption, int AFlags) {
    const TModalLevel level;
    std::unique_ptr<QMessageBox> box = CreateMsgBox(AText, ACaption, AFlags, QApplication::activeWindow());
    const int result = box->exec();
    return MsgBoxResult(result, AFlags);
}

// --- clipboard ---

// Marks what this process put on the clipboard: "pid:serial".
constexpr const char* OwnerFormat = "application/x-kvnclient-owner";

// Each PlaceText call takes the next number, so the first tag carries 1 and a serial of 0 can mean
// none.
std::atomic<uint64_t> g_ClipSerial{0};
// This is 0 when the last placement failed or has no timeout.
std::atomic<int> g_ClipTimeout{0}; // of the last call
// This is the length of one countdown second; SetClipboardSecondMs changes it to shorten the timed
// clear.
std::atomic<int> g_ClipSecondMs{1000};

// The prefix alone lets ClipboardClearOwn recognise any text this process placed, whatever its
// serial. For example, pid 4321 with serial 7 gives the tag 4321:7.
QByteArray OwnerPrefix() {
    return QByteArray::number(QCoreApplication::applicationPid()) + ':';
}

QByteArray OwnerTag(uint64_t ASerial) {
    return OwnerPrefix() + QByteArray::number(static_cast<qulonglong>(ASerial));
}

// This is null in a non-GUI application, where QGuiApplication::clipboard is not available.
QClipboard* Clipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return QGuiApplication::clipboard();
}

// The result is empty when the clipboard holds no owner tag, as after another program copied.
// Every real tag has a pid and a colon, so it never equals this empty value.
QByteArray CurrentOwnerTag(QClipboard* AClipboard) {
    const QMimeData* data = AClipboard->mimeData();
    if (!data || !data->hasFormat(QString::fromLatin1(OwnerFormat))) return QByteArray();
    return data->data(QString::fromLatin1(OwnerFormat));
}

// Setting a plain empty text replaces the whole mime data, dropping the owner and secret formats
// too, so ClipboardHolds on the old serial turns false.
void EmptyClipboard(QClipboard* AClipboard) {
    AClipboard->setText(QString());
}

// The serial is taken once before the attempts, so every retry carries the same tag and the timed
// clear matches whichever attempt succeeded. Retries wait 100 ms each, so 3 attempts take about
// 200 ms at most. An AAttempts value of 0 or less places nothing, yet it still uses up a serial.
bool PlaceText(const QString& AText, int ATimeoutSecs, bool ASecret, int AAttempts) {
    QClipboard* clipboard = Clipboard();
    if (!clipboard) return false;
    const uint64_t serial = ++g_ClipSerial;
    const QByteArray tag = OwnerTag(serial);
    bool placed = false;
    for (int attempt = 0; attempt < AAttempts && !placed; ++attempt) {
        if (attempt > 0) QThread::msleep(100);
        try {
            // A new QMimeData is made on each attempt because setMimeData gives ownership of it to
            // the clipboard.
            auto* data = new QMimeData;
            data->setText(AText);
            if (ASecret) data->setData(QString::fromLatin1(ClipboardSecretFormat), QByteArray(ClipboardSecretValue));
            data->setData(QString::fromLatin1(OwnerFormat), tag);
            clipboard->setMimeData(data);
            // Another program may have taken the clipboard at once: only what reads back counts as placed.
            placed = CurrentOwnerTag(clipboard) == tag;
        } catch (...) {
            placed = false;
        }
    }
    // The timeout is recorded on every call, so a failed placement resets the last timeout to 0.
    g_ClipTimeout = placed && ATimeoutSecs >= 1 ? ATimeoutSecs : 0;
    if (placed && ATimeoutSecs >= 1) {
        // The clear checks the serial when it fires, so it empties nothing once another text,
        // whether this process's or another program's, has replaced this one. For example, 30
        // seconds at the default second length fire after 30000 ms. The timer's context is the
        // application, so the clear outlives the caller.
        QTimer::singleShot(static_cast<int64_t>(ATimeoutSecs) * g_ClipSecondMs, QCoreApplication::instance(),
                           [serial] { ClipboardClearIfHolds(serial); });
    }
    return placed;
}

// --- forms ---

QString StripMnemonic(const QString& AText) {
    // Each single & is dropped and && becomes one &: "Save && &Quit" gives "Save & Quit". A
    // trailing & is dropped as well.
    QString result;
    result.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        if (AText.at(i) == u'&') {
            if (i + 1 < AText.size() && AText.at(i + 1) == u'&') {
                result += u'&';
                ++i;
            }
            continue;
        }
        result += AText.at(i);
    }
    return result;
}

// The result is the drawn caption width (without mnemonic marks) plus the button's own height. For
// example, a 100-pixel caption on a 20-pixel-high box gives 120. A null button gives 0.
int CaptionFitWidth(const QAbstractButton* AButton) {
    if (!AButton) return 0;
    return AButton->fontMetrics().horizontalAdvance(StripMnemonic(AButton->text())) + AButton->height();
}

// --- column layouts ---

// A hidden section reports width 0; show it for a moment, unseen by anyone listening, to learn its width.
int SectionWidth(const QHeaderView& AHeader, int AIndex) {
    if (!AHeader.isSectionHidden(AIndex)) return AHeader.sectionSize(AIndex);
    auto& header = const_cast<QHeaderView&>(AHeader);
    const QSignalBlocker blocker(&header);
    header.showSection(AIndex);
    const int width = header.sectionSize(AIndex);
    // The section is hidden again at once, so its visibility is unchanged when this returns.
    header.hideSection(AIndex);
    return width;
}

// Each column takes four bytes at AIndex * 4: the position in one byte, a visibility flag, then
// the width in two bytes, low byte first. For example, a width of 300 is stored as 44 and 1, since
// 300 = 256 + 44.
void PutEntry(QByteArray& AValue, int AIndex, int APosition, bool AVisible, int AWidth) {
    const int offset = AIndex * 4;
    AValue[offset] = static_cast<char>(APosition & 0xFF);
    AValue[offset + 1] = static_cast<char>(AVisible ? 1 : 0);
    AValue[offset + 2] = static_cast<char>(AWidth & 0xFF);
    AValue[offset + 3] = static_cast<char>((AWidth >> 8) & 0xFF);
}

struct TColumnEntry {
    int Position;
    bool Visible;
    int Width;
};

// This reverses PutEntry. The width goes through SettingsPixels, so a value read from the file is
// clamped to 0..SettingsPixelsMax.
TColumnEntry GetEntry(const QByteArray& AValue, int AIndex) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(AValue.constData()) + AIndex * 4;
    return {bytes[0], bytes[1] != 0, SettingsPixels(bytes[2] | bytes[3] << 8)};
}

// This succeeds only when ReadBuffer reports exactly ACount * 4 bytes, so a layout saved for a
// different number of columns is refused and the header keeps its current layout.
bool ReadColumns(TCustomIniFile& AIni, const QString& ASection, const QString& AKey, int ACount, QByteArray& AValue) {
    AValue = QByteArray(ACount * 4, '\0');
    const int64_t stored = THelperCustomIniFile::ReadBuffer(AIni, ASection, AKey, AValue.data(), AValue.size());
    return stored == AValue.size();
}

// The name is empty when either the user settings path or the file name is unset; WriteSettings
// and ReadSettings then return false without opening anything.
QString SettingsFile() {
    if (PrgUSetPath.isEmpty() || PrgSetIni.isEmpty()) return QString();
    return PrgUSetPath + PrgSetIni;
}

// AWrite changes the in-memory file and UpdateFile writes it out. A std::exception on the way is
// logged and reported as false instead of being thrown.
bool WriteSettings(const std::function<void(TCustomIniFile&)>& AWrite) {
    const QString fileName = SettingsFile();
    if (fileName.isEmpty()) return false;
    try {
        TMemIniFile ini(fileName, TIniEncoding::UTF8);
        AWrite(ini);
        ini.UpdateFile();
        return true;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("Column layout not saved: ") + QString::fromUtf8(e.what()), {lgGeneral, lgError});
        return false;
    }
}

// Unlike WriteSettings, this lets errors from loading or from ARead reach the caller, and it never
// calls UpdateFile.
bool ReadSettings(const std::function<bool(TCustomIniFile&)>& ARead) {
    const QString fileName = SettingsFile();
    if (fileName.isEmpty()) return false;
    TMemIniFile ini(fileName, TIniEncoding::UTF8);
    return ARead(ini);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Message boxes

TMsgBoxHook SetMsgBoxHook(TMsgBoxHook AHook) {
    // The previous hook is returned so that a test can put it back; setting an empty hook brings
    // back the real boxes.
    std::lock_guard<std::mutex> guard(g_HookLock);
    std::swap(g_Hook, AHook);
    return AHook;
}

// The caller owns the box and runs it; ShowBox is one such caller.
std::unique_ptr<QMessageBox> CreateMsgBox(const QString& AText, const QString& ACaption, int AFlags, QWidget* AParent) {
    auto box = std::make_unique<QMessageBox>(AParent);
    box->setWindowTitle(ACaption);
    // Texts come from the server and from records too: never let them be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(AText);

    // The bits under 0x70 choose the icon; any value outside the four handled cases gives no icon.
    switch (AFlags & 0x70) {
    case MB_ICONERROR:
        box->setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box->setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box->setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box->setIcon(QMessageBox::Information);
        break;
    default:
        box->setIcon(QMessageBox::NoIcon);
        break;
    }

    // Buttons in their conventional order; the default is chosen by that order.
    QList<QMessageBox::StandardButton> buttons;
    QMessageBox::StandardButton escape = QMessageBox::NoButton;
    // The low four bits choose the button set, and an unknown set shows OK alone. Abort, Retry and
    // Ignore get no escape button here.
    switch (AFlags & 0x0F) {
    case MB_OKCANCEL:
        buttons = {QMessageBox::Ok, QMessageBox::Cancel};
        escape = QMessageBox::Cancel;
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
        break;
    case MB_YESNOCANCEL:
        buttons = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
        escape = QMessageBox::Cancel;
        break;
    case MB_YESNO:
        buttons = {QMessageBox::Yes, QMessageBox::No};
        escape = QMessageBox::No;
        break;
    case MB_RETRYCANCEL:
        buttons = {QMessageBox::Retry, QMessageBox::Cancel};
        escape = QMessageBox::Cancel;
        break;
    default:
        buttons = {QMessageBox::Ok};
        escape = QMessageBox::Ok;
        break;
    }
    QMessageBox::StandardButtons set;
    for (QMessageBox::StandardButton b : buttons)
        set |= b;
    box->setStandardButtons(set);
    // Bits 8 and 9 give the zero-based index of the default button, and an index past the set
    // falls back to the first. For example, index 2 on a Yes/No box makes Yes the default.
    const int defaultIndex = (AFlags >> 8) & 0x03;
    box->setDefaultButton(buttons.value(defaultIndex, buttons.first()));
    if (escape != QMessageBox::NoButton) box->setEscapeButton(escape);
    return box;
}

// Any result that is not one of the seven standard buttons, such as a box closed without a button,
// gets the dismiss result of the flags.
int MsgBoxResult(int AExecResult, int AFlags) {
    switch (AExecResult) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Abort:
        return IDABORT;
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ignore:
        return IDIGNORE;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return MsgBoxDismissResult(AFlags);
    }
}

// This is what an unanswered box counts as: OK for an OK box, Abort for Abort/Retry/Ignore, No for
// Yes/No, and Cancel for the rest.
int MsgBoxDismissResult(int AFlags) {
    switch (AFlags & 0x0F) {
    case MB_OK:
        return IDOK;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

// This is used when no widget application exists. The message goes to stderr and to the log, with
// the error type added for error-icon flags. The answer is the dismiss result, so a Yes/No
// question answers No.
int MsgBoxToLog(const QString& AText, const QString& ACaption, int AFlags) {
    const QString line = ACaption.isEmpty() ? AText : ACaption + QStringLiteral(": ") + AText;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    TLogTypes types{lgGeneral};
    if ((AFlags & 0x70) == MB_ICONERROR) types = types + lgError;
    AddLog(line, types);
    return MsgBoxDismissResult(AFlags);
}

// Off the GUI thread the real box is run there through a blocking queued call, and the caller
// waits for the answer. That wait is what lets the lambda capture the arguments and the result by
// reference. This branch is reached only off the GUI thread, so the blocking call never waits on
// its own thread.
int MsgBox(const QString& AText, const QString& ACaption, int AFlags) {
    if (TMsgBoxHook hook = CurrentHook()) {
        // The hook answers in place of the box, at the box's modal level.
        if (!OnGuiThread()) return hook(AText, ACaption, AFlags);
        const TModalLevel level;
        return hook(AText, ACaption, AFlags);
    }
    QCoreApplication* app = QCoreApplication::instance();
    // Without a widget application there is no one to ask.
    if (!qobject_cast<QApplication*>(app)) return MsgBoxToLog(AText, ACaption, AFlags);
    if (OnGuiThread()) return ShowBox(AText, ACaption, AFlags);
    // The dismiss answer is set first, so the caller gets it if the queued call does not run.
    int result = MsgBoxDismissResult(AFlags);
    QMetaObject::invokeMethod(
        app, [&] { result = ShowBox(AText, ACaption, AFlags); }, Qt::BlockingQueuedConnection);
    return result;
}

// The failure is logged under the client and error types, then shown as an error box with the
// translated text.
void ShowStartFailed(const QString& AProgram) {
    AddLog(QStringLiteral("Cannot start ") + AProgram, {lgClient, lgError});
    ShowMsg(TLng::Get(IniGlobal, QStringLiteral("sCannotStart"),
                      QStringLiteral("\"%\" could not be started: it is missing or may not be run."), AProgram),
            MB_ICONERROR);
}

// Only flags whose bits under 0x30 match the warning or error value get a caption; any other flags
// leave the box title empty.
int ShowMsg(const QString& AText, int AFlags) {
    QString caption;
    switch (AFlags & 0x30) {
    case MB_ICONWARNING:
        caption = TLng::Get(IniGlobal, QStringLiteral("sWarning"), QStringLiteral("Warning"));
        break;
    case MB_ICONERROR:
        caption = TLng::Get(IniGlobal, QStringLiteral("sError"), QStringLiteral("Error"));
        break;
    default:
        break;
    }
    return MsgBox(AText, caption, AFlags);
}

// ---------------------------------------------------------------------------------------------------------------------
// Clipboard

bool ClipboardSetText(const QString& AText, int ATimeoutSecs, bool ASecret, int AAttempts) {
    // Off the GUI thread the placement is queued and true is returned at once, before anything is
    // placed, so the caller learns neither the outcome nor the serial.
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QGuiApplication*>(app)) return false;
    // The clipboard belongs to the GUI thread.
    if (!OnGuiThread()) {
        QMetaObject::invokeMethod(
            app, [AText, ATimeoutSecs, ASecret, AAttempts] { PlaceText(AText, ATimeoutSecs, ASecret, AAttempts); },
            Qt::QueuedConnection);
        return true;
    }
    return PlaceText(AText, ATimeoutSecs, ASecret, AAttempts);
}

// This is the serial of the latest placement attempt, whether or not it was placed. TSpeedButton
// compares its value at press time with its value after the click to learn whether the click
// placed a text.
uint64_t ClipboardLastSerial() {
    return g_ClipSerial.load();
}

int ClipboardLastTimeout() {
    return g_ClipTimeout.load();
}

// This is false for serial 0 and off the GUI thread. Otherwise it is true only while the clipboard
// carries this process's tag with exactly that serial.
bool ClipboardHolds(uint64_t ASerial) {
    if (ASerial == 0 || !OnGuiThread()) return false;
    QClipboard* clipboard = Clipboard();
    return clipboard && CurrentOwnerTag(clipboard) == OwnerTag(ASerial);
}

// Off the GUI thread the check and the clear are queued to run there, and false is returned at
// once whatever their later outcome.
bool ClipboardClearIfHolds(uint64_t ASerial) {
    if (ASerial == 0) return false;
    if (!OnGuiThread()) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [ASerial] { ClipboardClearIfHolds(ASerial); }, Qt::QueuedConnection);
        return false;
    }
    if (!ClipboardHolds(ASerial)) return false;
    EmptyClipboard(Clipboard());
    return true;
}

// The clipboard is emptied when it holds anything this process placed, whatever the serial; a text
// placed by another program is left alone.
bool ClipboardClearOwn() {
    if (!OnGuiThread()) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { ClipboardClearOwn(); }, Qt::QueuedConnection);
        return false;
    }
    QClipboard* clipboard = Clipboard();
    if (!clipboard || !CurrentOwnerTag(clipboard).startsWith(OwnerPrefix())) return false;
    EmptyClipboard(clipboard);
    return true;
}

// A value of zero or less restores 1000 ms. Timed clears already scheduled keep the delay they
// were started with.
void SetClipboardSecondMs(int AMs) {
    g_ClipSecondMs = AMs > 0 ? AMs : 1000;
}

// ---------------------------------------------------------------------------------------------------------------------
// Forms and controls

void FitFormToMonitor(QWidget* AForm) {
    // A frame that runs past the usable area of its monitor is moved back inside. Right and bottom
    // are checked first, then left and top, so a window larger than the area ends up at the area's
    // top-left corner. For example, a 400-pixel-wide frame at x 1700 on an area spanning 0 to 1920
    // moves to x 1520.
    if (!AForm) return;
    QWidget* form = AForm->window();
    const QRect frame = form->frameGeometry();
    // The monitor holding most of the window; the form's own when it lies on none.
    QScreen* screen = nullptr;
    qint64 best = 0;
    // Only a strictly larger overlap replaces the best, so on a tie the earlier screen in the list
    // is kept.
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect part = s->geometry().intersected(frame);
        const qint64 area = part.isEmpty() ? 0 : qint64(part.width()) * part.height();
        if (area > best) {
            best = area;
            screen = s;
        }
    }
    if (!screen) screen = form->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    int x = frame.x();
    int y = frame.y();
    if (x + frame.width() > area.x() + area.width()) x = area.x() + area.width() - frame.width();
    if (x < area.x()) x = area.x();
    if (y + frame.height() > area.y() + area.height()) y = area.y() + area.height() - frame.height();
    if (y < area.y()) y = area.y();
    if (x != frame.x() || y != frame.y()) form->move(x, y);
}

// Both overloads use CaptionFitWidth, which measures the caption without its mnemonic marks.
int TextFitWidth(const QCheckBox* ACheckBox) {
    return CaptionFitWidth(ACheckBox);
}

int TextFitWidth(const QRadioButton* ARadioButton) {
    return CaptionFitWidth(ARadioButton);
}

// This cuts a growing change past AMax down to what fits. It treats the new text as the old one
// with a single run inserted, or with a selection replaced. The unchanged tail is taken from the
// caret when that matches, else found by comparing from the end, and head is the common start
// before that tail. Example: old "abcd", new "abXYZcd", AMax 5, caret 5 gives tail 2, head 2, 3
// inserted, 1 kept, and the result "abXcd" with the caret at 3.
QString CutToTypingLimit(const QString& AOld, const QString& ANew, int AMax, int& ACaret) {
    const qsizetype oldSize = AOld.size();
    const qsizetype newSize = ANew.size();
    if (newSize <= AMax || newSize <= oldSize) return ANew;
    // What follows the caret stood at the end of the old text too; what precedes the change is the common start.
    qsizetype tail = newSize - std::clamp<qsizetype>(ACaret, 0, newSize);
    if (tail > oldSize || QStringView(ANew).right(tail) != QStringView(AOld).right(tail)) {
        tail = 0;
        while (tail < oldSize && ANew.at(newSize - 1 - tail) == AOld.at(oldSize - 1 - tail))
            ++tail;
    }
    qsizetype head = 0;
    while (head < oldSize - tail && ANew.at(head) == AOld.at(head))
        ++head;
    const qsizetype inserted = newSize - head - tail;
    qsizetype keep = std::min<qsizetype>(std::max<qsizetype>(AMax - head - tail, 0), inserted);
    // Never half of a surrogate pair.
    if (keep > 0 && keep < inserted && ANew.at(head + keep - 1).isHighSurrogate()) --keep;
    // When nothing of the insertion fits, the old text comes back whole and ACaret is left as it
    // was given.
    if (keep <= 0) return AOld;
    ACaret = static_cast<int>(head + keep);
    return ANew.left(head + keep) + ANew.right(tail);
}

namespace {

// Checks each change of a line edit before it shows: what the user adds past the limit is cut or refused. A text
// the program set reports the edit unmodified while it is checked (setting a text starts the undo history afresh).
class TTypingLimitValidator : public QValidator {
public:
    // FLast follows every text change, the program's included, so each check compares against what
    // the edit showed just before. The edit is the validator's parent.
    TTypingLimitValidator(QLineEdit* AEdit, int AMax) : QValidator(AEdit), FEdit(AEdit), FMax(AMax), FLast(AEdit->text()) {
        connect(AEdit, &QLineEdit::textChanged, this, [this](const QString& AText) { FLast = AText; });
    }

    // Only a growing change past FMax, made while the edit is modified, is cut. Returning Invalid
    // makes the edit refuse the change, so it keeps showing FLast.
    State validate(QString& AInput, int& APos) const override {
        if (AInput.size() <= FMax || AInput.size() <= FLast.size() || !FEdit->isModified()) return Acceptable;
        int caret = APos;
        const QString kept = CutToTypingLimit(FLast, AInput, FMax, caret);
        // Nothing fits: the edit goes back to what it showed.
        if (kept == FLast) return Invalid;
        AInput = kept;
        APos = caret;
        return Acceptable;
    }

private:
    QLineEdit* FEdit;
    int FMax;
    QString FLast;
};

} // namespace

// The validator is parented to the edit and takes the place of any validator the edit had before.
void SetTypingLimit(QLineEdit* AEdit, int AMax) {
    AEdit->setValidator(new TTypingLimitValidator(AEdit, AMax));
}

// A memo has no validator, so the text is cut after it has changed: a growing change past AMax is
// replaced by the cut text, and the caret is put where the kept insertion ends. When AProgramSets
// returns true, the change passes whole and becomes the new reference text.
void SetTypingLimit(QPlainTextEdit* AMemo, int AMax, std::function<bool()> AProgramSets) {
    // The lambda keeps this shared reference text between calls, for as long as the connection
    // lasts.
    auto last = std::make_shared<QString>(AMemo->toPlainText());
    QObject::connect(AMemo, &QPlainTextEdit::textChanged, AMemo, [AMemo, AMax, last, AProgramSets] {
        const QString text = AMemo->toPlainText();
        if ((AProgramSets && AProgramSets()) || text.size() <= AMax || text.size() <= last->size()) {
            *last = text;
            return;
        }
        int caret = AMemo->textCursor().position();
        const QString kept = CutToTypingLimit(*last, text, AMax, caret);
        // The handlers connected after this one read the memo's text: they see what was kept.
        const QSignalBlocker block(AMemo);
        AMemo->setPlainText(kept);
        QTextCursor cursor = AMemo->textCursor();
        // When nothing fit, the caret still points into the longer text; the clamp keeps it within
        // the text that was restored.
        cursor.setPosition(std::clamp<int>(caret, 0, static_cast<int>(kept.size())));
        AMemo->setTextCursor(cursor);
        *last = kept;
    });
}

// The edit's standard menu is built first. Then one action is added per item with a non-empty
// caption (value 0), and it inserts value 1 at the caret. A single separator goes before the first
// such item. A widget that is none of the three edit kinds gives null, and the caller owns the
// menu.
QMenu* CreateEditContextMenu(QWidget* AEdit, const TMenuItems& AItems) {
    QMenu* menu = nullptr;
    bool readOnly = false;
    std::function<void(const QString&)> insert;
    if (auto* line = qobject_cast<QLineEdit*>(AEdit)) {
        menu = line->createStandardContextMenu();
        readOnly = line->isReadOnly();
        // The guard makes an action triggered after the edit is gone do nothing.
        QPointer<QLineEdit> guard(line);
        insert = [guard](const QString& AText) {
            if (guard) guard->insert(AText);
        };
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(AEdit)) {
        menu = plain->createStandardContextMenu();
        readOnly = plain->isReadOnly();
        QPointer<QPlainTextEdit> guard(plain);
        insert = [guard](const QString& AText) {
            if (guard) guard->insertPlainText(AText);
        };
    } else if (auto* rich = qobject_cast<QTextEdit*>(AEdit)) {
        menu = rich->createStandardContextMenu();
        readOnly = rich->isReadOnly();
        QPointer<QTextEdit> guard(rich);
        insert = [guard](const QString& AText) {
            if (guard) guard->insertPlainText(AText);
        };
    }
    if (!menu) return nullptr;
    bool separated = false;
    for (const TStrMenuItem& item : AItems) {
        if (item.value(0).isEmpty()) continue;
        if (!separated) {
            menu->addSeparator();
            separated = true;
        }
        QAction* action = menu->addAction(item.value(0));
        // In a read-only edit the added items are shown disabled, not hidden.
        action->setEnabled(!readOnly);
        const QString text = item.value(1);
        QObject::connect(action, &QAction::triggered, menu, [insert, text] { insert(text); });
    }
    return menu;
}

// The menu runs modally at the mouse position and is deleted when exec returns.
void ShowEditContextMenu(QWidget* AEdit, const TMenuItems& AItems) {
    std::unique_ptr<QMenu> menu(CreateEditContextMenu(AEdit, AItems));
    if (menu) menu->exec(QCursor::pos());
}

// ---------------------------------------------------------------------------------------------------------------------
// Column layouts

int SettingsPixels(int64_t AValue) {
    // This keeps a negative or oversized width from the file from reaching a header.
    return static_cast<int>(std::clamp<int64_t>(AValue, 0, SettingsPixelsMax));
}

// Each logical column records its visual position, its visibility and its width; a hidden column
// keeps its real width.
QByteArray TreeColumnsValue(const QHeaderView& AHeader) {
    const int count = AHeader.count();
    QByteArray value(count * 4, '\0');
    for (int i = 0; i < count; ++i)
        PutEntry(value, i, AHeader.visualIndex(i), !AHeader.isSectionHidden(i), SectionWidth(AHeader, i));
    return value;
}

// Entries with width 0 are skipped and keep their current state. Positions are placed from 0
// upward, so each column is moved once the columns to its left are in place. For example, stored
// positions 2, 0, 1 first move column 1 to 0, then column 2 to 1, which leaves column 0 at 2.
bool ApplyTreeColumns(QHeaderView& AHeader, const QByteArray& AValue) {
    const int count = AHeader.count();
    if (AValue.size() != qsizetype(count) * 4) return false;
    // By ascending stored position, so that each column can reach its place.
    for (int position = 0; position < count; ++position) {
        for (int i = 0; i < count; ++i) {
            const TColumnEntry entry = GetEntry(AValue, i);
            if (entry.Position != position || entry.Width == 0) continue;
            AHeader.setSectionHidden(i, !entry.Visible);
            AHeader.resizeSection(i, entry.Width);
            AHeader.moveSection(AHeader.visualIndex(i), position);
        }
    }
    return true;
}

// A list view stores every column as visible at its own index; only the widths are used when
// loading.
QByteArray ListViewColumnsValue(const QHeaderView& AHeader) {
    const int count = AHeader.count();
    QByteArray value(count * 4, '\0');
    for (int i = 0; i < count; ++i)
        PutEntry(value, i, i, true, SectionWidth(AHeader, i));
    return value;
}

// Only widths are applied, and a stored width of 0 is applied as 0, whereas the tree variant skips
// it.
bool ApplyListViewColumns(QHeaderView& AHeader, const QByteArray& AValue) {
    const int count = AHeader.count();
    if (AValue.size() != qsizetype(count) * 4) return false;
    for (int i = 0; i < count; ++i)
        AHeader.resizeSection(i, GetEntry(AValue, i).Width);
    return true;
}

// The buffer goes into the caller's ini object; writing it to disk is left to the caller.
void SaveTreeColumns(const QTreeView& ATree, TCustomIniFile& AIni, const QString& ASection, const QString& AKey) {
    const QByteArray value = TreeColumnsValue(*ATree.header());
    THelperCustomIniFile::WriteBuffer(AIni, ASection, AKey, value.constData(), value.size());
}

// The call returns false and changes nothing unless the stored layout has exactly the header's
// current column count.
bool LoadTreeColumns(QTreeView& ATree, TCustomIniFile& AIni, const QString& ASection, const QString& AKey) {
    QByteArray value;
    if (!ReadColumns(AIni, ASection, AKey, ATree.header()->count(), value)) return false;
    return ApplyTreeColumns(*ATree.header(), value);
}

void SaveListViewColumns(const QTreeView& AList, TCustomIniFile& AIni, const QString& ASection, const QString& AKey) {
    const QByteArray value = ListViewColumnsValue(*AList.header());
    THelperCustomIniFile::WriteBuffer(AIni, ASection, AKey, value.constData(), value.size());
}

bool LoadListViewColumns(QTreeView& AList, TCustomIniFile& AIni, const QString& ASection, const QString& AKey) {
    QByteArray value;
    if (!ReadColumns(AIni, ASection, AKey, AList.header()->count(), value)) return false;
    return ApplyListViewColumns(*AList.header(), value);
}

// These overloads open the user's settings file themselves. Saving writes it at once, and each
// returns false when no settings file is known.
bool SaveTreeColumns(const QTreeView& ATree, const QString& ASection, const QString& AKey) {
    return WriteSettings([&](TCustomIniFile& AIni) { SaveTreeColumns(ATree, AIni, ASection, AKey); });
}

bool LoadTreeColumns(QTreeView& ATree, const QString& ASection, const QString& AKey) {
    return ReadSettings([&](TCustomIniFile& AIni) { return LoadTreeColumns(ATree, AIni, ASection, AKey); });
}

bool SaveListViewColumns(const QTreeView& AList, const QString& ASection, const QString& AKey) {
    return WriteSettings([&](TCustomIniFile& AIni) { SaveListViewColumns(AList, AIni, ASection, AKey); });
}

bool LoadListViewColumns(QTreeView& AList, const QString& ASection, const QString& AKey) {
    return ReadSettings([&](TCustomIniFile& AIni) { return LoadListViewColumns(AList, AIni, ASection, AKey); });
}

// The widest of the samples that encode is taken; a sample that fails to encode is skipped.
int DateTimeColumnWidth(const QTreeView& AView) {
    // Dates with wide digits and long month names, in the program's date and time format.
    const QFontMetrics metrics(AView.font());
    int width = 0;
    for (int month : {5, 9, 12}) {
        TDateTime when;
        if (TryEncodeDateTime(2088, month, 28, 20, 58, 58, 0, when))
            width = std::max(width, metrics.horizontalAdvance(DateTimeToStr(when)));
    }
    // The cell's margins and the header's sort mark.
    return width + 3 * AView.style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
}

// ---------------------------------------------------------------------------------------------------------------------
// Test seams: modifier keys, file choosers, modal dialogs

namespace {

// Each hook sits behind its own mutex. Get returns a copy so the hook runs without the lock held,
// and Swap hands back the previous hook for restoring.
template <typename THook> struct THookSlot {
    std::mutex Lock;
    THook Hook;
    THook Swap(THook AHook) {
        std::lock_guard<std::mutex> guard(Lock);
        std::swap(Hook, AHook);
        return AHook;
    }
    THook Get() {
        std::lock_guard<std::mutex> guard(Lock);
        return Hook;
    }
};

THookSlot<TModifiersHook> g_ModifiersHook;
THookSlot<TFileDialogHook> g_FileDialogHook;
THookSlot<TModalHook> g_ModalHook;

// FilterIndex is written back only when a file was chosen, so a cancelled dialog leaves the
// caller's index as it was.
QString ChooseOne(TFileDialogKind AKind, QWidget* AParent, const QString& ACaption, const QString& APath,
                  const QString& AFilter, int* AFilterIndex) {
    TFileDialogCall call{AKind, AParent, ACaption, APath, AFilter, AFilterIndex ? *AFilterIndex : 0};
    const QStringList chosen = ChooseFiles(call);
    if (AFilterIndex && !chosen.isEmpty()) *AFilterIndex = call.FilterIndex;
    return chosen.isEmpty() ? QString() : chosen.first();
}

} // namespace

TModifiersHook SetModifiersHook(TModifiersHook AHook) {
    return g_ModifiersHook.Swap(std::move(AHook));
}

// A hook, when set, replaces the real keyboard state for all three modifier checks below.
Qt::KeyboardModifiers KeyboardModifiers() {
    if (TModifiersHook hook = g_ModifiersHook.Get()) return hook();
    return QGuiApplication::keyboardModifiers();
}

bool IsCtrlDown() {
    return KeyboardModifiers().testFlag(Qt::ControlModifier);
}

bool IsShiftDown() {
    return KeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool IsAltDown() {
    return KeyboardModifiers().testFlag(Qt::AltModifier);
}

TFileDialogHook SetFileDialogHook(TFileDialogHook AHook) {
    return g_FileDialogHook.Swap(std::move(AHook));
}

// Either a hook or a real QFileDialog supplies the paths. Every kind but OpenMany keeps only the
// first path, and empty paths are dropped. The filter string is split on ";;". FilterIndex chooses
// the filter shown first and receives the one the user picked.
QStringList ChooseFiles(TFileDialogCall& ACall) {
    QStringList chosen;
    if (TFileDialogHook hook = g_FileDialogHook.Get()) {
        chosen = hook(ACall);
    } else {
        QFileDialog dlg(ACall.Parent, ACall.Caption);
        const QStringList filters = ACall.Filter.isEmpty() ? QStringList() : ACall.Filter.split(QStringLiteral(";;"));
        switch (ACall.Kind) {
        case TFileDialogKind::Open:
            dlg.setFileMode(QFileDialog::ExistingFile);
            break;
        case TFileDialogKind::OpenMany:
            dlg.setFileMode(QFileDialog::ExistingFiles);
            break;
        case TFileDialogKind::Save:
            dlg.setFileMode(QFileDialog::AnyFile);
            dlg.setAcceptMode(QFileDialog::AcceptSave);
            break;
        case TFileDialogKind::Folder:
            dlg.setFileMode(QFileDialog::Directory);
            dlg.setOption(QFileDialog::ShowDirsOnly);
            break;
        }
        if (!filters.isEmpty()) {
            dlg.setNameFilters(filters);
            if (ACall.FilterIndex >= 0 && ACall.FilterIndex < filters.size())
                dlg.selectNameFilter(filters.at(ACall.FilterIndex));
        }
        // A path naming a folder opens the dialog there. Any other path opens its folder with the
        // file name already selected.
        const QFileInfo start(ACall.Path);
        if (!ACall.Path.isEmpty()) {
            if (start.isDir()) {
                dlg.setDirectory(ACall.Path);
            } else {
                dlg.setDirectory(start.absolutePath());
                dlg.selectFile(start.fileName());
            }
        }
        if (dlg.exec() == QDialog::Accepted) {
            chosen = dlg.selectedFiles();
            // A chosen filter that is not among the given ones leaves FilterIndex unchanged.
            const qsizetype index = filters.indexOf(dlg.selectedNameFilter());
            if (index >= 0) ACall.FilterIndex = static_cast<int>(index);
        }
    }
    if (ACall.Kind != TFileDialogKind::OpenMany && chosen.size() > 1) chosen = chosen.mid(0, 1);
    chosen.removeAll(QString());
    return chosen;
}

QString ChooseOpenFile(QWidget* AParent, const QString& ACaption, const QString& APath, const QString& AFilter,
                       int* AFilterIndex) {
    return ChooseOne(TFileDialogKind::Open, AParent, ACaption, APath, AFilter, AFilterIndex);
}

QStringList ChooseOpenFiles(QWidget* AParent, const QString& ACaption, const QString& APath, const QString& AFilter,
                            int* AFilterIndex) {
    TFileDialogCall call{TFileDialogKind::OpenMany, AParent, ACaption, APath, AFilter, AFilterIndex ? *AFilterIndex : 0};
    const QStringList chosen = ChooseFiles(call);
    if (AFilterIndex && !chosen.isEmpty()) *AFilterIndex = call.FilterIndex;
    return chosen;
}

QString ChooseSaveFile(QWidget* AParent, const QString& ACaption, const QString& APath, const QString& AFilter,
                       int* AFilterIndex) {
    return ChooseOne(TFileDialogKind::Save, AParent, ACaption, APath, AFilter, AFilterIndex);
}

TModalHook SetModalHook(TModalHook AHook) {
    return g_ModalHook.Swap(std::move(AHook));
}

// This counts the boxes and dialogs running now on the GUI thread and is 0 when none is open.
int ModalDepth() {
    return g_ModalDepth;
}

// Without a hook, the dialog runs its own loop. With a hook, the dialog is shown and pending
// events are processed before the hook acts on it. A dialog the hook leaves open is rejected, so
// the result is Rejected unless the hook ended the dialog itself.
int ExecModal(QDialog& ADialog) {
    const TModalLevel level;
    TModalHook hook = g_ModalHook.Get();
    if (!hook) return ADialog.exec();
    ADialog.setResult(QDialog::Rejected);
    ADialog.show();
    QCoreApplication::processEvents();
    hook(ADialog);
    if (ADialog.isVisible()) ADialog.done(QDialog::Rejected);
    return ADialog.result();
}
