/*
 * System helpers for Linux. TSysFunc starts programs and commands, TFS probes and copies files,
 * and TOS reads the distribution's release file once and caches it. TSysKbd, TSysMouse and TSysWin
 * query input and windows, through Qt for this process's own windows and through Xlib for any
 * window on the X display. Each Xlib call works inside a TDisplayScope, which borrows the caller's
 * display or opens the default one for the call. The scope routes X errors into a per-thread flag
 * instead of ending the process. Release information is guarded by one mutex and is read again
 * after SetReleaseFile.
 */
#include "core/uUtils.Sys.h"

#include "platform/Streams.h"

#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------------------------------
// TSysFunc

bool TSysFunc::Open(const QString& ACommand) {
    // No shell: an address with "&" or blanks must reach xdg-open whole.
    return Start(QStringLiteral("xdg-open"), {ACommand});
}

bool TSysFunc::Start(const QString& AProgram, const QStringList& AArgs) {
    if (AProgram.isEmpty()) return false;
    // Started through an intermediate child that exits at once, so the program belongs to init and is reaped
    // there; the result tells whether the program itself could be executed.
    return QProcess::startDetached(AProgram, AArgs);
}

QStringList TSysFunc::SplitArgs(const QString& AParams) {
    QStringList result;
    QString word;
    bool inWord = false;
    const qsizetype n = AParams.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AParams.at(i);
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord) result << word;
            word.clear();
            inWord = false;
        } else if (c == u'\'') {
            inWord = true;
            // An unclosed quote runs to the end of the text.
            for (++i; i < n && AParams.at(i) != u'\''; ++i)
                word += AParams.at(i);
        } else if (c == u'"') {
            inWord = true;
            for (++i; i < n && AParams.at(i) != u'"'; ++i) {
                const QChar d = AParams.at(i);
                if (d == u'\\' && i + 1 < n) {
                    const QChar e = AParams.at(i + 1);
                    if (e == u'"' || e == u'\\' || e == u'$' || e == u'`') {
                        word += e;
                        ++i;
                        continue;
                    }
                    // A backslash before a line break inside double quotes drops both, continuing
                    // the line.
                    if (e == u'\n') {
                        ++i;
                        continue;
                    }
                }
                word += d;
            }
        } else if (c == u'\\') {
            if (i + 1 < n) {
                ++i;
                // A backslash before a line break joins the lines.
                if (AParams.at(i) != u'\n') {
                    word += AParams.at(i);
                    inWord = true;
                }
            } else {
                // A backslash as the last character is kept as itself.
                word += c;
                inWord = true;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) result << word;
    return result;
}

bool TSysFunc::OpenEmail(const QString& AEmail) {
    return Open(QStringLiteral("mailto:") + AEmail);
}

// Runs through the shell via std::system, so the shell parses AParams; the result is True whenever
// a shell could be started, whatever the command's exit status.
bool TSysFunc::Run(const QString& AProgram, const QString& AParams) {
    QString command = AProgram;
    if (!AParams.isEmpty()) command += QLatin1Char(' ') + AParams;
    return std::system(command.toUtf8().constData()) != -1;
}

QString TSysFunc::RunCommand(const QString& ACommand, unsigned ATimeOut, const QString& APath) {
    // Output is read through a pipe until end of file and decoded as Latin-1, so each byte becomes
    // one character; the call blocks until the command closes its output.
    FILE* pipe = popen(ACommand.toUtf8().constData(), "r");
    if (!pipe) return QString();
    QString result;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe))
        result += QString::fromLatin1(buffer, static_cast<qsizetype>(std::strlen(buffer)));
    pclose(pipe);
    return result;
}

QString TSysFunc::RunCommand(const QString& ACommand, bool AReturnFirstLine) {
    QString result = RunCommand(ACommand, 0, QString());
    if (AReturnFirstLine) {
        // "abc\r\ndef" gives "abc": the text is cut at the first line feed, then one carriage
        // return is dropped.
        qsizetype lf = result.indexOf(QLatin1Char('\n'));
        if (lf >= 0) result.truncate(lf);
        if (result.endsWith(QLatin1Char('\r'))) result.chop(1);
    }
    return result;
}

