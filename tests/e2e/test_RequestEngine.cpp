// The request engine end to end: frames, cipher, replies and every way a reply can fail.
#include "E2eFixture.h"

#include "app/uClient.h"
#include "app/uClientMsg.h"
#include "core/uJson.h"
#include "core/uProcs.h"
#include "core/uUtils.Str.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class Engine : public ServerTest {
protected:
    TMsgEngine Eng;

    void SetUp() override {
        ServerTest::SetUp();
        Eng.OnConnectionError = [this](const QString& host) {
            Boxes.append({host, QStringLiteral("connection error"), MB_ICONERROR});
        };
        Eng.OnServerDisconnect = [this] { ++Disconnects; };
    }

    int Disconnects = 0;

    // Signs in as demo and keeps the session id for the next frames.
    void Logon() {
        const QString params = SO()->SAdd(QStringLiteral("SV"), QStringLiteral("7.0"))
                                   .SAdd(QStringLiteral("CV"), QStringLiteral("7.0.0.62"))
                                   .SAdd(QStringLiteral("C"), QStringLiteral("test-host"))
                                   .SAdd(QStringLiteral("L"), QStringLiteral("demo"))
                                   .SAdd(QStringLiteral("D"), QStringLiteral("DEMO"))
                                   .ToJson();
        QString reply;
        ASSERT_EQ(Eng.Msg(msgClient, 0, 0x1000, params, reply), msgOk);
        const ISuperObjectExt o = SO(reply);
        int32_t mr = -1;
        o->IGetIfDef(QStringLiteral("MR"), mr);
        ASSERT_EQ(mr, 0);
        uint32_t id = 0;
        o->IGetIfDef(QStringLiteral("I"), id);
        Eng.ClientId = id;
        ASSERT_NE(Eng.ClientId, 0u);
    }
};

// A port nobody listens on.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

TEST_F(Engine, TextRequestAndSession) {
    Logon();
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("Test Message"), reply), msgOk);
    EXPECT_EQ(reply, QStringLiteral("Echo: Test Message"));
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("again \u00E9"), reply), msgOk);
    EXPECT_EQ(reply, QStringLiteral("Echo: again \u00E9"));
    const auto requests = Server->Requests();
    ASSERT_EQ(requests.size(), 3u); // one connection each
    EXPECT_EQ(requests[1].Req.Session, Eng.ClientId);
    EXPECT_EQ(requests[2].Req.Session, Eng.ClientId);
    EXPECT_TRUE(Boxes.isEmpty());
    EXPECT_FALSE(Eng.Busy());
}

TEST_F(Engine, EmptyReplyLeavesTheResultStreamAlone) {
    Logon();
    TMemoryStream result(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(Eng.Msg(msgClient, Eng.ClientId, 0x4000, QString(), &result), msgOk); // keep-alive: N = 0
    EXPECT_EQ(result.Size(), 3);
    QString text = QStringLiteral("old");
    EXPECT_EQ(Eng.Msg(msgClient, Eng.ClientId, 0x4000, QString(), text), msgOk);
    EXPECT_TRUE(text.isEmpty());
    const auto last = Server->LastRequest();
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->Req.Text1.empty());
}

TEST_F(Engine, FailureCodesAreReturnedWithoutABox) {
    Logon();
    for (uint32_t code : {msgErr, msgErrParams, msgUnknown, msgErrReadSvr}) {
        SCOPED_TRACE(code);
        Server->AddFault(kvnfake::Fault::Code(code));
        QString reply = QStringLiteral("x");
        EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("t"), reply), code);
        EXPECT_TRUE(reply.isEmpty());
    }
    EXPECT_TRUE(Boxes.isEmpty());
}

