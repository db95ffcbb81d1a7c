// The fake server driven by a hand-made client: frames built here, AES and MD5 from OpenSSL, so that neither the
// client's framing nor our own cipher code is taken on trust.

#include "tests/fakeserver/FakeServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace kvnfake;

namespace {

// Derives the 32-byte AES-256 key the tests expect the server to use. It takes the 16-byte MD5
// digest of the phrase and writes each byte as two lowercase hex characters, so the key is ASCII
// text rather than the raw digest.
std::vector<uint8_t> RefKey(const std::string& phrase) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // For MD5, mdLen comes back as 16, which is what gives 32 key bytes below.
    EVP_Digest(phrase.data(), phrase.size(), md, &mdLen, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::vector<uint8_t> key;
    for (unsigned i = 0; i < mdLen; ++i) {
        key.push_back(static_cast<uint8_t>(hex[md[i] >> 4]));
        key.push_back(static_cast<uint8_t>(hex[md[i] & 15]));
    }
    return key;
}

// Runs AES-256-ECB in one direction with padding turned off, so the caller must pass a multiple of
// 16 bytes. Both framing requests and deciphering replies go through here.
Bytes RefEcb(const std::vector<uint8_t>& key, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // Without this, OpenSSL would add a padding block on encrypt and expect one on decrypt; the
    // wire is padded with zeros by Sized instead.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One spare block, because an update may write up to a block more than its input; the buffer
    // is cut to the real count afterwards.
    Bytes out(in.size() + 16);
    int n = 0;
    // With padding off, whole blocks come out of the update alone, so no final call is made.
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Little-endian: 0x12345678 is pushed as 78 56 34 12, the order Get32 reads back.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A length-prefixed string with no terminator: "ab" becomes 02 00 00 00 'a' 'b'.
void PutStr(Bytes& b, const std::string& s) {
    Put32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// The little-endian counterpart of Put32; the caller must make sure four bytes exist from at.
uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Builds a wire payload: the plain length in clear, then the plain bytes zero-padded to whole
// blocks and enciphered. A 12-byte block gives 4 + 16 = 20 bytes; an empty one gives only the
// 4-byte length.
Bytes Sized(const std::vector<uint8_t>& key, Bytes plain) {
    Bytes out;
    Put32(out, static_cast<uint32_t>(plain.size()));
    // Rounds up to 16: 12 becomes 16, 16 stays 16 and 17 becomes 32. The clear length ahead lets
    // the reader drop the zero filler.
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    const Bytes enc = RefEcb(key, plain, true);
    out.insert(out.end(), enc.begin(), enc.end());
    return out;
}

// The text cipher with a fixed filler.
std::string TextCipher(const std::vector<uint8_t>& key, const std::string& text) {
    Bytes plain;
    // Puts the text between the fixed filler words, with its length ahead. For "pw-1" that is 14
    // bytes plus a 4-byte length, padded to 32 and enciphered into a 36-byte payload, 72 hex
    // characters.
    PutStr(plain, "qwert" + text + "yuiop");
    // Uppercase here, unlike the lowercase digits RefKey uses.
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : Sized(key, plain)) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// What Send made of one reply. Send fills the fields in order and returns at the first check that
// fails, so later fields keep their defaults. Plain can hold deciphered bytes while Deciphered is
// still false, when the clear length runs past them.
struct Answer {
    bool Got = false;    // at least a code arrived
    uint32_t Code = 0;   // after any 0x6FF9
    int Busy = 0;        // 0x6FF9 codes skipped
    uint32_t Length = 0; // the payload length after msgOk
    Bytes Raw;           // every byte received
    Bytes Plain;         // deciphered payload
    bool Deciphered = false;
    // The length-prefixed strings read from Plain, in order, up to the first one that runs past
    // its end.
    std::vector<std::string> Texts;
};

// Builds requests from scratch with one connection per request, so the server is checked against
// bytes made here.
class Client {
public:
    // The key is derived once from the phrase. A client built with a different phrase sends frames
    // the server cannot read.
    Client(uint16_t port, const std::string& phrase = DefaultKeyPhrase) : FPort(port), FKey(RefKey(phrase)) {}

    // Public so a test can shorten it before talking to a server that stays silent.
    int TimeoutMs = 5000; // how long a request waits for the server to finish

    // Frame layout: code, a single 0x01 byte, session, payload size, payload; that is 13 header
    // bytes. A 12-byte block gives a 20-byte payload and a 33-byte frame.
    static Bytes Frame(const std::vector<uint8_t>& key, uint32_t code, uint32_t session, const Bytes& block) {
        Bytes f;
        Put32(f, code);
        f.push_back(0x01);
        Put32(f, session);
        const Bytes payload = Sized(key, block);
        Put32(f, static_cast<uint32_t>(payload.size()));
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }

    // The request block: id, flags, the first text, and a second text only when one is given. An
    // absent second text and an empty one therefore differ on the wire.
    static Bytes Block(uint32_t id, uint32_t flags, const std::string& text, const std::optional<std::string>& second) {
        Bytes b;
        Put32(b, id);
        Put32(b, flags);
        PutStr(b, text);
        if (second) PutStr(b, *second);
        return b;
    }

    // Sends one frame on a fresh connection and reads until the server closes or the receive
    // time-out passes, so a reply counts as whole only once the connection ends.
    Answer Send(const Bytes& frame) const {
        Answer a;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Splits the milliseconds into seconds and microseconds: 5000 gives {5, 0} and 300 gives
        // {0, 300000}.
        timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(FPort);
        // A refused connection returns an empty Answer with Got false.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return a;
        }
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        uint8_t buf[4096];
        for (;;) { // until the server closes, or the receive time-out
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero means an orderly close; a negative value means the time-out or an error. Either
            // one ends the reply.
            if (n <= 0) break;
            a.Raw.insert(a.Raw.end(), buf, buf + n);
        }
        ::close(fd);
        size_t at = 0;
        // Leading busy codes are counted and skipped, so Code is the first code after them.
        while (a.Raw.size() >= at + 4 && Get32(a.Raw, at) == rcBusy) {
            ++a.Busy;
            at += 4;
        }
        if (a.Raw.size() < at + 4) return a;
        a.Got = true;
        a.Code = Get32(a.Raw, at);
        at += 4;
        // Only msgOk carries a length and payload; any other code ends the parse with Length left
        // at zero.
        if (a.Code != msgOk || a.Raw.size() < at + 4) return a;
        a.Length = Get32(a.Raw, at);
        at += 4;
        // The payload must fill the rest of what arrived exactly, and must be a 4-byte clear
        // length plus whole blocks. A zero length, a cut reply or a claimed length beyond what
        // arrived all stop here, undeciphered.
        if (a.Length == 0 || a.Raw.size() != at + a.Length || a.Length < 4 || (a.Length - 4) % 16 != 0) return a;
        const uint32_t plainLen = Get32(a.Raw, at);
        const Bytes enc(a.Raw.begin() + static_cast<std::ptrdiff_t>(at + 4), a.Raw.end());
        // Deciphers with this client's own key, so a reply under another key yields noise rather
        // than a failure here.
        a.Plain = RefEcb(FKey, enc, false);
        // A clear length beyond the deciphered bytes means the payload did not read. Otherwise the
        // zero filler is cut off.
        if (plainLen > a.Plain.size()) return a;
        a.Plain.resize(plainLen);
        a.Deciphered = true;
        // Reads texts as length-prefixed strings. Raw file content need not follow this shape, so
        // the file tests read Plain instead.
        for (size_t p = 0; p + 4 <= a.Plain.size();) {
            const uint32_t n = Get32(a.Plain, p);
            // A length that runs past the end stops the walk, keeping the texts read so far.
            if (p + 4 + n > a.Plain.size()) break;
            a.Texts.emplace_back(a.Plain.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                 a.Plain.begin() + static_cast<std::ptrdiff_t>(p + 4 + n));
            p += 4 + n;
        }
        return a;
    }

    Answer Msg(uint32_t code, uint32_t session, uint32_t id, uint32_t flags, const std::string& text = "",
               const std::optional<std::string>& second = std::nullopt) const {
        // Builds the block, enciphers it with this client's key and sends it with the given
        // session in the frame header.
        return Send(Frame(FKey, code, session, Block(id, flags, text, second)));
    }

    Answer PassCheck(const std::string& login, const std::string& password, const std::string& domain) const {
        // The password is ciphered on its own; then the whole JSON holding it is ciphered again
        // and sent as the first text, with session 0, id 0 and flags 3.
        const std::string inner = nlohmann::json{
            {"C", "127.0.0.1"},
            {"L", login},
            {"P", TextCipher(FKey, password)},
            {"D", domain},
            {"F",
             TextCipher(FKey, "")}}.dump();
        return Msg(msgPass, 0, 0, 3, TextCipher(FKey, inner));
    }

    // Logs on and returns the session id, 0 on failure.
    uint32_t Logon(const std::string& login, const std::string& domain) const {
        const Answer a = Msg(
            msgClient, 0, 0, 0x1000,
            nlohmann::json{{"SV", "7.0"}, {"CV", "7.0.0.62"}, {"C", "testhost"}, {"L", login}, {"D", domain}}.dump());
        if (a.Code != msgOk || a.Texts.empty()) return 0;
        const auto j = nlohmann::json::parse(a.Texts[0]);
        return j.value("MR", 99) == 0 ? j.value("I", 0u) : 0;
    }

    // The derived key, for tests that build frames by hand with Client::Frame.
    const std::vector<uint8_t>& Key() const { return FKey; }

private:
    uint16_t FPort;
    std::vector<uint8_t> FKey;
};

// The logon values map to results the tests check: 0 logs on, 2 is answered with MR 2 and the
// version, and 5 with MR 5. Folder 5 holds record 6 with a login and password, record 7 (listed
// with flags 0x78000 but not with 0x70000) and record 8 with no rights.
const char* SmallFixture = R"({
  "options": ["[Options]", "Custom1=PIN", "DisableSaveLoginInfo=1"],
  "users": [
    {"login": "ann", "password": "pw-1", "domain": "LAB", "logon": 0},
    {"login": "bob", "password": "pw-2", "domain": "LAB", "logon": 0},
    {"login": "old", "password": "pw-3", "domain": "LAB", "logon": 2, "version": "7.5"},
    {"login": "max", "password": "pw-4", "domain": "LAB", "logon": 5}
  ],
  "root": {"Na": "lab-server", "children": [
    {"I": 5, "Na": "Docs", "F": 16, "children": [
      {"I": 6, "Na": "Note", "Lo": "ann", "Pa": "secret"},
      {"I": 7, "Na": "Gone", "F": 1},
      {"I": 8, "Na": "Hidden", "Sc": 0}
    ]}
  ]}
})";

