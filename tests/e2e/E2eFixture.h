#pragma once
// A fake server with the demo data on a free port, the globals pointed at it, and message boxes captured.

#include "app/uUtils.Vcl.h"
#include "core/uTypes.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "tests/fakeserver/FakeServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <memory>

struct TCapturedBox {
    QString Text;
    QString Caption;
    int Flags = 0;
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
