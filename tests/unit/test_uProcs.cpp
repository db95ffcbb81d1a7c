// Text and stream cipher, and the small shared procedures.
#include "core/uProcs.h"
#include "core/uUtils.Str.h"
#include "platform/CmdLine.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Byte i is seed + 7·i modulo 256, so seed 3 gives 3, 10, 17, and so on. Seeds 5 and 6 give two
// different keys for the wrong-key check.
TAESKey256 TestKey(uint8_t seed) {
    TAESKey256 k{};
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

// AESExpandKeyDec256 works in place, so dec is first copied from the finished encryption schedule;
// the order of these steps matters.
struct Keys {
    TAESExpandedKey256 enc{};
    TAESExpandedKey256 dec{};
    explicit Keys(const TAESKey256& raw) {
        AESExpandKeyEnc256(raw, enc);
        dec = enc;
        AESExpandKeyDec256(dec);
    }
};

// Reference: OpenSSL AES-256-ECB without padding over zero-filled plain bytes.
QByteArray ReferenceEcb(const TAESKey256& key, QByteArray plain) {
    // Zero-fills to a whole number of 16-byte blocks, so 7 bytes become 16 and 17 become 32.
    while (plain.size() % 16 != 0)
        plain.append('\0');
    QByteArray out(plain.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // Padding is off because the input is already block-aligned; without padding no final call is
    // needed to get more output.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Little-endian: 7 becomes 07 00 00 00, which is the "07000000" prefix checked below.
QByteArray Le32(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// What EncryptTextRaw must give, built without our own code: L in clear, then ECB of (N, UTF-8).
QString ExpectedCipherText(const TAESKey256& key, const QString& text) {
    // For "abc" the UTF-8 is 3 bytes and the count N adds 4, so L is 7 and one block follows: 8 +
    // 32 hex characters. "123456789012" fills exactly 16 bytes, and one more character needs a
    // second block.
    const QByteArray utf8 = text.toUtf8();
    const QByteArray plain = Le32(static_cast<uint32_t>(utf8.size())) + utf8;
    return QString::fromLatin1(
        (Le32(static_cast<uint32_t>(plain.size())) + ReferenceEcb(key, plain)).toHex().toUpper());
}

TMemoryStream StreamOf(const QByteArray& b) {
    return TMemoryStream(std::vector<uint8_t>(b.begin(), b.end()));
}

QByteArray BytesOf(TStream& s) {
    const auto v = s.Bytes();
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

} // namespace

TEST(TextCipher, RawKnownAnswers) {
    const TAESKey256 raw = TestKey(3);
    const Keys k(raw);
    // 3 bytes, 12 bytes (one full block with the count), 13 bytes (two blocks), non-ASCII, empty.
    for (const QString& text : {QStringLiteral("abc"), QStringLiteral("123456789012"), QStringLiteral("1234567890123"),
                                QStringLiteral("Pässwörd \u20AC\U0001F511"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        const QString hex = EncryptTextRaw(k.enc, text);
        EXPECT_EQ(hex, ExpectedCipherText(raw, text));
        EXPECT_EQ(DecryptTextRaw(k.dec, hex), text);
    }
    const QString abc = EncryptTextRaw(k.enc, QStringLiteral("abc"));
    EXPECT_EQ(abc.size(), 8 + 32);
    EXPECT_TRUE(abc.startsWith(QStringLiteral("07000000")));
    EXPECT_EQ(EncryptTextRaw(k.enc, QStringLiteral("123456789012")).size(), 8 + 32);
    EXPECT_EQ(EncryptTextRaw(k.enc, QStringLiteral("1234567890123")).size(), 8 + 64);
}

TEST(TextCipher, RoundTripWithFiller) {
    const Keys k(TestKey(11));
    // Even empty text gives 40 hex characters: 8 for the clear length and 32 for one block.
    EXPECT_EQ(EncryptText(k.enc, QString()).size(), 40);
    EXPECT_EQ(DecryptText(k.dec, EncryptText(k.enc, QString())), QString());
    const QString secret = QStringLiteral("s3cr\u00E9t with blanks & \"quotes\"");
    const QString c1 = EncryptText(k.enc, secret);
    const QString c2 = EncryptText(k.enc, secret);
    EXPECT_EQ(DecryptText(k.dec, c1), secret);
    // The random filler makes two encryptions of the same text differ.
    EXPECT_NE(c1, c2) << "the filler must differ between calls";
    // Filler characters are single-byte ASCII from the 66-character alphabet.
    const QString filler = RandomText(2000);
    EXPECT_EQ(filler.size(), 2000);
    QSet<QChar> seen;
    for (QChar c : filler) {
        EXPECT_LT(c.unicode(), 128);
        seen.insert(c);
    }
    // All 66 characters must show up in 2000 draws. The chance of any one being missed is about 66
    // × (65/66)^2000, roughly 4e-12.
    EXPECT_EQ(seen.size(), 66);
    EXPECT_TRUE(RandomText(0).isEmpty());
}

TEST(TextCipher, FailuresGiveEmptyText) {
    const Keys k(TestKey(5));
    const Keys other(TestKey(6));
    const QString c = EncryptText(k.enc, QStringLiteral("hello"));
    EXPECT_EQ(DecryptText(k.dec, QString()), QString());
    EXPECT_EQ(DecryptText(k.dec, QStringLiteral("not hexadecimal at all")), QString());
    // Removing two hex characters leaves part of a block.
    EXPECT_EQ(DecryptText(k.dec, c.left(c.size() - 2)), QString()); // a block cut short
    // With the wrong key the result only has to differ from the text; it may be empty or garbage.
    EXPECT_NE(DecryptText(other.dec, c), QStringLiteral("hello"));
    // A clear length larger than the blocks: refused, not padded with undefined bytes.
    QString bigger = c;
    // FF000000 read little-endian is 255, more than the blocks hold.
    bigger.replace(0, 8, QStringLiteral("FF000000"));
    EXPECT_EQ(DecryptText(k.dec, bigger), QString());
}

TEST(StreamCipher, SizedRoundTripAndLengthRules) {
    const Keys k(TestKey(9));
    for (int len : {0, 1, 15, 16, 17, 100}) {
        SCOPED_TRACE(len);
        QByteArray plain(len, '\0');
        for (int i = 0; i < len; ++i)
            plain[i] = static_cast<char>(i * 13 + 1);
        TMemoryStream src = StreamOf(plain);
        // The position is moved to the middle to show that encryption reads the whole source
        // anyway.
        src.SetPosition(len / 2); // the whole source is taken whatever its position
        TMemoryStream cipher;
        ASSERT_TRUE(EncryptStreamSized(k.enc, src, cipher));
        // Both results are left at position 0, ready to be read.
        EXPECT_EQ(cipher.Position(), 0);
        // 4 bytes for L plus whole blocks: length 17 gives 4 + 32 = 36, and length 0 gives just 4.
        EXPECT_EQ(cipher.Size(), 4 + 16 * ((len + 15) / 16));
        TMemoryStream out;
        ASSERT_TRUE(DecryptStreamSized(k.dec, cipher, out));
        EXPECT_EQ(out.Position(), 0);
        EXPECT_EQ(BytesOf(out), plain);
    }
}

TEST(StreamCipher, DecryptRejectsLengthsThatDoNotFitTheBlocks) {
    const Keys k(TestKey(1));
    TMemoryStream src = StreamOf(QByteArray(20, 'x'));
    TMemoryStream cipher;
    ASSERT_TRUE(EncryptStreamSized(k.enc, src, cipher)); // L = 20, two blocks
    const QByteArray blocks = BytesOf(cipher).mid(4);
    struct Case {
        uint32_t len;
        QByteArray body;
        bool ok;
        int outSize;
    } cases[] = {
        {20, blocks, true, 20},     {17, blocks, true, 17},      {32, blocks, true, 32},
        {16, blocks, false, 0},     {33, blocks, false, 0},      {0, blocks, false, 0},
        {0, QByteArray(), true, 0}, {5, QByteArray(), false, 0}, {20, blocks.left(31), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        TMemoryStream in = StreamOf(Le32(c.len) + c.body);
        TMemoryStream out;
        EXPECT_EQ(DecryptStreamSized(k.dec, in, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.Size(), c.outSize);
        }
    }
    // A header shorter than four bytes fails.
    TMemoryStream shortHeader = StreamOf(QByteArray(3, '\0'));
    TMemoryStream out;
    EXPECT_FALSE(DecryptStreamSized(k.dec, shortHeader, out));
}

TEST(StrHelpers, HexAndLengthPrefixedStrings) {
    struct HexCase {
        const char* hex;
        QByteArray bytes;
    } hexCases[] = {
        {"0A1G23", QByteArray("\x0A", 1)},         {"0a0", QByteArray("\x0A", 1)}, {"", QByteArray()},
        {"ff00Ab", QByteArray("\xFF\x00\xAB", 3)}, {"zz", QByteArray()},
    };
    for (const HexCase& c : hexCases) {
        SCOPED_TRACE(c.hex);
        // Filled with 10 bytes and positioned at 7; afterwards only the decoded bytes may remain.
        TMemoryStream s = StreamOf(QByteArray(10, '\x55')); // older, longer content must not survive
        s.SetPosition(7);
        EXPECT_TRUE(HexToStream(QString::fromLatin1(c.hex), s));
        EXPECT_EQ(BytesOf(s), c.bytes);
    }

    TMemoryStream s = StreamOf(QByteArray("\x01\xAB\xFF", 3));
    s.SetPosition(2);
    // The whole stream is written as hex whatever its position, and the position is restored
    // afterwards.
    EXPECT_EQ(StreamToHex(s), QStringLiteral("01ABFF"));
    EXPECT_EQ(s.Position(), 2);
    TMemoryStream empty;
    EXPECT_EQ(StreamToHex(empty), QString());

    // A count that the stream can't satisfy gives the empty text, without reserving the count.
    TMemoryStream shortStr = StreamOf(Le32(10) + QByteArray("abcd"));
    EXPECT_EQ(StreamToStr(shortStr), QString());
    TMemoryStream huge = StreamOf(Le32(0xFFFFFFF0u) + QByteArray("abcd"));
    EXPECT_EQ(StreamToStr(huge), QString());
    TMemoryStream three = StreamOf(QByteArray(3, '\0'));
    EXPECT_EQ(StreamToStr(three), QString());

    TMemoryStream two;
    ASSERT_TRUE(StrToStream(QStringLiteral("one"), two));
    ASSERT_TRUE(StrToStream(QStringLiteral("\u00FCber"), two));
    // "über" is 5 UTF-8 bytes because ü takes two, so the total is 4 + 3 + 4 + 5 = 16.
    EXPECT_EQ(two.Size(), 4 + 3 + 4 + 5);
    two.SetPosition(0);
    EXPECT_EQ(StreamToStr(two), QStringLiteral("one"));
    EXPECT_EQ(StreamToStr(two), QStringLiteral("\u00FCber"));
    // Each read consumes one count-prefixed entry, so two reads end exactly at the end of the
    // stream.
    EXPECT_EQ(two.Position(), two.Size());
}

TEST(StrHelpers, FormatThousands) {
    // Groups of three digits separated by a blank, up to the largest uint32_t.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1 000"}, {1234567, "1 234 567"}, {4294967295u, "4 294 967 295"}};
    for (const auto& [v, s] : cases)
        EXPECT_EQ(FormatThousands(v), QString::fromLatin1(s));
}

TEST(StrHelpers, FileHasUtf8Bom) {
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& b) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::WriteOnly);
        f.write(b);
        return f.fileName();
    };
    // A file holding only the three BOM bytes counts; two bytes or a missing file do not.
    EXPECT_TRUE(FileHasUtf8Bom(write("bom", QByteArray("\xEF\xBB\xBFx", 4))));
    EXPECT_TRUE(FileHasUtf8Bom(write("bomonly", QByteArray("\xEF\xBB\xBF", 3))));
    EXPECT_FALSE(FileHasUtf8Bom(write("plain", "[S]\nK=V")));
    EXPECT_FALSE(FileHasUtf8Bom(write("short", QByteArray("\xEF\xBB", 2))));
    EXPECT_FALSE(FileHasUtf8Bom(dir.filePath(QStringLiteral("missing"))));
}

TEST(SmallProcs, AppendStringsToFileWritesBomOnlyOnce) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("out.txt"));
    const QStringList first{QStringLiteral("a"), QStringLiteral("\u00E9")};
    const QStringList second{QStringLiteral("b")};
    // Although the file already exists empty, the BOM is written once, by the first append, and
    // each string is followed by "\n".
    EXPECT_TRUE(AppendStringsToFile(name, nullptr)); // creates the empty file
    EXPECT_TRUE(QFile::exists(name));
    EXPECT_TRUE(AppendStringsToFile(name, &first));
    EXPECT_TRUE(AppendStringsToFile(name, &second));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF"
                                      "a\n\xC3\xA9\nb\n"));
    // A missing folder throws EStreamError instead of returning false.
    EXPECT_THROW(AppendStringsToFile(dir.filePath(QStringLiteral("no/such/folder.txt")), &first), EStreamError);
}