// Each test gets a server loaded with SmallFixture and started on its own port. The fixture is
// loaded before Start, and a failure in either step aborts the test.
class FakeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Server.LoadFixtureText(SmallFixture, &error)) << error;
        ASSERT_TRUE(Server.Start(&error)) << error;
        ASSERT_NE(Server.Port(), 0);
    }
    void TearDown() override { Server.Stop(); }

    FakeServer Server;
};

TEST_F(FakeServerTest, KeepAliveFrameIs33BytesAndGetsAnEmptyOk) {
    const Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    ASSERT_NE(sid, 0u);
    const Bytes frame = Client::Frame(c.Key(), msgClient, sid, Client::Block(sid, 0x4000, "", std::nullopt));
    ASSERT_EQ(frame.size(), 33u); // 13 header bytes, then L = 12 in clear and one block
    const Answer a = c.Send(frame);
    EXPECT_EQ(a.Code, msgOk);
    // A keep-alive reply is the code and a zero length, which Send leaves undeciphered and without
    // texts.
    EXPECT_EQ(a.Raw.size(), 8u); // code and a zero length, nothing else
    EXPECT_EQ(a.Length, 0u);
    // LastRequest gives what the server decoded, so the header's session and the block's flags are
    // also checked on the server's side.
    const auto last = Server.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Req.Session, sid);
    EXPECT_EQ(last->Req.Flags, 0x4000u);
}