bool TSysFunc::SearchOnline(const QString& AQuery) {
    // The query is percent-encoded so blanks and "&" stay inside the parameter: "a b&c" becomes
    // "a%20b%26c".
    return Open(QStringLiteral("https://duckduckgo.com/?q=") + QString::fromLatin1(QUrl::toPercentEncoding(AQuery)));
}

// ---------------------------------------------------------------------------------------------------------------------
// TFS

namespace {

// Converts through the local 8-bit file-name encoding, the same bytes the POSIX calls below
// receive.
std::filesystem::path FsPath(const QString& APath) {
    return std::filesystem::path(QFile::encodeName(APath).toStdString());
}

} // namespace

// Answers by creating and removing a real folder instead of reading permission bits, so ownership,
// access rules and read-only mounts all count. Missing ancestors of the folder are made first and
// removed again afterwards, whatever the result.
bool TFS::IsDirectoryWriteable(const QString& ADirectory) {
    namespace fs = std::filesystem;
    if (ADirectory.isEmpty()) return false;
    const fs::path dir = FsPath(ADirectory);
    std::error_code ec;

    // The folders this probe creates, outermost first, so that all of them can go again.
    std::vector<fs::path> created;
    fs::path p = dir.lexically_normal();
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path(); // "a/b/" names the folder "a/b"
    // Walks up to the first existing ancestor: for "/a/b/c" with only "/a" present, created holds
    // /a/b and then /a/b/c.
    for (; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        created.insert(created.begin(), p);
        // The root is its own parent; stopping there ends the walk.
        if (p == p.parent_path()) break;
    }
    auto removeCreated = [&created] {
        // Removed innermost first, since rmdir only takes empty folders.
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            ::rmdir(it->c_str());
    };
    for (const fs::path& folder : created) {
        // EEXIST is accepted because another process may make the same folder meanwhile.
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            removeCreated();
            return false;
        }
    }

    // mkdir itself decides which number is free: another process may take one between a check and the creation.
    for (unsigned i = 1;; ++i) {
        const fs::path probe = dir / std::to_string(i);
        if (::mkdir(probe.c_str(), 0700) == 0) {
            ::rmdir(probe.c_str());
            removeCreated();
            return true;
        }
        // Any error but an existing name means the folder can't be written to; numbers are tried
        // up to one million.
        if (errno != EEXIST || i == 1000000) {
            removeCreated();
            return false;
        }
    }
}

bool TFS::SetWriteAccess(const QString& APath) {
    // Mode 1777: everyone may read, write and enter, and the sticky bit keeps users from deleting
    // each other's entries.
    return ::chmod(QFile::encodeName(APath).constData(), 01777) == 0;
}

namespace {

std::string ErrnoText(int error) {
    return std::string(std::strerror(error));
}

// Closes the descriptor when the scope ends, also when an exception leaves it; Release hands the
// descriptor over and disarms the closer.
class TFdCloser {
public:
    explicit TFdCloser(int fd) : FFd(fd) {}
    ~TFdCloser() {
        if (FFd >= 0) ::close(FFd);
    }
    TFdCloser(const TFdCloser&) = delete;
    TFdCloser& operator=(const TFdCloser&) = delete;
    int Release() {
        int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

} // namespace

// Copies with POSIX calls in 64 KiB pieces. Open and create failures raise EFOpenError; read,
// write and close failures raise EStreamError after the partial target is removed. The new file
// takes the source's permission bits, further limited by the umask, and True is returned on
// success.
bool TFS::CopyFile(void* AHandle, const QString& AFileFrom, const QString& AFileTo, bool AMove) {
    const QByteArray from = QFile::encodeName(AFileFrom);
    const QByteArray to = QFile::encodeName(AFileTo);

    int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw EFOpenError("Cannot open file \"" + from.toStdString() + "\". " + ErrnoText(errno));
    TFdCloser inCloser(in);
    struct stat st {};
    if (::fstat(in, &st) != 0)
        throw EFOpenError("Cannot open file \"" + from.toStdString() + "\". " + ErrnoText(errno));

    // O_EXCL: an existing target, or one that appears meanwhile, is never overwritten.
    int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) throw EFOpenError("Cannot create file \"" + to.toStdString() + "\". " + ErrnoText(errno));
    TFdCloser outCloser(out);