TEST(SmallProcs, UnixTimeAndSameTime) {
    // Day 25569 is 1 January 1970 in this day-count format, so 25569.5 is 43200 seconds.
    EXPECT_EQ(DateTimeToUnixTime(25569.5), 43200);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(86400), 25570.0);
    EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(1700000000)), 1700000000);
    // Conversion rounds to the nearest second: 0.4 s gives 0 and 0.6 s gives 1.
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 0.4 / 86400.0), 0);
    EXPECT_EQ(DateTimeToUnixTime(25569.0 + 0.6 / 86400.0), 1);
    EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(-86400)), -86400); // before 1970

    // One millisecond as a fraction of a day.
    const double ms = 1.0 / 86400000.0;
    const double base = 45000.25;
    struct Case {
        TResolution r;
        double a, b;
        // Apart from Exact, values are the same when they fall in the same calendar second,
        // minute, hour or day, not when they are close. 45000.99 and 45000.01 are the same day,
        // while 44999.99 and 45000.5 are not, even though only 0.51 apart.
        bool same;
    } cases[] = {
        {TResolution::Exact, base, base + 0.4 * ms, true},    {TResolution::Exact, base, base + 1.0 * ms, false},
        {TResolution::Sec, base, base + 999 * ms, true},      {TResolution::Sec, base, base + 1000 * ms, false},
        {TResolution::Min, base, base + 59999 * ms, true},    {TResolution::Min, base + 60000 * ms, base, false},
        {TResolution::Hour, base, base + 3599999 * ms, true}, {TResolution::Hour, base, base + 1.0 / 24, false},
        {TResolution::Day, 45000.99, 45000.01, true},         {TResolution::Day, 45001.0, 45000.99, false},
        {TResolution::Day, 44999.99, 45000.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.r));
        EXPECT_EQ(IsSameTime(c.r, c.a, c.b), c.same) << c.a << " " << c.b;
    }
}