TEST_F(FakeServerTest, PasswordCheck) {
    const Client c(Server.Port());
    const Answer ok = c.PassCheck("ANN", "pw-1", "lab"); // login and domain are not case-sensitive
    ASSERT_EQ(ok.Code, msgOk);
    ASSERT_EQ(ok.Texts.size(), 1u);
    // The reply text is the fixture's option lines joined with newlines.
    EXPECT_EQ(ok.Texts[0], "[Options]\nCustom1=PIN\nDisableSaveLoginInfo=1");

    // A wrong password, an empty password, an unknown login and a wrong domain each fail the same
    // way.
    for (const auto& [login, pass, domain] :
         {std::tuple{"ann", "pw-2", "LAB"}, std::tuple{"ann", "", "LAB"}, std::tuple{"nobody", "pw-1", "LAB"},
          std::tuple{"ann", "pw-1", "OTHER"}}) {
        const Answer bad = c.PassCheck(login, pass, domain);
        EXPECT_EQ(bad.Code, msgErr) << login << "/" << pass << "/" << domain;
        EXPECT_EQ(bad.Raw.size(), 4u); // a failure code comes alone
    }
}

TEST_F(FakeServerTest, LogonResults) {
    const Client c(Server.Port());
    // Logs on without Client::Logon so that the whole JSON reply, not just the id, can be
    // compared.
    auto logon = [&](const std::string& login) {
        const Answer a =
            c.Msg(msgClient, 0, 0, 0x1000,
                  nlohmann::json{{"SV", "7.0"}, {"CV", "7"}, {"C", "h"}, {"L", login}, {"D", "LAB"}}.dump());
        EXPECT_EQ(a.Code, msgOk);
        return a.Texts.empty() ? nlohmann::json() : nlohmann::json::parse(a.Texts[0]);
    };
    const auto ann = logon("ann");
    EXPECT_EQ(ann["MR"], 0);
    const uint32_t sid = ann["I"];
    const auto bob = logon("bob");
    EXPECT_NE(bob["I"], sid); // every logon opens its own session
    EXPECT_EQ(logon("old"), (nlohmann::json{{"MR", 2}, {"C", "7.5"}}));
    EXPECT_EQ(logon("max"), (nlohmann::json{{"MR", 5}}));
    EXPECT_EQ(logon("nobody")["MR"], 1);
    // Only ann and bob opened sessions; the refusals and the unknown login left none behind.
    EXPECT_EQ(Server.Sessions().size(), 2u);

    // A logoff ends the session: its id is then refused.
    EXPECT_EQ(c.Msg(msgClient, sid, sid, 0x8000).Code, msgOk);
    // After the logoff, the same id is refused even for a keep-alive.
    EXPECT_EQ(c.Msg(msgClient, sid, sid, 0x4000).Code, rcDisconnect);
    // Session 0 is never signed in, so it gets the same refusal.
    EXPECT_EQ(c.Msg(msgRecGet, 0, 0, 0x20000).Code, rcDisconnect);
    EXPECT_EQ(c.Msg(msgClient, sid, sid, 0x8000).Code, rcDisconnect) << "a second logoff, as after a restart";
    // The reply to an unknown session is a setting of the state, switched here to msgErr for the
    // next request.
    Server.WithState([](FakeState& s) { s.UnknownSessionReply = msgErr; });
    EXPECT_EQ(c.Msg(msgRecGet, 12345, 0, 0x20000).Code, msgErr);
}