    // Released first so the closer does not close the descriptor a second time while the exception
    // unwinds.
    auto fail = [&](const char* what, int error) {
        ::close(outCloser.Release());
        ::unlink(to.constData());
        throw EStreamError(std::string(what) + " \"" + to.toStdString() + "\". " + ErrnoText(error));
    };

    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            fail("Cannot copy to", errno);
        }
        if (n == 0) break;
        // write may take fewer bytes than asked; the loop goes on from where it stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail("Cannot copy to", errno);
            }
            done += w;
        }
    }
    // The close result is checked too, since a write error may be reported only when the file is
    // closed.
    if (::close(outCloser.Release()) != 0) fail("Cannot copy to", errno);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------------
// TOS

namespace {

// Cached contents of the release file; every field is read and written only under Lock.
struct TOSInfo {
    std::mutex Lock;
    QString ReleaseFile = QStringLiteral("/etc/os-release");
    bool Loaded = false;
    QString Name;
    QString Version;
    int VersionMajor = 0;
    int VersionMinor = 0;
};

TOSInfo& OSInfo() {
    // Built on first use; the language makes the initialisation of a local static thread-safe.
    static TOSInfo info;
    return info;
}

// Strips one pair of matching quotes: "22.04" in double quotes gives 22.04, while a quote on one
// side only is kept.
QString Unquote(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

int NumberOrZero(const QString& text) {
    bool ok = false;
    int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

// Callers hold the lock: a second thread never sees half-loaded values.
void LoadOSInfo(TOSInfo& info) {
    // Loaded once per release file; SetReleaseFile clears the flag so the next query reads the
    // file again.
    if (info.Loaded) return;
    info.Name.clear();
    info.Version.clear();
    if (TOS::IsLinux()) {
        QFile file(info.ReleaseFile);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            bool haveName = false, haveVersion = false;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
            for (const QString& line : lines) {
                qsizetype eq = line.indexOf(QLatin1Char('='));
                // Lines without "=" or with an empty key are skipped.
                if (eq <= 0) continue;
                const QString key = line.left(eq).trimmed();
                // Only the first ID and the first VERSION_ID count.
                if (key == QLatin1String("ID") && !haveName) {
                    info.Name = Unquote(line.mid(eq + 1));
                    haveName = true;
                } else if (key == QLatin1String("VERSION_ID") && !haveVersion) {
                    info.Version = Unquote(line.mid(eq + 1));
                    haveVersion = true;
                }
            }
        }
    }
    // VERSION_ID "22.04" gives major 22 and minor 4, and "12" gives 12 and 0; a missing or
    // non-numeric version gives 0 for both.
    qsizetype dot = info.Version.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        info.VersionMajor = NumberOrZero(info.Version.left(dot));
        info.VersionMinor = NumberOrZero(info.Version.mid(dot + 1));
    } else {
        info.VersionMajor = NumberOrZero(info.Version);
        info.VersionMinor = 0;
    }
    info.Loaded = true;
}

// Locks, loads when needed and hands the cached record to f, so no reader sees a half-loaded
// record; f runs under the lock and its result is returned by value.
template <typename F> auto WithOSInfo(F f) {
    TOSInfo& info = OSInfo();
    std::lock_guard<std::mutex> guard(info.Lock);
    LoadOSInfo(info);
    return f(info);
}

} // namespace

QString TOS::Name() {
    return WithOSInfo([](const TOSInfo& i) { return i.Name; });
}

QString TOS::Version() {
    return WithOSInfo([](const TOSInfo& i) { return i.Version; });
}

int TOS::VersionMajor() {
    return WithOSInfo([](const TOSInfo& i) { return i.VersionMajor; });
}

