// Message codes, message keys, the export cipher and the frame helpers on a real loopback connection.
#include "model/uMsg.h"

#include "core/uLogs.h"
#include "core/uTypes.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A listening socket on 127.0.0.1 with a free port; Accept() gives the server side of one connection.
class Listener {
public:
    // sin_port is left zero by the value-initialisation, so bind lets the kernel pick a free port,
    // and getsockname afterwards reads the chosen port back into a; no result is checked.
    Listener() {
        // SOCK_CLOEXEC keeps the listening descriptor from being inherited by any process started
        // with exec.
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FFd, 4);
        socklen_t len = sizeof a;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
    }
    // Closes only the listening socket; a descriptor handed out by Accept belongs to the caller.
    ~Listener() { ::close(FFd); }
    int Port() const { return FPort; }
    // Blocks until a pending connection is queued and discards the peer address; returns -1 on
    // failure.
    int Accept() { return ::accept(FFd, nullptr, nullptr); }

private:
    int FFd = -1;
    int FPort = 0;
};

// The members are constructed in declaration order, so the listener exists and knows its port
// before the client reads it, and it is destroyed last.
struct Connection {
    Listener listener;
    TIdTCPClient client;
    int server = -1;
    Connection() {
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = listener.Port();
        // Connect can finish before Accept is called because listen queues up to four pending
        // connections; Accept then takes the one the client just opened.
        client.Connect();
        server = listener.Accept();
    }
    ~Connection() {
        // server stays -1 when accept failed, and only a real descriptor is closed.
        if (server >= 0) ::close(server);
    }
    void Send(const QByteArray& b) const { ::send(server, b.constData(), static_cast<size_t>(b.size()), 0); }
};

// Reads in chunks of up to 256 bytes until at least count bytes are in, or the peer closes or recv
// fails (n <= 0); the result can therefore be shorter than count, or longer if more was already
// waiting.
QByteArray ServerReceive(int fd, int count) {
    QByteArray out;
    char buf[256];
    while (out.size() < count) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, n);
    }
    return out;
}

} // namespace

// Each known code maps to its symbolic name, and both 0x6FFC and 0x6FFD give msgErrRead; a code
// without a name comes back as its decimal text, e.g. 0x6FF9 is 28665, 0x6FF5 is 28661 and 0 is
// "0".
TEST(MsgCodes, Names) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x5000, "msgClient"},    {0x5030, "msgPass"},
        {0x5031, "msgOptions"},   {0x5040, "msgRec"},
        {0x5041, "msgRecGet"},    {0x5042, "msgRecSet"},
        {0x5050, "msgRecsGet"},   {0x5051, "msgSearch"},
        {0x5060, "msgFile"},      {0x5061, "msgHistory"},
        {0x5080, "msgSec"},       {0x5090, "msgAcc"},
        {0x6FF0, "msgTest"},      {0x6FFA, "msgUnknown"},
        {0x6FFB, "msgErrParams"}, {0x6FFC, "msgErrRead"},
        {0x6FFD, "msgErrRead"},   {0x6FFE, "msgErr"},
        {0x6FFF, "msgOk"},        {0x6FF9, "28665"},
        {0x6FF5, "28661"},        {0, "0"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(MsgToStr(code), QString::fromLatin1(name)) << code;
}

TEST(MsgKeys, DerivedFromTheMd5HexOfThePhrase) {
    // Independent derivation: OpenSSL MD5 -> lowercase hex -> those 32 ASCII codes as the AES key.
    const QByteArray phrase("%70621-804");
    unsigned char digest[16];
    unsigned int digestLen = 0;
    // MD5 yields 16 bytes, and toHex turns them into 32 lowercase hex characters; those 32 ASCII
    // bytes are exactly the 256-bit key that AES-256 takes.
    EVP_Digest(phrase.constData(), static_cast<size_t>(phrase.size()), digest, &digestLen, EVP_md5(), nullptr);
    const QByteArray keyText = QByteArray(reinterpret_cast<const char*>(digest), 16).toHex();
    ASSERT_EQ(keyText.size(), 32);

    TAESExpandedKey256 enc, dec;
    InitAESKeys(phrase, enc, dec);
    // ExKey and DExKey are compared field by field with the keys expanded here, so both directions
    // must come from this phrase.
    EXPECT_EQ(enc, ExKey) << "the default keys come from the default phrase";
    EXPECT_EQ(dec, DExKey);

    const uint8_t plain[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t expected[32];
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // ECB takes no IV, hence the null pointer; with padding off, one full 16-byte block gives
    // exactly 16 bytes from EncryptUpdate and no final call is needed.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(keyText.constData()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, expected, &n, plain, 16);
    EVP_CIPHER_CTX_free(ctx);

    TAESBuffer in, out;
    std::copy(std::begin(plain), std::end(plain), in.begin());
    // A single block run through the expanded key must match OpenSSL's output byte for byte, which
    // ties InitAESKeys to plain AES-256 over the hex text.
    AESEncryptBlock256(in, enc, out);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected));

    TAESExpandedKey256 enc2, dec2;
    // A different phrase must give a different encryption schedule, so the key really depends on
    // the phrase.
    InitAESKeys(QByteArray("another"), enc2, dec2);
    EXPECT_NE(enc2, enc);
}