TEST_F(FakeServerTest, ListingAndRecords) {
    const Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    ASSERT_NE(sid, 0u);

    // Record 0 is the root, named by the fixture's root "Na".
    const Answer root = c.Msg(msgRecGet, sid, 0, 0x20000);
    ASSERT_EQ(root.Texts.size(), 1u);
    const auto r = nlohmann::json::parse(root.Texts[0]);
    EXPECT_EQ(r["Na"], "lab-server");
    EXPECT_EQ(r["I"], 0);
    // Only the folder bits are checked, so other flags on the root do not matter.
    EXPECT_EQ(r["F"].get<uint32_t>() & (recFolder | recHasFolders), recFolder | recHasFolders);
    EXPECT_EQ(r["Sc"], FullRights);

    // Returns the names of the items in a listing reply, in the server's order.
    auto names = [](const Answer& a) {
        std::vector<std::string> out;
        for (const auto& x : nlohmann::json::parse(a.Texts.at(0)))
            out.push_back(x["Na"]);
        return out;
    };
    const std::string sc = R"({"Sc":)" + std::to_string(FullRights) + "}";
    // With 0x70000 the deleted record 7 is hidden; 0x78000 adds it in its place between its
    // siblings.
    EXPECT_EQ(names(c.Msg(msgRecsGet, sid, 5, 0x70000, sc)), (std::vector<std::string>{"Note", "Hidden"}));
    EXPECT_EQ(names(c.Msg(msgRecsGet, sid, 5, 0x78000, sc)), (std::vector<std::string>{"Note", "Gone", "Hidden"}));
    EXPECT_EQ(names(c.Msg(msgRecsGet, sid, 0, 0x60000, sc)), (std::vector<std::string>{"Docs"}));
    EXPECT_EQ(c.Msg(msgRecsGet, sid, 8, 0x70000, "{}").Code, msgErr); // not a folder

    // Docs as read from the root listing: it holds a deleted record and content, but no
    // subfolders.
    const auto docs = nlohmann::json::parse(c.Msg(msgRecsGet, sid, 0, 0x70000, sc).Texts.at(0)).at(0);
    EXPECT_EQ(docs["F"].get<uint32_t>() & (recHasDeleted | recHasContent | recHasFolders),
              recHasDeleted | recHasContent);
    EXPECT_EQ(docs["C"], 6); // first child

    // No rights on a record: it is listed, but without its content.
    const auto hidden = nlohmann::json::parse(c.Msg(msgRecGet, sid, 8, 0x20000).Texts.at(0));
    EXPECT_EQ(hidden["Sc"], 0);
    EXPECT_EQ(hidden["Pa"], "");

    // Create, then save with every field: fields left out of the save are emptied.
    const Answer created =
        c.Msg(msgRec, sid, 0, 0x1000, R"({"Na":"New","Lo":"l","Pa":"p","Ur":"https://x.example","O":5,"F2":1})");
    ASSERT_EQ(created.Code, msgOk);
    const auto nr = nlohmann::json::parse(created.Texts.at(0));
    const uint32_t id = nr["I"];
    // New ids come after the fixture's highest, 8.
    EXPECT_GT(id, 8u);
    EXPECT_EQ(nr["O"], 5);
    // The creator is written as the domain, a backslash, then the login.
    EXPECT_EQ(nr["Co"], "LAB\\ann");
    // The save leaves Ur out, so it is stored empty; F 8192 comes back as recStar.
    EXPECT_EQ(c.Msg(msgRecSet, sid, id, 0, R"({"Na":"New","Lo":"l2","Pa":"p","F":8192})").Code, msgOk);
    // RecordFixture reads the stored record straight from the server's state, not over the wire.
    const auto saved = Server.RecordFixture(id);
    EXPECT_EQ(saved["Lo"], "l2");
    EXPECT_EQ(saved["Ur"], "");
    EXPECT_EQ(saved["F"], recStar);
}

TEST_F(FakeServerTest, EditLockIsSeenByOtherSessionsOnly) {
    const Client c(Server.Port());
    const uint32_t ann = c.Logon("ann", "LAB"), bob = c.Logon("bob", "LAB");
    ASSERT_TRUE(ann && bob);
    // Reads F2 of record 6 as the given session sees it.
    auto f2 = [&](uint32_t sid) {
        return nlohmann::json::parse(c.Msg(msgRecGet, sid, 6, 0).Texts.at(0))["F2"].get<int>();
    };
    // Setting F2 to 1 with flags 1 takes the edit lock for the sending session.
    EXPECT_EQ(c.Msg(msgRecSet, ann, 6, 1, R"({"F2":1})").Code, msgOk);
    EXPECT_EQ(Server.LockOf(6), ann);
    // The holder sees its own record unlocked; only other sessions see F2 as 1.
    EXPECT_EQ(f2(ann), 0);
    EXPECT_EQ(f2(bob), 1);
    EXPECT_EQ(c.Msg(msgRecSet, bob, 6, 1, R"({"F2":1})").Code, msgErr); // taken
    // Bob's unlock does not release Ann's lock; Ann's does, and her reply is the record.
    c.Msg(msgRecSet, bob, 6, 0x10001, R"({"F2":0})");
    EXPECT_EQ(f2(bob), 1);
    const Answer un = c.Msg(msgRecSet, ann, 6, 0x10001, R"({"F2":0})");
    ASSERT_EQ(un.Texts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(un.Texts[0])["I"], 6);
    EXPECT_EQ(f2(bob), 0);
    // A logoff lets its locks go.
    c.Msg(msgRecSet, ann, 6, 1, R"({"F2":1})");
    c.Msg(msgClient, ann, ann, 0x8000);
    EXPECT_EQ(f2(bob), 0);
}

TEST_F(FakeServerTest, FilesHistoryAndDeleteCheck) {
    const Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    ASSERT_NE(sid, 0u);
    // Two lines, so a read limited by Size can be seen to stop inside the first.
    const std::string body = "line one\nline two\n";
    // An upload with 0x1000 sends the name in the first text and the content as the second.
    ASSERT_EQ(c.Msg(msgFile, sid, 6, 0x1000, R"({"Name":"a.txt"})", body).Code, msgOk);
    const Answer whole = c.Msg(msgFile, sid, 6, 0x2000, R"({"Name":"a.txt"})");
    EXPECT_EQ(std::string(whole.Plain.begin(), whole.Plain.end()), body); // raw bytes, no length prefix
    const Answer head = c.Msg(msgFile, sid, 6, 0x2000, R"({"Name":"a.txt","Size":4})");
    EXPECT_EQ(std::string(head.Plain.begin(), head.Plain.end()), "line");
    auto rec = [&] { return nlohmann::json::parse(c.Msg(msgRecGet, sid, 6, 0x20000).Texts.at(0)); };
    // Fs is a JSON array stored as a string inside the record, so it is parsed a second time.
    auto att = nlohmann::json::parse(rec()["Fs"].get<std::string>());
    ASSERT_EQ(att.size(), 1u);
    EXPECT_EQ(att[0]["N"], "a.txt");
    EXPECT_EQ(att[0]["S"], body.size());
    EXPECT_TRUE(rec()["F"].get<uint32_t>() & recFiles);

    // History is written with 0x4000 from the second text and read back with 0x2000 as the first
    // text.
    EXPECT_EQ(c.Msg(msgHistory, sid, 6, 0x4000, "", std::string("h1\nh2")).Code, msgOk);
    EXPECT_EQ(c.Msg(msgHistory, sid, 6, 0x2000).Texts.at(0), "h1\nh2");
    EXPECT_TRUE(rec()["F"].get<uint32_t>() & recHistory);

    // Record 8 grants nothing, so the folder cannot go whole: MR 10 and the path of the record.
    const Answer check = c.Msg(msgRec, sid, 5, 4, R"({"Sc":1024,"Count":1})");
    ASSERT_EQ(check.Texts.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(check.Texts[0])["MR"], 10);
    EXPECT_EQ(nlohmann::json::parse(check.Texts[1])["Ph"], "\\Docs\\Hidden");
    // The same check on record 6 alone passes with MR 0.
    EXPECT_EQ(nlohmann::json::parse(c.Msg(msgRec, sid, 6, 4, R"({"Sc":1024,"Count":1})").Texts.at(0))["MR"], 0);
}

TEST_F(FakeServerTest, Misbehaviours) {
    const Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    ASSERT_NE(sid, 0u);

    // Busy(2) sends two busy codes ahead of the real reply; Send counts them and skips them.
    Server.AddFault(Fault::Busy(2));
    const Answer busy = c.Msg(msgTest, sid, 0, 0, "Test Message");
    EXPECT_EQ(busy.Busy, 2);
    EXPECT_EQ(busy.Code, msgOk);
    EXPECT_EQ(busy.Texts.at(0), "Echo: Test Message");

    // A fault bound to one code waits for it; others pass untouched. Then it is used up.
    Server.AddFault(Fault::Code(msgErrParams).For(msgRecsGet).Repeat(2));
    // A request with another code goes through untouched while the fault waits.
    EXPECT_EQ(c.Msg(msgRecGet, sid, 6, 0x20000).Code, msgOk);
    EXPECT_EQ(c.Msg(msgRecsGet, sid, 5, 0x70000, "{}").Code, msgErrParams);
    EXPECT_EQ(c.Msg(msgRecsGet, sid, 5, 0x70000, "{}").Code, msgErrParams);
    // The third matching request finds the fault used up.
    EXPECT_EQ(c.Msg(msgRecsGet, sid, 5, 0x70000, "{}").Code, msgOk);
    EXPECT_EQ(Server.PendingFaults(), 0u);

    // BadKey answers under another key, so the payload deciphers into something other than the
    // echo.
    Server.AddFault(Fault::BadKey());
    const Answer wrong = c.Msg(msgTest, sid, 0, 0, "Test Message");
    EXPECT_EQ(wrong.Code, msgOk);
    EXPECT_TRUE(wrong.Texts.empty() || wrong.Texts[0] != "Echo: Test Message");

    // Oversized claims a huge length but sends little, so Send's length check stops before
    // deciphering.
    Server.AddFault(Fault::Oversized());
    const Answer big = c.Msg(msgTest, sid, 0, 0, "x");
    EXPECT_EQ(big.Length, 0x7FFFFFF0u);
    EXPECT_LT(big.Raw.size(), 64u);

    // Cut sends fewer payload bytes than the length it states.
    Server.AddFault(Fault::Cut());
    const Answer cut = c.Msg(msgTest, sid, 0, 0, "Test Message");
    EXPECT_EQ(cut.Code, msgOk);
    EXPECT_LT(cut.Raw.size(), 8u + cut.Length);

    // Close drops the connection without a reply. Ending well inside the 5 s receive time-out
    // shows the client saw the close rather than waiting the time-out out.
    Server.AddFault(Fault::Close());
    const auto t0 = std::chrono::steady_clock::now();
    const Answer closed = c.Msg(msgTest, sid, 0, 0, "x");
    EXPECT_FALSE(closed.Got);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));

    // A fault that replaces the reply also keeps the request from being carried out.
    Server.AddFault(Fault::Code(msgErr));
    // The replaced reply also stops the delete, so record 6 keeps F at 0.
    EXPECT_EQ(c.Msg(msgRec, sid, 6, 0x8000).Code, msgErr);
    EXPECT_EQ(Server.RecordFixture(6)["F"], 0);

    // Delay holds the reply for 300 ms, then answers normally.
    Server.AddFault(Fault::Delay(300));
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Msg(msgTest, sid, 0, 0, "x").Code, msgOk);
    EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(300));
}