// The memory a reply takes follows the bytes that arrived: a few bytes hold no more than the reply block's first
// step, whatever length the server announced, and a length past the bound holds nothing.
TEST_F(Engine, NoReplyGivesOneBoxAndErrRead) {
    Logon();
    constexpr size_t firstStep = 256 * 1024;
    struct Case {
        const char* name;
        kvnfake::Fault fault;
        size_t mayHold = firstStep; // reply bytes held at most
        int readTimeoutMs = 15000;
    } cases[] = {
        {"server says 0x6FFD", kvnfake::Fault::Code(msgErrRead)},
        {"truncated payload", kvnfake::Fault::Cut()},
        {"oversized length", kvnfake::Fault::Oversized(), 0},
        {"wrong key", kvnfake::Fault::BadKey()},
        {"closed without reply", kvnfake::Fault::Close()},
        {"1 GiB announced, 40 bytes sent, closed", kvnfake::Fault::Announce(0x3FFFFFF4, 40)},
        {"1 GiB announced, 40 bytes sent, silent", kvnfake::Fault::Announce(0x3FFFFFF4, 40).Hold(), firstStep, 500},
        {"past the 1 GiB bound", kvnfake::Fault::Announce(0x40000004, 40), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boxes.clear();
        Server->AddFault(c.fault);
        Eng.ReadTimeout = c.readTimeoutMs;
        QString reply = QStringLiteral("x");
        const size_t held = TSecretBytes::Held();
        TSecretBytes::ResetHeldPeak();
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("t"), reply), msgErrRead);
        EXPECT_LT(t.elapsed(), 9000);
        EXPECT_LE(TSecretBytes::HeldPeak() - held, c.mayHold);
        EXPECT_EQ(TSecretBytes::Held(), held) << "nothing is kept";
        EXPECT_TRUE(reply.isEmpty());
        ASSERT_EQ(Boxes.size(), 1);
        EXPECT_EQ(Boxes[0].Text, QStringLiteral("127.0.0.1"));
    }
    EXPECT_EQ(Disconnects, 0);
}

// A reply that comes whole holds its announced length at the most: the block doubles from its first step as the
// bytes arrive, but never past that length.
TEST_F(Engine, ReplyBlockGrowsToItsLengthOnly) {
    Logon();
    const QString name = SO()->SAdd(QStringLiteral("Name"), QStringLiteral("sized.bin")).ToJson();
    // No doubling, one and two; the reply is the file's bytes.
    for (const size_t size : {size_t(100000), size_t(300001), size_t(600000)}) {
        SCOPED_TRACE(size);
        TMemoryStream file(std::vector<uint8_t>(size, 'p'));
        ASSERT_EQ(Eng.Msg(msgFile, 12, 0x1000, name, &file, static_cast<TStream*>(nullptr)), msgOk);
        const size_t held = TSecretBytes::Held();
        TSecretBytes::ResetHeldPeak();
        TMemoryStream down;
        ASSERT_EQ(Eng.Msg(msgFile, 12, 0x2000, name, &down), msgOk);
        ASSERT_EQ(down.Size(), static_cast<int64_t>(size));
        // The announced length: the clear length's 4 bytes and the whole cipher blocks.
        const size_t announced = 4 + (size + 15) / 16 * 16;
        EXPECT_EQ(TSecretBytes::HeldPeak() - held, announced);
        EXPECT_EQ(TSecretBytes::Held(), held);
    }
    EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(Engine, SilentServerTimesOut) {
    Logon();
    Eng.FirstReplyWaitMs = 600;
    Server->AddFault(kvnfake::Fault::Silent());
    QElapsedTimer t;
    t.start();
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("t"), reply), msgErrRead);
    EXPECT_GE(t.elapsed(), 550);
    EXPECT_LT(t.elapsed(), 9000) << "the request's own wait, not the default one";
    EXPECT_EQ(Boxes.size(), 1);
}

TEST_F(Engine, DelayedReplyIsWaitedForWithoutAFixedSleep) {
    Logon();
    // Wait steps far longer than the delay: a wait that ran to the end of its step would take 20 s.
    Eng.WaitStepMs = 20000;
    Server->AddFault(kvnfake::Fault::Delay(700));
    QElapsedTimer t;
    t.start();
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("late"), reply), msgOk);
    EXPECT_EQ(reply, QStringLiteral("Echo: late"));
    EXPECT_LT(t.elapsed(), 10000) << "the wait ends when the bytes arrive, not at the end of the step";
}

TEST_F(Engine, BusyCodesAreSkipped) {
    Logon();
    Server->AddFault(kvnfake::Fault::Busy(2));
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("b"), reply), msgOk);
    EXPECT_EQ(reply, QStringLiteral("Echo: b"));
    EXPECT_TRUE(Boxes.isEmpty());
}

TEST_F(Engine, ServerDisconnectShowsTheBoxThenAsksForDisconnect) {
    Logon();
    Server->AddFault(kvnfake::Fault::Code(msgDisconnect));
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("t"), reply), msgDisconnect);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Disconnects, 1);
}

TEST_F(Engine, NoServerMakesFourAttemptsAndOneBox) {
    PrgPort = ClosedPort();
    QElapsedTimer t;
    t.start();
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("t"), reply), msgErrRead);
    EXPECT_GE(t.elapsed(), 4 * 250 - 50);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Server->RequestCount(), 0u);
}

