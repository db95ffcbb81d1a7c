#pragma once
// What a label shows each time it is painted where it can be seen: a test's proof that a window painted a text while
// its event loop was held.

#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QStringList>

class TPaintLog : public QObject {
public:
    explicit TPaintLog(QLabel* ALabel) : FLabel(ALabel) { ALabel->installEventFilter(this); }
    ~TPaintLog() override {
        if (FLabel) FLabel->removeEventFilter(this);
    }
    QStringList Painted;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (AWatched == FLabel && AEvent->type() == QEvent::Paint && FLabel->isVisible() &&
            !FLabel->geometry().isEmpty())
            Painted << FLabel->text();
        return false;
    }

private:
    QPointer<QLabel> FLabel;
};
