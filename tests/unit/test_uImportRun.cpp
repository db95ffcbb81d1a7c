// The import's reading steps: header detection, line splitting, cell decoding, the options a file sets (and clears),
// dates, and the deciphering of exchange-file passwords.
#include "TestSupport.h"

#include "dialogs/uExchange.h"
#include "dialogs/uImportRun.h"
#include "model/uMsg.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

struct THeaderCase {
    const char* Line;
    bool Header;
};

// The accepted lines have ten space-separated parts counting the tag, the tag is matched without
// regard to case, and the quoted parts need not hold an ISO date, so any change to the part count
// or the quoting rule shows up in this table.
TEST(ImportRead, HeaderDetection) {
    const THeaderCase cases[] = {
        {R"(KVNCSV: "2025-01-31" "14:05:09" "-" "yyyy-MM-dd" ":" "hh:mm:ss" 00000402 00000022 0102)", true},
        {R"(kvncsv: "2025-01-31" "14:05:09" "-" "yyyy-MM-dd" ":" "hh:mm:ss" 00000402 00000022 0102)", true},
        {R"(KvnCsv: "31 01 2025" "2 pm" "." "d m y" "." "h n" 00000402 22 01)", true},
        {R"(KVNCSV: "" "14:05:09" "-" "yyyy-MM-dd" ":" "hh:mm:ss" 00000402 00000022 0102)", false},    // empty part
        {R"(KVNCSV: "14:05:09" "-" "yyyy-MM-dd" ":" "hh:mm:ss" 00000402 00000022 0102)", false},       // 9 parts
        {R"(KVNCSV: "a" "14:05:09" "-" "yyyy-MM-dd" ":" "hh:mm:ss" 00000402 00000022 0102 x)", false}, // 11
        {R"(KVNCSV "a" "14:05:09" "-" "yyyy-MM-dd" ":" "hh:mm:ss" 00000402 00000022 0102)", false},    // no colon
        {"Name,Login,Password", false},
        {"", false},
    };
    // Streaming the line into the failure message names the case that broke, since the table
    // itself has no names.
    for (const auto& c : cases)
        EXPECT_EQ(IsKVNCSVHeader(QString::fromUtf8(c.Line)), c.Header) << c.Line;
}

TEST(ImportRead, SplitCSVLine) {
    const QChar comma(QLatin1Char(',')), dq(QLatin1Char('"'));
    // An empty line gives no cells at all rather than one empty cell, while a trailing separator
    // does add a final empty cell, so "a,,b," splits into four cells.
    EXPECT_TRUE(SplitCSVLine(QString(), comma, dq).isEmpty());
    EXPECT_EQ(SplitCSVLine(QStringLiteral("a,,b,"), comma, dq), (QStringList{"a", "", "b", ""}));
    // A doubled qualifier inside quotes is one qualifier; a qualifier anywhere starts quoting.
    EXPECT_EQ(SplitCSVLine(QStringLiteral("\"a\"\"b\",x"), comma, dq), (QStringList{"a\"b", "x"}));
    // The qualifiers open and close in the middle of a cell and are dropped, so the comma between
    // them is text and "ab\"c,d\"e" comes back as the single cell "abc,de".
    EXPECT_EQ(SplitCSVLine(QStringLiteral("ab\"c,d\"e"), comma, dq), QStringList{"abc,de"});
    // No qualifier: quotes are text.
    EXPECT_EQ(SplitCSVLine(QStringLiteral("\"a,b\""), comma, QChar()), (QStringList{"\"a", "b\""}));
    // 600 cells: 500 and an empty 501st.
    QStringList many;
    // Joining 600 numbered cells gives a line well past the split's cell limit.
    for (int i = 1; i <= 600; ++i)
        many << QString::number(i);
    const QStringList cells = SplitCSVLine(many.join(comma), comma, dq);
    // An over-long line yields 501 entries: cells 1 to 500 unchanged, then one empty entry
    // standing for the 100 cells that were dropped.
    ASSERT_EQ(cells.size(), 501);
    EXPECT_EQ(cells[0], QStringLiteral("1"));
    EXPECT_EQ(cells[499], QStringLiteral("500"));
    EXPECT_EQ(cells[500], QString());
    // Exactly 500 cells stay 500.
    EXPECT_EQ(SplitCSVLine(many.mid(0, 500).join(comma), comma, dq).size(), 500);
}

