#pragma once
// A fake server with the demo data on a free port, the globals pointed at it, and message boxes captured.

#include "app/uUtils.Vcl.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "tests/fakeserver/FakeServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

struct TCapturedBox {
    QString Text;
    QString Caption;
    int Flags = 0;
};

// Answers the first real message box that opens while it lives, from inside the box's own modal loop. A modal
// still open after a few seconds is closed and the answer counts as timed out: nothing can hang the suite.
class TRealBoxAnswer {
public:
    explicit TRealBoxAnswer(std::function<void(QMessageBox&)> AAnswer) : FAnswer(std::move(AAnswer)) {
        FPoll.setInterval(10);
        QObject::connect(&FPoll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            FPoll.stop();
            FAnswer(*box);
        });
        FPoll.start();
        FGuard.setSingleShot(true);
        QObject::connect(&FGuard, &QTimer::timeout, [this] {
            TimedOut = true;
            for (int i = 0; i < 10; ++i) {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog) break;
                dialog->done(QDialog::Rejected);
            }
        });
        FGuard.start(5000);
    }
    bool TimedOut = false;

private:
    std::function<void(QMessageBox&)> FAnswer;
    QTimer FPoll, FGuard;
};

class ServerTest : public ::testing::Test {
protected:
    std::unique_ptr<kvnfake::FakeServer> Server;
    QList<TCapturedBox> Boxes;
    int BoxAnswer = IDOK;

    void SetUp() override {
        Server = std::make_unique<kvnfake::FakeServer>();
        std::string error;
        ASSERT_TRUE(Server->LoadFixtureFile(KVN_FAKESERVER_DIR "/demo.json", &error)) << error;
        ASSERT_TRUE(Server->Start(&error)) << error;
        Host.SetValue(QStringLiteral("127.0.0.1"));
        PrgPort = Server->Port();
        SetMsgBoxHook([this](const QString& text, const QString& caption, int flags) {
            Boxes.append({text, caption, flags});
            return BoxAnswer;
        });
    }

    void TearDown() override {
        SetMsgBoxHook(nullptr);
        Server->Stop();
        Host.SetValue(QString());
        PrgPort = PrgDefPort;
    }

    // Runs queued calls (a Disconnect command queued by the engine, for one).
    static void ProcessEvents(int ms = 50) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

#include "app/uClient.h"
#include "core/uJson.h"

// A main window signed in to the fake server the way the session does it: logon, root node, root record.
inline bool SignIn(TFormMain& AForm, const QString& ALogin = QStringLiteral("demo")) {
    const QString params = SO()->SAdd(QStringLiteral("SV"), QStringLiteral("7.0"))
                               .SAdd(QStringLiteral("CV"), QStringLiteral("7.0.0.62"))
                               .SAdd(QStringLiteral("C"), QStringLiteral("test-host"))
                               .SAdd(QStringLiteral("L"), ALogin)
                               .SAdd(QStringLiteral("D"), QStringLiteral("DEMO"))
                               .ToJson();
    QString reply;
    if (AForm.Msg(msgClient, 0, 0x1000, params, reply) != msgOk) return false;
    const ISuperObjectExt o = SO(reply);
    int32_t mr = -1;
    uint32_t id = 0;
    o->IGetIfDef(QStringLiteral("MR"), mr);
    o->IGetIfDef(QStringLiteral("I"), id);
    if (mr != 0 || id == 0) return false;
    AForm.ClientId = id;
    AForm.Connected = true;
    AForm.Computer = QStringLiteral("127.0.0.1");
    PVirtualNode root = AForm.AddRootNode(0x1, AForm.Computer);
    AForm.ItemUpdate(AForm.NodeData(AForm.tvFolders, root), true);
    return true;
}