TEST_F(Engine, NestedRequestIsRefusedWithoutABox) {
    Logon();
    uint32_t nested = 0;
    Eng.OnConnectionError = [&](const QString&) {
        // A keep-alive tick inside the error box of a running request.
        nested = Eng.Msg(msgClient, Eng.ClientId, 0x4000, QString(), static_cast<TStream*>(nullptr));
        Boxes.append(TCapturedBox{});
    };
    Server->AddFault(kvnfake::Fault::Code(msgErrRead));
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("t"), reply), msgErrRead);
    EXPECT_EQ(nested, msgErrRead);
    EXPECT_EQ(Boxes.size(), 1);
    EXPECT_FALSE(Eng.Busy());
}

// After a request of one action could not be had, the action sends nothing more and shows no more boxes; a modal
// dialog the action opened is the user's own, and the next action starts afresh.
TEST_F(Engine, ActionStopsAtItsFirstFailedRequest) {
    Logon();
    const auto test = [this] {
        QString reply;
        return Eng.Msg(msgTest, 0, 0, QStringLiteral("t"), reply);
    };
    Server->ClearRequests();
    {
        const TMsgAction action(Eng);
        EXPECT_EQ(test(), msgOk);
        Server->AddFault(kvnfake::Fault::Close());
        EXPECT_EQ(test(), msgErrRead);
        EXPECT_EQ(Boxes.size(), 1);
        {
            const TMsgAction inner(Eng); // a command run by the command: still the same action
            EXPECT_EQ(test(), msgErrRead);
        }
        EXPECT_EQ(test(), msgErrRead);
        EXPECT_EQ(Server->RequestCount(), 2u) << "nothing more was sent";
        EXPECT_EQ(Boxes.size(), 1);

        // In a dialog the action opens, the user's requests go out again.
        uint32_t inDialog = 0;
        SetModalHook([&](QDialog&) { inDialog = test(); });
        QDialog dlg;
        ExecModal(dlg);
        SetModalHook(nullptr);
        EXPECT_EQ(inDialog, msgOk);
        EXPECT_EQ(test(), msgErrRead) << "and the action itself stays stopped";
    }
    EXPECT_EQ(test(), msgOk) << "the next action";
    {
        // The session ended by the server stops the action too.
        const TMsgAction action(Eng);
        Server->AddFault(kvnfake::Fault::Code(0x6FF5));
        EXPECT_EQ(test(), 0x6FF5u);
        EXPECT_EQ(test(), msgErrRead);
        EXPECT_EQ(Disconnects, 1);
    }
}

TEST_F(Engine, UploadAndDownloadCarryTheFileBytes) {
    Logon();
    QByteArray bytes(300000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    TMemoryStream file(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const QString name = SO()->SAdd(QStringLiteral("Name"), QStringLiteral("blob.bin")).ToJson();
    EXPECT_EQ(Eng.Msg(msgFile, 12, 0x1000, name, &file, static_cast<TStream*>(nullptr)), msgOk);
    TMemoryStream down;
    EXPECT_EQ(Eng.Msg(msgFile, 12, 0x2000, name, &down), msgOk);
    const auto got = down.Data();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), static_cast<qsizetype>(got.size())), bytes);
    EXPECT_EQ(down.Position(), 0);
}

