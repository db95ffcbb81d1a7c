// The reference of the start-up benchmark: a Qt "hello world" main window, built against Qt Widgets only. It reports
// when its window is first on screen and ends.

#include "StartupProbe.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <unistd.h>

int main(int argc, char** argv) {
    ::alarm(60); // never left hanging
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Hello"));
    window.setCentralWidget(new QLabel(QStringLiteral("Hello, world")));
    window.resize(800, 600);
    kvnbench::TExposeProbe probe([](QWindow*) {
        kvnbench::Report("main");
        QCoreApplication::quit();
    });
    window.show();
    return app.exec();
}