// The optional fourth argument reports whether a qualifier was still open when the line ended.
TEST(ImportRead, SplitCSVLineSeesAnUnclosedQualifier) {
    const QChar comma(QLatin1Char(',')), dq(QLatin1Char('"'));
    struct TCase {
        QString Line;
        bool Open;
    };
    QStringList many;
    for (int i = 1; i <= 600; ++i)
        many << QString::number(i);
    // Tracing "a,\"b\"\"": the quote opens, b is text, and the doubled quote is a literal quote,
    // so quoting is still open. One more quote in the next case closes it.
    const TCase cases[] = {
        {QStringLiteral("a,\"b,c\",d"), false},
        {QStringLiteral("a,\"rest of the line"), true},
        {QStringLiteral("a,\"b\"\""), true}, // a doubled qualifier inside quotes is text
        {QStringLiteral("a,\"b\"\"\""), false},
        {QStringLiteral("x\"y"), true},                       // quoting starts anywhere in a cell
        {many.join(comma) + QStringLiteral(",\"open"), true}, // past the 500th cell too
        {QString(), false},
    };
    for (const auto& c : cases) {
        // The flag starts at the opposite of the expected value, which proves the call writes it
        // in every case rather than leaving it untouched.
        bool open = !c.Open;
        SplitCSVLine(c.Line, comma, dq, &open);
        EXPECT_EQ(open, c.Open) << c.Line.left(40).toStdString();
    }
    // With a null qualifier, quote characters are plain text, so the flag is cleared even though
    // the quote here is unbalanced.
    bool open = true;
    SplitCSVLine(QStringLiteral("a,\"b"), comma, QChar(), &open);
    EXPECT_FALSE(open) << "no qualifier, no quoting";
}

TEST(ImportRead, DecodeFieldByVersion) {
    const QString v1 = QStringLiteral("Pa#44word#13next#92x#4");
    // In version 1, "#44" becomes a comma, "#13" a CR LF pair and "#92" a backslash. The trailing
    // "#4" is not one of these codes and stays as written.
    EXPECT_EQ(DecodeField(v1, 1, false), QStringLiteral("Pa,word\r\nnext\\x#4"));
    // Only a version-1 exchange file uses that notation: elsewhere the text stays literal.
    EXPECT_EQ(DecodeField(v1, 2, false), v1);
    EXPECT_EQ(DecodeField(v1, 0, false), v1);
    // Version 2: line breaks in every cell, backslashes in names only; doubled qualifiers were reduced by the split.
    EXPECT_EQ(DecodeField(QStringLiteral("a$%^#13b$%^#92c\"\"d"), 2, false), QStringLiteral("a\r\nb$%^#92c\"\"d"));
    // With the third argument true, the "$%^#92" code also becomes a backslash, while the unknown
    // "$%^#1" is kept.
    EXPECT_EQ(DecodeField(QStringLiteral("a$%^#92b$%^#1"), 2, true), QStringLiteral("a\\b$%^#1"));
    EXPECT_EQ(DecodeField(QStringLiteral("$%^#13"), 0, false), QStringLiteral("$%^#13"));
}