// A stream that claims more bytes than the 32-bit size field can carry; reading it is a fault.
class TOversizedStream : public TStream {
public:
    int64_t Read(void*, int64_t) override {
        ADD_FAILURE() << "an oversized file is never read";
        return 0;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    int64_t Size() override { return int64_t(UINT32_MAX) + 1; }
    void SetSize(int64_t) override {}
};

TEST_F(Engine, UploadsPastFourGiBAreRefusedUnsent) {
    Logon();
    Server->ClearRequests();
    TOversizedStream file;
    const QString name = SO()->SAdd(QStringLiteral("Name"), QStringLiteral("huge.bin")).ToJson();
    // Both upload forms: with a stream reply and with a text reply.
    EXPECT_EQ(Eng.Msg(msgFile, 12, 0x1000, name, &file, static_cast<TStream*>(nullptr)), msgErrParams);
    QString reply = QStringLiteral("stale");
    EXPECT_EQ(Eng.Msg(msgFile, 12, 0x1000, name, &file, reply), msgErrParams);
    EXPECT_TRUE(reply.isEmpty());
    EXPECT_EQ(Server->RequestCount(), 0u);
    EXPECT_TRUE(Boxes.isEmpty());
}

// A download over a slow link: the read time-out counts from the last byte that arrived, so a payload slower in
// total than the time-out comes whole, and a server that falls silent mid-way ends the request after the time-out.
TEST_F(Engine, DownloadTimeOutCountsFromTheLastArrival) {
    struct Case {
        const char* what;
        int stallAfter; // -1: never
        uint32_t result;
    };
    const Case cases[] = {
        {"paced bytes all arrive", -1, msgOk},
        {"silent after 10 bytes", 10, msgErrRead},
    };
    constexpr int timeoutMs = 500, paceMs = 20;
    Logon();
    const QByteArray bytes("forty bytes of an attachment, slow link!");
    ASSERT_EQ(bytes.size(), 40);
    TMemoryStream file(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const QString name = SO()->SAdd(QStringLiteral("Name"), QStringLiteral("slow.txt")).ToJson();
    ASSERT_EQ(Eng.Msg(msgFile, 12, 0x1000, name, &file, static_cast<TStream*>(nullptr)), msgOk);
    Eng.ReadTimeout = timeoutMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes.clear();
        Server->AddFault(kvnfake::Fault::Pace(paceMs).Stall(c.stallAfter).For(msgFile));
        TMemoryStream down;
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(Eng.Msg(msgFile, 12, 0x2000, name, &down), c.result);
        const qint64 elapsed = t.elapsed();
        if (c.result == msgOk) {
            // 4 + 48 enciphered bytes, 20 ms apart: about twice the time-out in all.
            EXPECT_GT(elapsed, timeoutMs);
            const auto got = down.Data();
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), static_cast<qsizetype>(got.size())), bytes);
            EXPECT_TRUE(Boxes.isEmpty());
        } else {
            EXPECT_GE(elapsed, c.stallAfter * paceMs + timeoutMs - 50);
            EXPECT_LT(elapsed, c.stallAfter * paceMs + timeoutMs + 2000);
            EXPECT_EQ(Boxes.size(), 1);
        }
    }
}

// A deciphered reply lands in a stream that zeroes its memory before freeing it, the engine's own and the caller's.
namespace {
size_t EngineWiped = 0;
size_t EngineWipedNonZero = 0;
void CountWiped(const uint8_t* AData, size_t ACount) {
    EngineWiped += ACount;
    EngineWipedNonZero += ACount - static_cast<size_t>(std::count(AData, AData + ACount, uint8_t(0)));
}
} // namespace

TEST_F(Engine, DecipheredRepliesAreZeroedWhenFreed) {
    Logon();
    TMemoryStream::SetWipeObserver(&CountWiped);
    EngineWiped = EngineWipedNonZero = 0;
    QString reply;
    EXPECT_EQ(Eng.Msg(msgTest, 0, 0, QStringLiteral("a secret text"), reply), msgOk);
    EXPECT_GE(EngineWiped, size_t(reply.toUtf8().size())) << "the text reply's stream was zeroed";
    EXPECT_EQ(EngineWipedNonZero, 0u);
    // A download larger than the reply block's first step: the block grows while it holds the secret.
    const QString name = SO()->SAdd(QStringLiteral("Name"), QStringLiteral("secret.txt")).ToJson();
    TMemoryStream file(std::vector<uint8_t>(600000, 'p'));
    ASSERT_EQ(Eng.Msg(msgFile, 12, 0x1000, name, &file, static_cast<TStream*>(nullptr)), msgOk);
    EngineWiped = 0;
    {
        TMemoryStream down;
        ASSERT_EQ(Eng.Msg(msgFile, 12, 0x2000, name, &down), msgOk);
        EXPECT_EQ(down.Size(), 600000);
        EXPECT_TRUE(down.Secret()) << "the caller's stream zeroes what it frees";
        EXPECT_GE(EngineWiped, 600000u) << "the engine's own block";
    }
    EXPECT_GE(EngineWiped, 2 * 600000u) << "and the caller's stream";
    EXPECT_EQ(EngineWipedNonZero, 0u) << "every byte let go of was zero";
    TMemoryStream::SetWipeObserver(nullptr);
}

TEST_F(Engine, NumberReply) {
    Logon();
    uint32_t value = 0;
    // A reply without 4 bytes of payload is not a number.
    EXPECT_FALSE(Eng.Msg(msgClient, Eng.ClientId, 0x4000, value));
}