TEST(SmallProcs, ParamValueAndSplitText) {
    // ParamValue removes one leading '/' and lowers the case, so "//Reset" gives "/reset" and
    // "-RESET" keeps its dash. An index past the end gives the empty text.
    SetCommandLine(QStringList{QStringLiteral("/opt/kvn/KVNClient"), QStringLiteral("/Export"),
                               QStringLiteral("//Reset"), QStringLiteral("-RESET")});
    EXPECT_EQ(ParamValue(1), QStringLiteral("export"));
    EXPECT_EQ(ParamValue(2), QStringLiteral("/reset"));
    EXPECT_EQ(ParamValue(3), QStringLiteral("-reset"));
    EXPECT_EQ(ParamValue(4), QString());
    // Restores a command line with no switches for the tests that follow.
    SetCommandLine(QStringList{QStringLiteral("prog")});

    // A trailing separator adds no empty last element, an empty inner field is kept, and the
    // separator may be several characters long.
    EXPECT_EQ(SplitText(QString(), QStringLiteral(";")), QStringList());
    EXPECT_EQ(SplitText(QStringLiteral("a;b"), QStringLiteral(";")), (QStringList{"a", "b"}));
    EXPECT_EQ(SplitText(QStringLiteral("a;b;"), QStringLiteral(";")), (QStringList{"a", "b"}));
    EXPECT_EQ(SplitText(QStringLiteral("a;;b"), QStringLiteral(";")), (QStringList{"a", "", "b"}));
    EXPECT_EQ(SplitText(QStringLiteral("a\r\nb\r\n"), QStringLiteral("\r\n")), (QStringList{"a", "b"}));
}