int TOS::VersionMinor() {
    return WithOSInfo([](const TOSInfo& i) { return i.VersionMinor; });
}

bool TOS::IsUbuntu() {
    // Matches the release file's ID regardless of case.
    return IsLinux() && Name().compare(QLatin1String("ubuntu"), Qt::CaseInsensitive) == 0;
}

bool TOS::IsCentOS() {
    return IsLinux() && Name().compare(QLatin1String("centos"), Qt::CaseInsensitive) == 0;
}

void TOS::SetReleaseFile(const QString& AFileName) {
    TOSInfo& info = OSInfo();
    std::lock_guard<std::mutex> guard(info.Lock);
    info.ReleaseFile = AFileName;
    info.Loaded = false;
}

// ---------------------------------------------------------------------------------------------------------------------
// TSysUtils

QString TSysUtils::GetProgramPath() {
    // The desktop entry points at the executable, so the working folder is no use here.
    std::error_code ec;
    // read_symlink reports through ec, so an unreadable link gives the empty text instead of an
    // exception.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return QString();
    QString dir = QFile::decodeName(QByteArray::fromStdString(exe.parent_path().string()));
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

// ---------------------------------------------------------------------------------------------------------------------
// TSysKbd, TSysMouse and TSysWin on platform windows; the Xlib parts follow at the end of the file.

namespace {

bool ModifierDown(Qt::KeyboardModifier modifier) {
    // Without a QGuiApplication there is no keyboard state to ask; queryKeyboardModifiers reads
    // the current state rather than that of the last event.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(modifier);
}

} // namespace

bool TSysKbd::IsAltPressed() {
    return ModifierDown(Qt::AltModifier);
}

bool TSysKbd::IsCtrlPressed() {
    return ModifierDown(Qt::ControlModifier);
}

bool TSysKbd::IsShiftPressed() {
    return ModifierDown(Qt::ShiftModifier);
}

QString TSysWin::GetText(const QWindow* AWindow) {
    if (!AWindow) return QString();
    // The title is capped at 2048 characters.
    return AWindow->title().left(2048);
}

bool TSysWin::Minimize(QWindow* AWindow) {
    if (!AWindow) return false;
    AWindow->showMinimized();
    return true;
}

QWindow* TSysWin::GetAtPos(int X, int Y) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    QWindow* window = QGuiApplication::topLevelAt(QPoint(X, Y));
    // Climbs to the outermost parent, so the result is a top-level window.
    while (window && window->parent())
        window = window->parent();
    return window;
}

int TSysWin::GetMenuHeight() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    // A menu bar is one line of the application font with its item margins.
    return QFontMetrics(QGuiApplication::font()).height() + 8;
}

// Every QWindow belongs to this process, so its id is the process's own.
pid_t TSysWin::GetPID(const QWindow* AWindow) {
    return AWindow ? ::getpid() : 0;
}

bool TSysWin::SetParent(QWindow* AWindow, QWindow* AParent) {
    if (!AWindow) return false;
    // A transient parent, which window managers keep this window tied to.
    AWindow->setTransientParent(AParent);
    return true;
}