TEST(ImportRead, ExchangeHeaderSetsEveryOption) {
    // The options start from Defaults here. The second and third reads below reuse this same
    // object, which shows what each read overwrites and what it keeps.
    TExchangeOptions o = TExchangeOptions::Defaults();
    const QStringList lines{
        QStringLiteral(R"(KVNCSV: "2025.01.31" "14:05:09" "." "dd.MM.yyyy" "-" "hh-mm" #;000402 00000030 030201)"),
        QStringLiteral("x")};
    ASSERT_TRUE(ReadCSVOptions(lines, o));
    EXPECT_EQ(o.FileType, 1);
    EXPECT_EQ(o.TimeKey, QStringLiteral("14:05:09"));
    EXPECT_EQ(o.DateSep, QStringLiteral("."));
    EXPECT_EQ(o.DateFormat, QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(o.TimeSep, QStringLiteral("-"));
    EXPECT_EQ(o.TimeFormat, QStringLiteral("hh-mm"));
    // A separator field starting with "#" names its character directly: SepIndex becomes -1 and
    // SepText holds the character, which Separator() then returns.
    EXPECT_EQ(o.SepIndex, -1);
    EXPECT_EQ(o.SepText, QStringLiteral(";"));
    EXPECT_EQ(o.Separator(), QLatin1Char(';'));
    EXPECT_EQ(o.QualIndex, 4);
    EXPECT_EQ(o.StartLine, 2);
    EXPECT_TRUE(o.RestoreTree);
    EXPECT_TRUE(o.EncodingV2);
    EXPECT_TRUE(o.Decrypt);
    EXPECT_TRUE(o.HistInFile);
    EXPECT_FALSE(o.SystemDateTime);
    // The last field is read in two-digit pairs, 03 02 01, filling the map in order. The entry for
    // ecUrl is 0 because no pair reaches it.
    EXPECT_EQ(o.Indexes[ecName], 3);
    EXPECT_EQ(o.Indexes[ecLogin], 2);
    EXPECT_EQ(o.Indexes[ecPassword], 1);
    EXPECT_EQ(o.Indexes[ecUrl], 0);

    // Qualifier entry 6 is the brace, as the export writes it; bad codes fall back; flags without bits untick.
    ASSERT_TRUE(ReadCSVOptions({QStringLiteral(R"(KVNCSV: "d" "t" "/" "f" ":" "g" xx00060x 00000002 01)")}, o));
    EXPECT_EQ(o.SepIndex, 0);
    EXPECT_EQ(o.Qualifier(), QLatin1Char('{'));
    EXPECT_EQ(o.StartLine, 0);
    EXPECT_TRUE(o.RestoreTree);
    EXPECT_FALSE(o.Decrypt) << "a second file must not keep the first one's flags";
    EXPECT_FALSE(o.EncodingV2);
    EXPECT_FALSE(o.HistInFile);
    // The single pair "01" sets ecName to 1, and ecPassword falls from 1 to 0, so columns without
    // a pair are cleared rather than kept from the earlier file.
    EXPECT_EQ(o.Indexes[ecName], 1);
    EXPECT_EQ(o.Indexes[ecPassword], 0);

    // A generic file then clears all of it but the column map, which is the user's to set: the locale's dates.
    o.Decrypt = true;
    // The column map is copied here so it can be compared after the generic read, which must leave
    // it as it was.
    const TExchangeIndexes map = o.Indexes;
    // A line without the tag returns false and resets the options to generic ones: file type 0,
    // flags off, no time key, and dates in the locale's short format with SystemDateTime set.
    EXPECT_FALSE(ReadCSVOptions({QStringLiteral("Name,Password")}, o));
    EXPECT_EQ(o.FileType, 0);
    EXPECT_FALSE(o.Decrypt);
    EXPECT_FALSE(o.RestoreTree);
    EXPECT_TRUE(o.TimeKey.isEmpty());
    EXPECT_TRUE(o.SystemDateTime);
    EXPECT_EQ(o.DateFormat, o.Locale.ShortDateFormat);
    EXPECT_EQ(o.Indexes, map);
}

// Setting FileType to 2 before the call selects a preset. Under it, the tab-separated title line
// is accepted, and the leftover Decrypt flag is cleared as well.
TEST(ImportRead, PasswordSafePreset) {
    TExchangeOptions o = TExchangeOptions::Defaults();
    o.Decrypt = true;
    o.FileType = 2;
    ASSERT_TRUE(ReadCSVOptions({QStringLiteral("Group/Title\tUsername")}, o));
    EXPECT_EQ(o.FileType, 2);
    EXPECT_EQ(o.Separator(), QLatin1Char('\t'));
    EXPECT_TRUE(o.Qualifier().isNull());
    EXPECT_EQ(o.StartLine, 1);
    EXPECT_TRUE(o.RestoreTree);
    EXPECT_FALSE(o.Decrypt);
    EXPECT_EQ(o.DateFormat, QStringLiteral("yyyy/MM/dd"));
    // The whole column map the preset installs, checked entry by entry. The streamed index names
    // the entry that differs.
    const int expected[ExchangeColumnCount] = {1, 2, 3, 4, 22, 18, 0, 0, 0, 15, 0, 0, 0, 14, 6, 7, 9, 0, 0};
    for (int j = 0; j < ExchangeColumnCount; ++j)
        EXPECT_EQ(o.Indexes[j], expected[j]) << j;
}

TEST(ImportRead, ColumnIndexes) {
    TExchangeIndexes idx{};
    // Pairs are read two characters at a time: "01" gives 1 and "02" gives 2, while "x3" is no
    // number and leaves 0. The return is still 3, so it counts pairs read whether or not they
    // parsed.
    EXPECT_EQ(ParseColumnIndexes(QStringLiteral("0102x3"), idx), 3);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 0);
    QString long20;
    // This builds 21 pairs, "01" to "21", which is 42 characters, despite the variable's name.
    for (int i = 1; i <= 21; ++i)
        long20 += QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    // All 21 pairs are counted, and idx[18] receives the 19th pair's value.
    EXPECT_EQ(ParseColumnIndexes(long20, idx), 21);
    EXPECT_EQ(idx[18], 19);
}