TEST_F(FakeServerTest, FaultsMatchSubCodeIdAndNthRequest) {
    const Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    ASSERT_NE(sid, 0u);

    // Sub-code and id narrow the match; Nth lets the earlier matches through.
    Server.AddFault(Fault::Code(msgErr).For(msgRecGet).Sub(0x20000).Id(6).Nth(2));
    EXPECT_EQ(c.Msg(msgRecGet, sid, 6, 0x20000).Code, msgOk); // 1st match passes
    EXPECT_EQ(c.Msg(msgRecGet, sid, 5, 0x20000).Code, msgOk); // other id
    EXPECT_EQ(c.Msg(msgRecGet, sid, 6, 0).Code, msgOk);       // other sub-code
    EXPECT_EQ(c.Msg(msgRecGet, sid, 6, 0x20000).Code, msgErr); // 2nd match
    EXPECT_EQ(c.Msg(msgRecGet, sid, 6, 0x20000).Code, msgOk);
    EXPECT_EQ(Server.PendingFaults(), 0u);

    // A replaced text still lets the request be carried out.
    Server.AddFault(Fault::Text("not json").For(msgRec));
    // 0x8000 on msgRec still deletes record 6, even though the reply text is replaced.
    const Answer deleted = c.Msg(msgRec, sid, 6, 0x8000);
    EXPECT_EQ(deleted.Code, msgOk);
    EXPECT_EQ(deleted.Texts.at(0), "not json");
    EXPECT_EQ(Server.RecordFixture(6)["F"], recDeleted);
}