bool TSysWin::SetPos(QWindow* AWindow, int X, int Y) {
    if (!AWindow) return false;
    AWindow->setPosition(X, Y);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------------
// Xlib from here on: its macros (None, Bool, Status, KeyPress, ...) would clash with the Qt headers above.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// The caller's display, or the default one for the length of one call.
// Xlib's default error handler ends the process: a window that is gone must only fail the call. The previous
// handler (Qt may have one) is back once the scope ends; pending errors are collected first.
class TDisplayScope {
public:
    // Saves the enclosing scope's flag and starts this scope clean before installing the handler.
    explicit TDisplayScope(Display* given) : FDisplay(given) {
        if (!FDisplay) {
            FDisplay = XOpenDisplay(nullptr);
            FOwned = FDisplay != nullptr;
        }
        if (FDisplay) {
            FOuterFailed = FFailed;
            FFailed = false;
            FPrevious = XSetErrorHandler(&TDisplayScope::Handler);
        }
    }
    ~TDisplayScope() {
        if (!FDisplay) return;
        XSync(FDisplay, False);
        XSetErrorHandler(FPrevious);
        // Errors inside a nested call were that call's own.
        FFailed = FOuterFailed;
        if (FOwned) XCloseDisplay(FDisplay);
    }
    TDisplayScope(const TDisplayScope&) = delete;
    TDisplayScope& operator=(const TDisplayScope&) = delete;

    explicit operator bool() const { return FDisplay != nullptr; }
    Display* operator*() const { return FDisplay; }
    // Whether a request of this scope has failed so far.
    bool Failed() {
        // Without a display every request counts as failed.
        if (!FDisplay) return true;
        // XSync waits until the server has answered every request so far, so the errors they
        // caused are already in the flag.
        XSync(FDisplay, False);
        return FFailed;
    }

private:
    // Returning 0 lets Xlib carry on; the error only marks the flag.
    static int Handler(Display*, XErrorEvent*) {
        FFailed = true;
        return 0;
    }

    Display* FDisplay = nullptr;
    bool FOwned = false;
    bool FOuterFailed = false;
    int (*FPrevious)(Display*, XErrorEvent*) = nullptr;
    // One flag per thread, since the handler gets no scope pointer; nested scopes save and restore
    // it.
    static thread_local bool FFailed;
};

thread_local bool TDisplayScope::FFailed = false;

Atom AtomOf(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// A 32-bit-format property as longs (Xlib hands them over as long, whatever the word size).
std::vector<unsigned long> GetLongProperty(Display* display, Window window, const char* name, Atom type) {
    std::vector<unsigned long> values;
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for up to 1024 items of the requested type; a property of another type or format gives
    // an empty vector.
    if (XGetWindowProperty(display, window, AtomOf(display, name), 0, 1024, False, type, &actualType, &actualFormat,
                           &count, &after, &data) == Success &&
        data) {
        if (actualType == type && actualFormat == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

// Window-manager requests are client messages sent to the root window with the substructure masks;
// the window they concern is named inside the message.
bool SendRootMessage(Display* display, Window window, const char* type, long l0, long l1, long l2, long l3) {
    XWindowAttributes attributes{};
    Window root = DefaultRootWindow(display);
    // The root of the window's own screen when its attributes can be read, else the default root.
    if (XGetWindowAttributes(display, window, &attributes) && attributes.root) root = attributes.root;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = AtomOf(display, type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    return XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
}

// Sends queued requests, waits for the server, then gives the window manager time to act.
void FlushSyncWait(Display* display, std::chrono::milliseconds wait) {
    XFlush(display);
    XSync(display, False);
    std::this_thread::sleep_for(wait);
}

// Visits windows depth first, each before its children. When func returns false, that window's
// children and its remaining siblings are skipped, but the walk goes on at the parent's level.
void EnumChildren(Display* display, Window parent, const TSysWin::TEnumFunc& func) {
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return;
    // Copied first: the callback may make Xlib calls of its own.
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    for (Window child : list) {
        if (!func(display, child)) break;
        EnumChildren(display, child, func);
    }
}

// Physical button state: physical buttons 1 left, 2 middle, 3 right go through the pointer map.
bool PhysicalButtonDown(int button) {
    // Takes the physical button through the pointer map to a logical one: with the left-handed map
    // 3 2 1, physical 1 gives logical 3, which is tested with Button3Mask.
    TDisplayScope display(nullptr);
    if (!display) return false;
    int physical = button == TSysMouse::ButtonLeft ? 1 : button == TSysMouse::ButtonRight ? 3 : 2;
    unsigned char map[256] = {};
    int mapped = XGetPointerMapping(*display, map, 256);
    // Buttons beyond the map's length map to themselves; only logical buttons 1 to 5 have a mask
    // bit.
    int logical = physical <= mapped ? map[physical - 1] : physical;
    if (logical < 1 || logical > 5) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // The mask holds even when the pointer is on another screen (the call then answers False).
    XQueryPointer(*display, DefaultRootWindow(*display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return (mask & (Button1Mask << (logical - 1))) != 0;
}

} // namespace

// ---- TSysKbd

bool TSysKbd::IsPressed(QChar AChar) {
    switch (AChar.unicode()) {
    case KeyShift:
        return IsShiftPressed();
    case KeyCtrl:
        return IsCtrlPressed();
    case KeyAlt:
        return IsAltPressed();
    default:
        break;
    }
    TDisplayScope display(nullptr);
    if (!display) return false;
    const char16_t code = AChar.unicode();
    // Latin-1 characters are their own keysyms; the rest use the Unicode keysym range.
    KeySym sym = code < 0x100 ? static_cast<KeySym>(code) : static_cast<KeySym>(0x01000000 | code);
    KeyCode keycode = XKeysymToKeycode(*display, sym);
    // A character that no key produces counts as not pressed.
    if (keycode == 0) return false;
    char keys[32] = {};
    XQueryKeymap(*display, keys);
    // The keymap holds 256 bits, one per keycode and eight per byte: keycode 38 is bit 6 of byte
    // 4.
    return (static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))) != 0;
}

// ---- TSysMouse

bool TSysMouse::IsButtonsSwapped() {
    TDisplayScope display(nullptr);
    if (!display) return false;
    unsigned char map[256] = {};
    int count = XGetPointerMapping(*display, map, 256);
    // Swapped means the first and third entries are exchanged, as in the map 3 2 1.
    return count >= 3 && map[0] == 3 && map[2] == 1;
}

bool TSysMouse::IsLeftButtonPressed() {
    // With a swapped map, ButtonRight is physical 3, which the map turns into logical 1; with a
    // plain map, ButtonLeft is physical 1 and logical 1. Either way logical button 1 is tested.
    return PhysicalButtonDown(IsButtonsSwapped() ? ButtonRight : ButtonLeft);
}

bool TSysMouse::IsMiddleButtonPressed() {
    return PhysicalButtonDown(ButtonMiddle);
}

bool TSysMouse::IsRightButtonPressed() {
    return PhysicalButtonDown(ButtonRight);
}

// ---- TSysWin

bool TSysWin::OpenDisplay(TDisplay*& ADisplay) {
    // A display already open is kept; the caller closes it with CloseDisplay.
    if (!ADisplay) ADisplay = XOpenDisplay(nullptr);
    return ADisplay != nullptr;
}

void TSysWin::CloseDisplay(TDisplay*& ADisplay) {
    if (ADisplay) XCloseDisplay(ADisplay);
    ADisplay = nullptr;
}

TSysWin::TWindow TSysWin::GetRoot(TWindow AWindow, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display) return 0;
    // Window 0 stands for the default screen's root.
    if (AWindow == 0) return DefaultRootWindow(*display);
    XWindowAttributes attributes{};
    // Failed() waits for the server, so a window that no longer exists gives 0 here.
    if (!XGetWindowAttributes(*display, AWindow, &attributes) || display.Failed() || !attributes.screen) return 0;
    return RootWindow(*display, XScreenNumberOfScreen(attributes.screen));
}

TSysWin::TWindow TSysWin::Enum(const TEnumFunc& AFunc, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || !AFunc) return 0;
    EnumChildren(*display, DefaultRootWindow(*display), AFunc);
    // The result is always 0; AFunc collects whatever it needs.
    return 0;
}

TSysWin::TWindow TSysWin::Find(const QString& AText, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display) return 0;
    TWindow found = 0;
    // Each match overwrites the one before, so the result is the last matching window in walk
    // order, or 0 when none matches.
    Enum(
        [&](TDisplay* d, TWindow w) {
            if (GetText(w, d).contains(AText)) found = w;
            return true;
        },
        *display);
    return found;
}

QString TSysWin::GetText(TWindow AWindow, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || AWindow == 0) return QString();
    XTextProperty property{};
    if (!XGetWMName(*display, AWindow, &property) || !property.value) {
        display.Failed();
        return QString();
    }
    QString text;
    // XA_STRING holds Latin-1; other encodings go through Xlib's conversion, and when that fails
    // the raw bytes are taken as UTF-8.
    if (property.encoding == XA_STRING) {
        text =
            QString::fromLatin1(reinterpret_cast<const char*>(property.value), static_cast<qsizetype>(property.nitems));
    } else {
        char** list = nullptr;
        int count = 0;
        // A non-negative result is success or the count of characters that could not be converted;
        // both give a list.
        if (Xutf8TextPropertyToTextList(*display, &property, &list, &count) >= Success && list) {
            if (count > 0 && list[0]) text = QString::fromUtf8(list[0]);
            XFreeStringList(list);
        } else {
            text = QString::fromUtf8(reinterpret_cast<const char*>(property.value),
                                     static_cast<qsizetype>(property.nitems));
        }
    }
    XFree(property.value);
    return text;
}

TSysWin::TWindow TSysWin::GetActive(TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display) return 0;
    std::vector<unsigned long> value =
        GetLongProperty(*display, DefaultRootWindow(*display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // 0 when the window manager does not publish the active window.
    return value.empty() ? 0 : value.front();
}

TSysWin::TWindow TSysWin::GetForeground(TDisplay* ADisplay) {
    return GetActive(ADisplay);
}

bool TSysWin::Activate(TWindow AWindow, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || AWindow == 0) return false;
    // Source 1: a normal application asking.
    bool sent = SendRootMessage(*display, AWindow, "_NET_ACTIVE_WINDOW", 1, CurrentTime, 0, 0);
    // The window manager acts asynchronously; the wait gives it time before errors are collected.
    FlushSyncWait(*display, std::chrono::milliseconds(50));
    return sent && !display.Failed();
}

bool TSysWin::IsVisible(TWindow AWindow, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || AWindow == 0) return false;
    const Atom hidden = AtomOf(*display, "_NET_WM_STATE_HIDDEN");
    std::vector<unsigned long> states = GetLongProperty(*display, AWindow, "_NET_WM_STATE", XA_ATOM);
    if (display.Failed()) return false;
    // A window without a state property counts as visible.
    for (unsigned long state : states)
        if (state == hidden) return false;
    return true;
}