TEST(ProgramGlobals, VersionRecord) {
    // Trailing zero fields are left out of the full form, and a non-number reads as 0. 300 is cut
    // to 300 - 256 = 44, and the short form is major.minor.
    struct Case {
        const char* in;
        const char* full;
        const char* shortForm;
    } cases[] = {
        {"7.0.0.62", "7.0.0.62", "7.0"}, {"7.1", "7.1", "7.1"},     {"7.1.3", "7.1.3", "7.1"},
        {"7.1.0.5", "7.1.0.5", "7.1"},   {"7.1.0.0", "7.1", "7.1"}, {"x.2", "0.2", "0.2"},
        {"300.1", "44.1", "44.1"}, // cut to the field's width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TPrgVer v;
        v.FromStr(QString::fromLatin1(c.in));
        EXPECT_EQ(v.ToStr(), QString::fromLatin1(c.full));
        EXPECT_EQ(v.ToStrShort(), QString::fromLatin1(c.shortForm));
    }
    TPrgVer keep;
    keep.FromStr(QStringLiteral("1.2.3.4"));
    // Only the fields present in the text are overwritten, so "9" changes the major number alone.
    keep.FromStr(QStringLiteral("9"));
    EXPECT_EQ(keep.ToStr(), QStringLiteral("9.2.3.4")); // fields without a part keep their values
    EXPECT_EQ(BoolStr[false], QStringLiteral("False"));
    EXPECT_EQ(BoolStr[true], QStringLiteral("True"));
    EXPECT_EQ(PrgSetIni, QStringLiteral("Settings.ini"));
    EXPECT_EQ(PrgOptIni, QStringLiteral("Options.ini"));
}