TEST_F(FakeServerTest, SaveWithoutThePasswordsRightKeepsStoredPasswords) {
    // The rights on record 6 are forced to read, write and navigation, without secPasswords.
    Server.WithState([](FakeState& s) {
        s.Find(6)->RightsOverride = secRead | secWrite | secNavigation;
        return 0;
    });
    const Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    ASSERT_NE(sid, 0u);
    const auto shown = nlohmann::json::parse(c.Msg(msgRecGet, sid, 6, 0x20000).Texts.at(0));
    // Without the passwords right, the password is shown empty.
    EXPECT_EQ(shown["Pa"], "");
    // Saving that empty password back keeps the stored one, while the login change is kept.
    EXPECT_EQ(c.Msg(msgRecSet, sid, 6, 0, R"({"Na":"Note","Lo":"ann2","Pa":""})").Code, msgOk);
    const auto saved = Server.RecordFixture(6);
    EXPECT_EQ(saved["Lo"], "ann2");
    EXPECT_EQ(saved["Pa"], "secret");
}

TEST_F(FakeServerTest, SilentConnectionsEndWithTheClientOrTheServer) {
    // Not const, because the time-out is shortened below.
    Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    c.TimeoutMs = 300;
    // Repeat(2) gives one silence to this request and one to the raw socket below.
    Server.AddFault(Fault::Silent().Repeat(2));
    const Answer a = c.Msg(msgTest, sid, 0, 0, "x");
    // The server never answers, and the 300 ms time-out ends the read with nothing.
    EXPECT_TRUE(a.Raw.empty());

    // A client that is still waiting does not hold up Stop.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A raw connection that is kept open, so the server still holds it when Stop is called.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(Server.Port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const Bytes frame = Client::Frame(c.Key(), msgTest, sid, Client::Block(0, 0, "x", std::nullopt));
    const size_t before = Server.RequestCount();
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // Waits until the server has taken the request, so Stop meets a connection held by the silent
    // fault rather than one not yet read.
    ASSERT_TRUE(Server.WaitForRequests(before + 1, 3000));
    const auto t0 = std::chrono::steady_clock::now();
    Server.Stop();
    // Stop must return well within a second, although the client is still waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    uint8_t b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0); // closed without a byte
    ::close(fd);
}

TEST_F(FakeServerTest, BadFramesAndKeys) {
    const Client c(Server.Port());
    const uint32_t sid = c.Logon("ann", "LAB");
    // Enciphered under another phrase: the block does not read.
    const Client stranger(Server.Port(), "%00000-000");
    // The stranger's frame deciphers into a block that does not parse, and the server answers
    // msgErrParams.
    EXPECT_EQ(stranger.Msg(msgTest, sid, 0, 0, "x").Code, msgErrParams);
    // A payload with one block too many is refused rather than half read.
    Bytes frame = Client::Frame(c.Key(), msgTest, sid, Client::Block(0, 0, "x", std::nullopt));
    // Appends one zero block and adds 16 to the payload size. Byte 9 is the size's low byte, after
    // the 4-byte code, the 0x01 byte and the 4-byte session. For "x" the size goes from 20 to 36,
    // so no carry reaches byte 10.
    frame.insert(frame.end(), 16, 0);
    frame[9] += 16;
    EXPECT_EQ(c.Send(frame).Code, msgErrParams);
    // A code the server does not know gets msgUnknown.
    EXPECT_EQ(c.Msg(0x1234, sid, 0, 0).Code, msgUnknown);
    // The server's own pass phrase can be changed; a client with the old one then fails.
    Server.SetKey("%11111-222");
    EXPECT_EQ(c.Msg(msgTest, sid, 0, 0, "x").Code, msgErrParams);
    // A client built with the new phrase reads the echo again, and the session id from before is
    // still accepted.
    EXPECT_EQ(Client(Server.Port(), "%11111-222").Msg(msgTest, sid, 0, 0, "x").Texts.at(0), "Echo: x");
}