bool TSysWin::Minimize(TWindow AWindow, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || AWindow == 0) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(*display, AWindow, &attributes) || display.Failed() || !attributes.screen) return false;
    // XIconifyWindow needs the screen number, taken from the window's attributes.
    bool done = XIconifyWindow(*display, AWindow, XScreenNumberOfScreen(attributes.screen)) != 0;
    XFlush(*display);
    return done && !display.Failed();
}

bool TSysWin::SetModal(TWindow AWindow, TWindow AParent, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || AWindow == 0) return false;
    // Sets WM_TRANSIENT_FOR, which ties the window to AParent.
    XSetTransientForHint(*display, AWindow, AParent);
    XFlush(*display);
    return !display.Failed();
}

bool TSysWin::SetModal(TWindow AWindow, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || AWindow == 0) return false;
    // 1 is the add action of a _NET_WM_STATE message.
    const long add = 1;
    bool sent = true;
    for (const char* state : {"_NET_WM_STATE_MODAL", "_NET_WM_STATE_ABOVE"}) {
        // Each state goes in its own message, and sent stays on the right so a failed send does
        // not skip the next one; the last argument 1 marks a normal application as the source.
        sent = SendRootMessage(*display, AWindow, "_NET_WM_STATE", add, static_cast<long>(AtomOf(*display, state)), 0,
                               1) &&
               sent;
        FlushSyncWait(*display, std::chrono::milliseconds(100));
    }
    return sent && !display.Failed();
}

pid_t TSysWin::GetPID(TWindow AWindow, TDisplay* ADisplay) {
    TDisplayScope display(ADisplay);
    if (!display || AWindow == 0) return 0;
    std::vector<unsigned long> value = GetLongProperty(*display, AWindow, "_NET_WM_PID", XA_CARDINAL);
    // 0 when the window has no _NET_WM_PID.
    return value.empty() ? 0 : static_cast<pid_t>(value.front());
}
