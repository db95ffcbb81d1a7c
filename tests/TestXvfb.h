#pragma once
// A private X server for the tests that need a real display: Xvfb on a display number it picks itself.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvntest {

// The full file name of a program on PATH; empty when there is none.
inline std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    for (const QString& dir : QString::fromLocal8Bit(path ? path : "").split(':', Qt::SkipEmptyParts)) {
        const QByteArray file = QFile::encodeName(dir + "/" + program);
        if (::access(file.constData(), X_OK) == 0) return file.toStdString();
    }
    return std::string();
}

// An Xvfb of its own on a display number the server picks. It dies with the test process, even one that
// is killed or ends through Xlib's default error handler.
class TXvfb {
public:
    explicit TXvfb(const std::string& program) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                              "-screen", "0",          "640x480x24", nullptr};
        const pid_t parent = ::getpid();
        FPid = ::fork();
        if (FPid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(fds[0]);
            ::execv(program.c_str(), const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (FPid > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty()) FName = ":" + number;
    }
    ~TXvfb() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    // ":N"; empty when the server did not start.
    const std::string& Name() const { return FName; }

private:
    pid_t FPid = 0;
    std::string FName;
};

} // namespace kvntest