TEST(MsgKeys, ExportCipherLengthsAndRoundTrip) {
    TAESExpandedKey256 enc, dec;
    InitAESKeys(QByteArray("2026-12-13 10:11:12"), enc, dec);
    struct Case {
        int plainLen;
        int hexLen;
    } cases[] = {{0, 8}, {1, 40}, {16, 40}, {17, 72}, {112, 232}, {113, 264}, {300, 8 + 32 * 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plainLen);
        QByteArray s(c.plainLen, 'p');
        for (int i = 0; i < c.plainLen; ++i)
            s[i] = static_cast<char>('!' + i % 90);
        const QByteArray original = s;
        AESEncryptShortStr(enc, s);
        EXPECT_EQ(s.size(), c.hexLen);
        // The hex digits are written in capitals.
        EXPECT_EQ(s, s.toUpper());
        if (c.plainLen > 0) { // longer texts are not cut: they decipher again
            AESDecryptHex(dec, s);
            EXPECT_EQ(s, original);
        }
    }
    QByteArray empty;
    AESEncryptToHex(enc, empty);
    EXPECT_EQ(empty, QByteArray("00000000"));
    // The bare 8-character header of an empty text carries no block, and decrypting it is an AES
    // error.
    EXPECT_THROW(AESDecryptHex(dec, empty), EAESError);
    QByteArray bad("0400000G");
    // A non-hex digit in the header fails as a conversion error before any decryption.
    EXPECT_THROW(AESDecryptHex(dec, bad), EConvertError);
    QByteArray shortText("0400");
    // Fewer than the 8 header characters is a stream error.
    EXPECT_THROW(AESDecryptHex(dec, shortText), EStreamError);
    QByteArray notBlocks("04000000AABB");
    // Two bytes after the header are not a whole 16-byte block, which is again an AES error.
    EXPECT_THROW(AESDecryptHex(dec, notBlocks), EAESError);
}

TEST(FrameHelpers, WriteMsgDropsStaleInputAndWritesLittleEndian) {
    Connection c;
    // Stale bytes are pulled into the client's input buffer first, polling 50 ms at a time for up
    // to 2 s, so WriteMsg has buffered input to discard.
    c.Send(QByteArray("stale"));
    QElapsedTimer t;
    t.start();
    while (c.client.IOHandler().InputBuffer().Size() < 5 && t.elapsed() < 2000)
        c.client.IOHandler().CheckForDataOnSource(50);
    WriteMsg(c.client.IOHandler(), 0x5000);
    const uint8_t marker = 1;
    WriteBuffer(c.client.IOHandler(), &marker, 1);
    EXPECT_EQ(c.client.IOHandler().InputBuffer().Size(), 0);
    // 0x5000 goes out low byte first as 00 50 00 00, followed directly by the marker byte, so
    // nothing else was written between the two calls.
    EXPECT_EQ(ServerReceive(c.server, 5), QByteArray("\x00\x50\x00\x00\x01", 5));
}

TEST(FrameHelpers, ReadBufferReturnsAtOnceWhenBytesAreThere) {
    Connection c;
    // FF 6F 00 00 read little-endian is 0x6FFF, and the four bytes after it stay in the buffer for
    // the second read.
    c.Send(QByteArray("\xFF\x6F\x00\x00rest", 8));
    uint32_t code = 0;
    ASSERT_TRUE(ReadBuffer(c.client.IOHandler(), &code, 4));
    EXPECT_EQ(code, 0x6FFFu);
    // Already buffered: no wait at all, where one wait round would take more than a second.
    char rest[4];
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(ReadBuffer(c.client.IOHandler(), rest, 4));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_EQ(QByteArray(rest, 4), QByteArray("rest"));
}

TEST(FrameHelpers, ReadBufferWaitsForLateBytesAndFailsOnClose) {
    Connection c;
    // The peer thread sends four bytes after 300 ms and shuts the socket 100 ms later; the lambda
    // holds c by reference, so it is joined before c leaves scope.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.Send(QByteArray("abcd"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::shutdown(c.server, SHUT_RDWR);
    });
    char buf[8];
    QElapsedTimer t;
    t.start();
    // This read waits roughly 300 ms for the late bytes.
    EXPECT_TRUE(ReadBuffer(c.client.IOHandler(), buf, 4));
    EXPECT_LT(t.elapsed(), 1500) << "a wait ends as soon as the bytes arrive";
    // The second read starts before the shutdown and sees the connection end.
    EXPECT_FALSE(ReadBuffer(c.client.IOHandler(), buf, 4)); // peer closed: False, no exception
    EXPECT_LT(t.elapsed(), 3000);
    late.join();
}