TEST(ImportRead, ConvertDateTime) {
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.DateSeparator = QLatin1Char('/');
    fs.ShortDateFormat = QStringLiteral("yyyy/MM/dd");
    fs.ShortTimeFormat = QStringLiteral("hh:mm:ss");
    TDateTime v = 5;
    // Empty text counts as success and leaves the previous value, 5, in place.
    EXPECT_TRUE(ConvertDateTime(QString(), fs, v));
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(ConvertDateTime(QStringLiteral("2024/03/05 12:30:45"), fs, v));
    EXPECT_EQ(v, EncodeDateTime(2024, 3, 5, 12, 30, 45, 0));
    // A date without a time part parses to midnight of that day.
    EXPECT_TRUE(ConvertDateTime(QStringLiteral("2024/03/06"), fs, v));
    EXPECT_EQ(v, EncodeDate(2024, 3, 6));
    // Text that does not parse returns false and keeps the value from the last successful call.
    EXPECT_FALSE(ConvertDateTime(QStringLiteral("yesterday"), fs, v));
    EXPECT_EQ(v, EncodeDate(2024, 3, 6));
}

// Derives both AES-256 key schedules from the key's UTF-8 bytes and enciphers with
// AESEncryptShortStr. The resulting bytes map one to one into a QString through Latin-1, which is
// the form DecipherPassword is given.
QString Encipher(const QByteArray& APlain, const QString& AKey) {
    TAESExpandedKey256 ex{}, dex{};
    InitAESKeys(AKey.toUtf8(), ex, dex);
    QByteArray bytes = APlain;
    AESEncryptShortStr(ex, bytes);
    return QString::fromLatin1(bytes);
}

TEST(ImportRead, DecipherPassword) {
    const QString key = QStringLiteral("14:05:09");
    // The plaintexts cover less than one 16-byte AES block, exactly one block, multi-byte UTF-8
    // characters and many blocks.
    for (const QString& plain : {QStringLiteral("x"), QStringLiteral("sixteen bytes!!!"), QStringLiteral("Pässwörd€"),
                                 QString(300, QLatin1Char('z'))}) {
        bool ok = false;
        EXPECT_EQ(DecipherPassword(Encipher(plain.toUtf8(), key), key, &ok), plain);
        EXPECT_TRUE(ok);
    }
    // Bytes that are not UTF-8 come back as Latin-1.
    bool ok = false;
    // "caf\xE9" is not valid UTF-8, so the deciphered bytes fall back to Latin-1 and read as
    // "café".
    EXPECT_EQ(DecipherPassword(Encipher(QByteArray("caf\xE9"), key), key, &ok), QStringLiteral("café"));
    EXPECT_TRUE(ok);
    // Plain text that only looks like hex, wrong lengths, non-hex digits: refused, nothing returned.
    const QString good = Encipher("secret", key);
    // Each refused input must come back empty with ok cleared. These include a valid cipher text
    // with one digit made non-hex and the same text shortened by two digits.
    const QString refused[] = {
        QStringLiteral("DEADBEEF"),
        QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789"), // no valid block count
        QStringLiteral("06000000") + QString(64, QLatin1Char('A')),   // 6 bytes cannot fill two blocks
        QStringLiteral("00000000") + QString(32, QLatin1Char('A')),   // nothing carried
        QString(good).replace(10, 1, QLatin1Char('g')),
        good.left(good.size() - 2),
        QString(),
    };
    for (const QString& hex : refused) {
        // Setting ok to true first proves the call clears it on refusal, instead of only ever
        // setting it.
        ok = true;
        EXPECT_TRUE(DecipherPassword(hex, key, &ok).isEmpty()) << hex.toStdString();
        EXPECT_FALSE(ok) << hex.toStdString();
    }
}

