#pragma once
// Stops a timer for a scope: the window's keep-alive timer must not fire while a long dialog runs, and it must run
// again afterwards even when the dialog ends with an exception.

#include <QPointer>
#include <QTimer>

enum class TTimerEnd {
    Restore, // afterwards the timer runs again only when it ran before
    Start,   // afterwards the timer always runs
};

class TTimerGuard {
public:
    TTimerGuard(QTimer* ATimer, TTimerEnd AEnd) : FTimer(ATimer), FEnd(AEnd) {
        if (!FTimer) return;
        FWasActive = FTimer->isActive();
        FTimer->stop();
    }
    ~TTimerGuard() {
        // The timer may have gone with its window meanwhile.
        if (!FTimer) return;
        if (FEnd == TTimerEnd::Start || FWasActive)
            FTimer->start();
        else
            FTimer->stop();
    }
    TTimerGuard(const TTimerGuard&) = delete;
    TTimerGuard& operator=(const TTimerGuard&) = delete;

    bool WasActive() const { return FWasActive; }

private:
    QPointer<QTimer> FTimer;
    TTimerEnd FEnd;
    bool FWasActive = false;
};