TEST(FrameHelpers, ReadBufferGivesUpAtOnceWhenThePeerClosedShort) {
    Connection c;
    // Shutting down right after two bytes makes the four-byte read end on the closed connection
    // rather than on a time-out.
    c.Send(QByteArray("\xFF\x6F", 2)); // half a code, then the peer is gone
    ::shutdown(c.server, SHUT_RDWR);
    uint32_t code = 0;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ReadBuffer(c.client.IOHandler(), &code, 4));
    EXPECT_LT(t.elapsed(), 1000) << "no spinning through the wait rounds for bytes that cannot come";
}

TEST(FrameHelpers, SendBytesTracesEachByteInDebugMode) {
    // The log system is started and every log type enabled so the per-byte trace is captured; the
    // old types are put back before Logs_Finalize so later tests keep their setting.
    Logs_Initialize();
    const TLogTypes oldTypes = GetLogTypes();
    SetLogTypes(LogsAll);
    // Dbg is the switch that makes SendBytes log each byte, and it is cleared again right after
    // the send.
    Dbg = true;
    Connection c;
    const uint8_t bytes[] = {0x0A, 0xFF};
    SendBytes(c.client.IOHandler(), bytes, 2);
    Dbg = false;
    QStringList lines;
    GetLogs(lines, true);
    SetLogTypes(oldTypes);
    Logs_Finalize();
    EXPECT_EQ(ServerReceive(c.server, 2), QByteArray("\x0A\xFF", 2));
    // The text keeps its case; only the digits are capitals.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    // One line per byte, each ending in the byte as two hex digits.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("WriteBytes: 0A"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("WriteBytes: FF"))) << lines[1].toStdString();
}

// The read time-out restarts with every arrival: a payload that keeps coming, slower in total than the time-out,
// is read whole, and only a peer that goes silent for the whole time-out ends the read.
TEST(FrameHelpers, ReadTimeOutRestartsWithEveryArrival) {
    struct Case {
        const char* name;
        bool stream;   // ReadStream, else ReadBytes
        int sent;      // bytes the peer sends, one every paceMs, then it stays silent
        bool complete; // all 40 bytes arrive
    };
    const Case cases[] = {
        {"stream, 40 paced bytes", true, 40, true},
        {"bytes, 40 paced bytes", false, 40, true},
        {"stream, silent after 10 bytes", true, 10, false},
        {"bytes, silent after 10 bytes", false, 10, false},
        {"stream, silent peer", true, 0, false},
    };
    // Forty bytes at one per 20 ms take about 800 ms, four times the 200 ms time-out, so a
    // deadline fixed at the start of the read would cut the payload short.
    constexpr int timeoutMs = 200, paceMs = 20, count = 40;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c;
        // ReadTimeout is set on the client before the read starts, and every case uses its own
        // connection.
        c.client.ReadTimeout = timeoutMs;
        std::thread peer([&] {
            for (int i = 0; i < k.sent; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
                c.Send(QByteArray(1, static_cast<char>('a' + i % 26)));
            }
        });
        QElapsedTimer t;
        t.start();
        QByteArray got;
        bool timedOut = false;
        try {
            if (k.stream) {
                TMemoryStream dest;
                // ReadStream asks for exactly count bytes into the memory stream, and ReadBytes
                // does the same into a vector; a time-out surfaces as EIdReadTimeout in either
                // case.
                c.client.IOHandler().ReadStream(dest, count);
                got = QByteArray(reinterpret_cast<const char*>(dest.Data().data()), static_cast<int>(dest.Size()));
            } else {
                const std::vector<uint8_t> b = c.client.IOHandler().ReadBytes(count);
                got = QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
            }
        } catch (const EIdReadTimeout&) {
            timedOut = true;
        }
        const qint64 elapsed = t.elapsed();
        // The peer thread holds c and k by reference, so it must be joined before the Connection
        // is destroyed at the end of the iteration.
        peer.join();
        if (k.complete) {
            EXPECT_FALSE(timedOut);
            EXPECT_EQ(got.size(), count);
            EXPECT_GT(elapsed, timeoutMs) << "the whole payload took longer than one time-out";
        } else {
            EXPECT_TRUE(timedOut);
            // For 10 bytes the last one lands near 200 ms, so the read must last at least 200 +
            // 200 - 50 = 350 ms; for a silent peer the bound is 150 ms, with 50 ms of slack for
            // timer granularity.
            const qint64 lastByte = static_cast<qint64>(k.sent) * paceMs;
            EXPECT_GE(elapsed, lastByte + timeoutMs - 50) << "the time-out counts from the last arrival";
            EXPECT_LT(elapsed, lastByte + timeoutMs + 5000);
        }
    }
}