// The state without the network: a signed-in session's requests, answered with their first text.
class StateSession {
public:
    explicit StateSession(const char* AFixture) {
        std::string error;
        // EXPECT rather than ASSERT, so a failed load is reported and the sign-in is still tried.
        EXPECT_TRUE(State.Load(Json::parse(AFixture), error)) << error;
        SignIn();
    }
    void SignIn() {
        // Sent with whatever FSession holds, which is 0 before any sign-in.
        const Json logon = Json::parse(Do(msgClient, 0, 0x1000, R"({"SV":"7.0","C":"h","L":"ann","D":"LAB"})"));
        FSession = logon.value("I", 0u);
        EXPECT_NE(FSession, 0u);
    }
    // The reply's first text; "" for a failure or no text.
    std::string Do(uint32_t ACode, uint32_t AId, uint32_t AFlags, const std::string& AText = "") {
        Request q;
        q.Code = ACode;
        q.Session = FSession;
        q.Id = AId;
        q.Flags = AFlags;
        q.Text1 = AText;
        // Handle is called directly with the wire keys, so no socket or framing is involved.
        const Reply r = State.Handle(q, FKeys);
        std::string text;
        BlockReader in(r.Payload);
        // Only an msgOk reply with a readable first text yields that text; anything else comes
        // back as "".
        return r.Code == msgOk && in.ReadText(text) ? text : std::string();
    }

    // Public so a case can change the state directly between requests.
    FakeState State;

private:
    WireKeys FKeys{DefaultKeyPhrase};
    uint32_t FSession = 0;
};

// Box 10 holds A, B, the erased C, D and folder E with Inner; folder 20 holds X and Y. Listings
// leave C out, so Box lists A, B, D and E.
const char* SiblingsFixture = R"({
  "users": [{"login": "ann", "password": "pw", "domain": "LAB", "logon": 0}],
  "root": {"Na": "lab", "children": [
    {"I": 10, "Na": "Box", "F": 16, "children": [
      {"I": 11, "Na": "A"}, {"I": 12, "Na": "B"}, {"I": 13, "Na": "C", "erased": true}, {"I": 14, "Na": "D"},
      {"I": 15, "Na": "E", "F": 16, "children": [{"I": 16, "Na": "Inner"}]}
    ]},
    {"I": 20, "Na": "Other", "F": 16, "children": [{"I": 21, "Na": "X"}, {"I": 22, "Na": "Y"}]}
  ]}
})";

// Every record's own reply is byte for byte its item in its folder's listing, which links each item to the live
// items beside it; returns the names the folder with id ABox lists.
std::vector<std::string> CheckAgainstListings(StateSession& AS, uint32_t ABox) {
    // Walks every folder from the root with 0x78000 and compares each listed item with the dump of
    // its own msgRecGet reply.
    std::vector<std::string> box;
    // A std::function, so the lambda can call itself for subfolders.
    std::function<void(uint32_t)> folder = [&](uint32_t AId) {
        const std::string listing = AS.Do(msgRecsGet, AId, 0x78000);
        EXPECT_FALSE(listing.empty()) << "folder " << AId;
        // An empty listing is parsed as an empty array, so the walk goes on after the failure is
        // recorded.
        for (const Json& item : Json::parse(listing.empty() ? "[]" : listing)) {
            const uint32_t id = item["I"];
            EXPECT_EQ(AS.Do(msgRecGet, id, 0x20000), item.dump()) << "record " << id << " in folder " << AId;
            // Only the names in folder ABox are collected, in listing order.
            if (AId == ABox) box.push_back(item["Na"]);
            if (item["F"].get<uint32_t>() & recFolder) folder(id);
        }
    };
    folder(0);
    return box;
}