// The window routes the engine's reports: the box text from the language, the Disconnect command queued.
TEST_F(ServerTest, MainWindowShowsTheErrorBoxAndQueuesDisconnect) {
    TFormMain form;
    QSignalSpy triggered(form.actFileDisconnect, &QAction::triggered);
    Server->AddFault(kvnfake::Fault::Code(0x6FF5));
    QString reply;
    EXPECT_EQ(form.Msg(msgTest, 0, 0, QStringLiteral("t"), reply), 0x6FF5u);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Error connecting to the 127.0.0.1!"));
    EXPECT_EQ(Boxes[0].Flags & 0xF0, MB_ICONERROR);
    EXPECT_EQ(triggered.count(), 0) << "not while the request's caller still runs";
    ProcessEvents();
    EXPECT_EQ(triggered.count(), 1);
}

// The frame as it leaves the client, caught by a bare listener.
QByteArray CaptureFrame(uint32_t clientId, uint32_t code, uint32_t id, uint32_t flags, const QString& params,
                        int expectedSize) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    QByteArray frame;
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buf[256];
        while (frame.size() < expectedSize) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            frame.append(buf, n);
        }
        const uint32_t err = msgErr;
        ::send(fd, &err, 4, 0);
        ::close(fd);
    });
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = ntohs(a.sin_port);
    TMsgEngine eng;
    eng.ClientId = clientId;
    EXPECT_EQ(eng.Msg(code, id, flags, params, static_cast<TStream*>(nullptr)), msgErr);
    server.join();
    ::close(listener);
    PrgPort = PrgDefPort;
    return frame;
}

TEST(EngineFrame, KeepAliveIs33Bytes) {
    const QByteArray frame = CaptureFrame(0x01020304, msgClient, 0x01020304, 0x4000, QString(), 33);
    ASSERT_EQ(frame.size(), 33);
    EXPECT_EQ(frame.left(13), QByteArray("\x00\x50\x00\x00\x01\x04\x03\x02\x01\x14\x00\x00\x00", 13));
    EXPECT_EQ(frame.mid(13, 4), QByteArray("\x0C\x00\x00\x00", 4)); // L = 12: id, sub-code, empty text
    TMemoryStream cipher(std::vector<uint8_t>(frame.begin() + 13, frame.end()));
    TMemoryStream plain;
    ASSERT_TRUE(DecryptStreamSized(DExKey, cipher, plain));
    const auto p = plain.Data();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p.data()), 12),
              QByteArray("\x04\x03\x02\x01\x00\x40\x00\x00\x00\x00\x00\x00", 12));
}

TEST(EngineFrame, BlockSizesAtTheEdgeOfABlock) {
    // Id, sub-code and the text's count take 12 bytes: 4 text bytes fill one block, 5 need a second.
    const struct {
        const char* text;
        int payload;
    } cases[] = {{"abc", 20}, {"abcd", 20}, {"abcde", 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray frame = CaptureFrame(7, msgTest, 0, 0, QString::fromLatin1(c.text), 13 + c.payload);
        ASSERT_EQ(frame.size(), 13 + c.payload);
        EXPECT_EQ(static_cast<uint8_t>(frame[9]), c.payload);
        EXPECT_EQ(static_cast<uint8_t>(frame[13]), 12 + strlen(c.text)); // the clear length L
    }
}

// The message key is a setting: client and server agree on another phrase, and disagree without a crash.
TEST_F(ServerTest, MessageKeyFromOptions) {
    QTemporaryDir inst;
    const QString oldInst = PrgInstPath;
    PrgInstPath = inst.path() + QLatin1Char('/');
    EXPECT_EQ(ReadMessageKey(), QByteArray(DefaultMessageKey));
    QFile f(PrgInstPath + PrgOptIni);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Options]\nMessageKey=%11111-222\n");
    f.close();
    EXPECT_EQ(ReadMessageKey(), QByteArray("%11111-222"));

    TMsgEngine eng;
    int boxes = 0;
    eng.OnConnectionError = [&](const QString&) { ++boxes; };
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7","C":"h","L":"demo","D":"DEMO"})");
    SetMessageKey(ReadMessageKey());
    QString reply;
    EXPECT_NE(eng.Msg(msgClient, 0, 0x1000, logon, reply), msgOk) << "the server still holds the default phrase";
    Server->SetKey("%11111-222");
    EXPECT_EQ(eng.Msg(msgClient, 0, 0x1000, logon, reply), msgOk);
    EXPECT_TRUE(reply.contains(QStringLiteral("\"MR\":0")));
    SetMessageKey(QByteArray(DefaultMessageKey));
    PrgInstPath = oldInst;
}
