#pragma once
// What the start-up children report: the moment a window is first on screen (exposed by the window system and drawn
// once), on the system's monotonic clock, so that the parent can set it against the moment it started the child.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>
#include <functional>

namespace kvnbench {

inline long long MonotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

inline double ProcessCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// "<what> <monotonic ns> <process CPU ms>" on standard output.
inline void Report(const char* AWhat) {
    std::printf("%s %lld %.3f\n", AWhat, MonotonicNs(), ProcessCpuMs());
    std::fflush(stdout);
}

// Calls AShown once per top-level window, after its first expose has been handled (its first frame drawn).
class TExposeProbe : public QObject {
public:
    explicit TExposeProbe(std::function<void(QWindow*)> AShown) : FShown(std::move(AShown)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override {
        if (AEvent->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(AObject);
            if (window && window->isExposed() && !FSeen.contains(window)) {
                FSeen.append(window);
                // Reported once the expose (and the paint it brings) is done.
                QTimer::singleShot(0, this, [this, window] { FShown(window); });
            }
        }
        return false;
    }

private:
    std::function<void(QWindow*)> FShown;
    QList<QWindow*> FSeen;
};

} // namespace kvnbench