// The server answers a record from an index of its folder's live children: every change among siblings, through
// a request or straight on the state, has to show in the next reply.
TEST(FakeStateSiblings, RecordRepliesCarryTheLinksOfTheirListingAfterEachChange) {
    // Each case names a change and what Box lists after it.
    const struct {
        const char* What;
        std::function<void(StateSession&)> Change;
        std::vector<std::string> Box; // what folder 10 lists afterwards
    } cases[] = {
        {"create", [](StateSession& s) { s.Do(msgRec, 0, 0x1000, R"({"Na":"F","O":10})"); }, {"A", "B", "D", "E", "F"}},
        {"move out", [](StateSession& s) { s.Do(msgRec, 12, 2, R"({"I":20})"); }, {"A", "D", "E"}},
        {"move in", [](StateSession& s) { s.Do(msgRec, 21, 2, R"({"I":10})"); }, {"A", "B", "D", "E", "X"}},
        {"copy in", [](StateSession& s) { s.Do(msgRec, 22, 1, R"({"I":10})"); }, {"A", "B", "D", "E", "Y"}},
        {"delete", [](StateSession& s) { s.Do(msgRec, 12, 0x8000); }, {"A", "B", "D", "E"}},
        {"erase",
         [](StateSession& s) {
             // Erasing takes a delete with 0x8000 first, then flags 16.
             s.Do(msgRec, 12, 0x8000);
             s.Do(msgRec, 12, 16);
         },
         {"A", "D", "E"}},
        {"restore an erased record", [](StateSession& s) { s.Do(msgRec, 13, 64); }, {"A", "B", "C", "D", "E"}},
        {"restore the erased items of a folder",
         [](StateSession& s) { s.Do(msgRec, 10, 64); },
         {"A", "B", "C", "D", "E"}},
        {"restore a record of an erased folder into the restore folder",
         [](StateSession& s) {
             // Folder E is deleted and erased, so restoring Inner with 64 puts it in the restore
             // folder, not in E or Box. Box is left with A, B and D.
             s.Do(msgRec, 15, 0x8000);
             s.Do(msgRec, 15, 16);
             s.Do(msgRec, 16, 64);
         },
         {"A", "B", "D"}},
        {"reorder on the state",
         [](StateSession& s) {
             // Changes the children vector straight on the state, with no request. Reversing A, B,
             // C, D, E gives E, D, C, B, A, which is listed as E, D, B, A because C stays erased.
             auto& children = s.State.Find(10)->Children;
             std::reverse(children.begin(), children.end());
         },
         {"E", "D", "B", "A"}},
        {"erase on the state", [](StateSession& s) { s.State.Find(14)->Erased = true; }, {"A", "B", "E"}},
        {"load another tree",
         [](StateSession& s) {
             std::string error;
             Json tree = Json::parse(SiblingsFixture);
             // Swaps A and D in the fixture before loading it again, so Box lists D, B, A, E.
             std::swap(tree["root"]["children"][0]["children"][0], tree["root"]["children"][0]["children"][3]);
             EXPECT_TRUE(s.State.Load(tree, error)) << error;
             s.SignIn(); // the load ended the session
         },
         {"D", "B", "A", "E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh session for each case, so no change carries into the next.
        StateSession s(SiblingsFixture);
        // The unchanged tree must pass first, so a failure after the change is due to the change.
        ASSERT_EQ(CheckAgainstListings(s, 10), (std::vector<std::string>{"A", "B", "D", "E"}));
        c.Change(s);
        EXPECT_EQ(CheckAgainstListings(s, 10), c.Box);
    }
}

TEST(FakeServerDemo, DemoDataHasWhatTheDemoShows) {
    FakeServer server;
    std::string error;
    // Loads demo.json from the directory given by KVN_FAKESERVER_DIR.
    ASSERT_TRUE(server.LoadFixtureFile(std::string(KVN_FAKESERVER_DIR) + "/demo.json", &error)) << error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const Client c(server.Port());
    EXPECT_EQ(c.PassCheck("demo", "demo", "DEMO").Code, msgOk);
    const uint32_t sid = c.Logon("demo", "DEMO");
    ASSERT_NE(sid, 0u);

    // The expiry check finds the record that expires within a week (and the one already expired).
    const Answer exp = c.Msg(msgSearch, sid, 0, 1, R"({"Days":7})");
    std::vector<std::string> expiring;
    for (const auto& r : nlohmann::json::parse(exp.Texts.at(0)))
        expiring.push_back(r["Ph"].get<std::string>() + r["Na"].get<std::string>());
    EXPECT_EQ(expiring, (std::vector<std::string>{"\\Web\\Shopping\\Online Store", "\\Servers\\VPN"}));

    // Snapshot gives the whole state as JSON, which is walked here without the network.
    const Json snap = server.Snapshot();
    int records = 0, starred = 0, deleted = 0, ssh = 0, files = 0, history = 0;
    // Counts only records that are not folders; folders are only descended into through their
    // children.
    std::function<void(const Json&)> walk = [&](const Json& r) {
        const uint32_t f = r.value("F", 0u);
        if (!(f & recFolder)) {
            ++records;
            starred += (f & recStar) != 0;
            deleted += (f & recDeleted) != 0;
            // A record counts toward ssh when its Ss is not empty.
            ssh += !r.value("Ss", std::string()).empty();
            files += r.contains("files");
            history += r.contains("history");
        }
        for (const auto& ch : r.value("children", Json::array()))
            walk(ch);
    };
    walk(snap["root"]);
    // Ranges rather than exact counts, so the demo data can change within them.
    EXPECT_GE(records, 10);
    EXPECT_LE(records, 20);
    EXPECT_GE(starred, 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_GE(ssh, 1);
    EXPECT_GE(files, 1);
    EXPECT_GE(history, 1);

    // The demo user may do everything; the reader only looks, and not into Finance.
    const uint32_t reader = c.Logon("reader", "DEMO");
    // Returns the Sc field of a record as the given session sees it.
    const auto rights = [&](uint32_t s, uint32_t id) {
        return nlohmann::json::parse(c.Msg(msgRecGet, s, id, 0x20000).Texts.at(0))["Sc"].get<uint32_t>();
    };
    EXPECT_EQ(rights(sid, 31), FullRights);
    EXPECT_EQ(rights(reader, 12), secRead | secNavigation | secPasswords);
    EXPECT_EQ(rights(reader, 31), 0u);
}

} // namespace