TEST(ImportRead, OpenImportFileAndTextFiles) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a.csv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The UTF-8 mark is stripped, and CR LF, a lone CR and a lone LF each end a line. The blank
    // line between c and d is kept, while the final LF adds no empty last line.
    f.write("\xEF\xBB\xBF"
            "ä,1\r\nb\rc\n\nd\n");
    f.close();
    QStringList lines;
    ASSERT_TRUE(OpenImportFile(path, lines));
    EXPECT_EQ(lines, (QStringList{"ä,1", "b", "c", "", "d"}));
    bool ok = false;
    // ReadTextFile returns the same lines joined by LF alone, with the mark removed.
    EXPECT_EQ(ReadTextFile(path, &ok), QStringLiteral("ä,1\nb\nc\n\nd"));
    EXPECT_TRUE(ok);
    TImportFileText text;
    // The optional text report shows that a clean UTF-8 file was not read as Windows-1252 and has
    // no bad lines.
    ASSERT_TRUE(OpenImportFile(path, lines, nullptr, &text));
    EXPECT_FALSE(text.Windows1252);
    EXPECT_TRUE(text.BadLines.isEmpty());
    QString error;
    lines = QStringList{QStringLiteral("old")};
    // A missing file fails with a fixed message in the error out parameter.
    EXPECT_FALSE(OpenImportFile(dir.path() + QStringLiteral("/missing.csv"), lines, &error));
    EXPECT_EQ(error, QStringLiteral("Can't open the selected file!"));
    // A directory path fails as well.
    EXPECT_FALSE(OpenImportFile(dir.path(), lines, &error));
}

TEST(ImportRead, TheFilesEncoding) {
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        QStringList Lines;
        bool Windows1252;
        QList<int> BadLines;
    };
    // U+FFFD is the replacement character, standing where bytes could not be decoded.
    const QString bad(QChar(0xFFFD));
    // Without a UTF-8 mark, a single invalid byte makes the whole file decode as Windows-1252,
    // even lines that were valid UTF-8, so "\xC3\xBC" turns into "Ã¼". With the mark, the file
    // stays UTF-8, bad bytes become U+FFFD, and the zero-based numbers of their lines are listed
    // in BadLines.
    const TCase cases[] = {
        {"UTF-8 without a mark", "M\xC3\xBCller,1\n", {QStringLiteral("Müller,1")}, false, {}},
        {"plain ASCII", "a,b\r\nc\n", {"a,b", "c"}, false, {}},
        {"Windows-1252", "M\xFCller,\x80\x9F\x81\r\nx\n", {QStringLiteral("Müller,€Ÿ\u0081"), "x"}, true, {}},
        {"one bad byte makes the whole file Windows-1252", "\xC3\xBC\n\xFC\n", {QStringLiteral("Ã¼"), "ü"}, true, {}},
        {"UTF-8 mark with bad bytes",
         "\xEF\xBB\xBFok\nM\xFCller\r\n\xC3\n\xC3\xBC",
         {"ok", QStringLiteral("M") + bad + QStringLiteral("ller"), bad, QStringLiteral("ü")},
         false,
         {1, 2}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString path = dir.path() + QStringLiteral("/f.csv");
        QFile f(path);
        // Truncate makes each case replace the previous case's bytes at the same path.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.Bytes);
        f.close();
        QStringList lines;
        TImportFileText text;
        // Windows1252 is preset to the opposite of the expected value, so the check proves the
        // read writes it.
        text.Windows1252 = !c.Windows1252;
        ASSERT_TRUE(OpenImportFile(path, lines, nullptr, &text)) << c.Name;
        EXPECT_EQ(lines, c.Lines) << c.Name;
        EXPECT_EQ(text.Windows1252, c.Windows1252) << c.Name;
        EXPECT_EQ(text.BadLines, c.BadLines) << c.Name;
    }
}

} // namespace
