// The record exchange file's notation: header, cell encoding, sub-values, dates, rights, the Security and Files
// cells, side-file names and the trailer; and that every written row splits back into the cells it was made of.
#include "TestSupport.h"

#include "dialogs/uExchange.h"
#include "dialogs/uImportRun.h"

#include <QStringList>

namespace {

// Pinned settings: the long time is hh:nn:ss whatever the machine's locale says.
TFormatSettings PinnedLocale() {
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    fs.TimeSeparator = QLatin1Char(':');
    return fs;
}

TExchangeOptions ExampleOptions() {
    // Defaults come from the pinned locale. The four overrides are the date separator, date
    // format, time separator and time format that the header test expects to find quoted, in that
    // order, as "-" "yyyy-MM-dd" ":" "hh:mm:ss".
    TExchangeOptions o = TExchangeOptions::Defaults(PinnedLocale());
    o.DateSep = QStringLiteral("-");
    o.DateFormat = QStringLiteral("yyyy-MM-dd");
    o.TimeSep = QStringLiteral(":");
    o.TimeFormat = QStringLiteral("hh:mm:ss");
    return o;
}

// How the import reads a row back: split at the separator with the qualifier toggling a quoted part anywhere and a
// doubled qualifier inside one standing for itself; then "$%^#13" and "$%^#92" decoded.
QStringList ReadBack(const QString& ALine, QChar ASep, QChar AQ) {
    QStringList cells;
    QString cell;
    bool quoted = false;
    // One pass over the characters with a single quoted flag. A separator ends a cell only while
    // that flag is off, so a separator between qualifiers stays in the cell.
    for (qsizetype i = 0; i < ALine.size(); ++i) {
        const QChar c = ALine.at(i);
        // The qualifier is never copied on its own: it opens or closes a quoted part wherever it
        // stands, so a"b,c"d with separator "," and qualifier '"' reads as the one cell ab,cd.
        // Inside a quoted part a doubled qualifier adds one qualifier and skips the second, so
        // "x""y" reads as x"y.
        if (c == AQ) {
            if (quoted && i + 1 < ALine.size() && ALine.at(i + 1) == AQ) {
                cell += c;
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ASep && !quoted) {
            cells << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    // The cell after the last separator is added here. A line with n unquoted separators therefore
    // gives n + 1 cells, and an empty line gives one empty cell.
    cells << cell;
    // Markers are decoded only after splitting, so their characters never take part in finding
    // cells. The line-break marker comes back as CR LF whatever kind of break was encoded.
    for (QString& c : cells)
        c.replace(ExchangeNewLine, QStringLiteral("\r\n")).replace(ExchangeBackslash, QStringLiteral("\\"));
    return cells;
}

} // namespace

TEST(Exchange, HeaderOfTheExampleByteForByte) {
    const kvntest::ScopedTZ tz("UTC");
    QString time;
    // The header is the "KVNCSV:" tag, then six quoted texts: export date, export time, date
    // separator, date format, time separator and time format. Three bare fields follow: symbol
    // codes, flags, and the column positions, two digits per column in column order, here 01 to
    // 19. The third argument receives the time text as written in the header.
    const QString header = ExchangeHeader(ExampleOptions(), EncodeDateTime(2025, 1, 31, 14, 5, 9, 0), &time);
    EXPECT_EQ(header, QStringLiteral("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" "
                                     "00000402 00000022 01020304050607080910111213141516171819"));
    EXPECT_EQ(time, QStringLiteral("14:05:09")) << "the key material is the time as written";
}

TEST(Exchange, HeaderCodesFlagsAndColumns) {
    const TDateTime when = EncodeDateTime(2025, 1, 31, 0, 0, 0, 0);
    const auto fields = [&](const TExchangeOptions& o) {
        // Splitting at spaces and dropping the first seven parts (the tag and the six quoted
        // texts) leaves codes, flags and columns. This works because none of the quoted texts set
        // in these cases holds a space.
        return ExchangeHeader(o, when).split(QLatin1Char(' ')).mid(7);
    };
    struct Case {
        const char* Name;
        std::function<void(TExchangeOptions&)> Set;
        QString Codes, Flags;
    };
    // The codes field is four pairs: the separator's entry number, "00", the qualifier's entry
    // number and "02". A typed symbol is written as "#" and its first character, so "~x" gives
    // "#~". The flags change only in their last two characters: Align turns "22" into "23",
    // Encrypt into "30", and both into "31".
    const Case cases[] = {
        {"entries", [](TExchangeOptions&) {}, "00000402", "00000022"},
        {"tab and apostrophe", [](TExchangeOptions& o) { o.SepIndex = 6, o.QualIndex = 5; }, "06000502", "00000022"},
        {"typed separator", [](TExchangeOptions& o) { o.SepIndex = -1, o.SepText = QStringLiteral("|"); }, "#|000402",
         "00000022"},
        {"typed qualifier", [](TExchangeOptions& o) { o.QualIndex = -1, o.QualText = QStringLiteral("~x"); },
         "0000#~02", "00000022"},
        {"align", [](TExchangeOptions& o) { o.Align = true; }, "00000402", "00000023"},
        {"enciphered", [](TExchangeOptions& o) { o.Encrypt = true; }, "00000402", "00000030"},
        {"both", [](TExchangeOptions& o) { o.Align = o.Encrypt = true; }, "00000402", "00000031"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TExchangeOptions o = ExampleOptions();
        c.Set(o);
        const QStringList f = fields(o);
        // Exactly three fields must follow the quoted texts.
        ASSERT_EQ(f.size(), 3);
        EXPECT_EQ(f[0], c.Codes);
        EXPECT_EQ(f[1], c.Flags);
    }

    // Login not written: the later columns move up one place and Login reads "00".
    TExchangeOptions o = ExampleOptions();
    o.Indexes[ecLogin] = 0;
    // Name keeps position 1 from the defaults, and each column from Password on takes its own enum
    // value as position, 2 up to 18, which closes the gap left by Login.
    for (int j = ecPassword; j < ExchangeColumnCount; ++j)
        o.Indexes[j] = static_cast<uint8_t>(j);
    EXPECT_TRUE(o.IndexesValid());
    // ColumnCount counts only the columns with a nonzero position: 19 columns less Login give 18.
    EXPECT_EQ(o.ColumnCount(), 18);
    EXPECT_EQ(fields(o).last(), QStringLiteral("01000203040506070809101112131415161718"));
}

TEST(Exchange, EmptiedFormatBoxesWriteTheLocalesValues) {
    // An empty header part would make the file unrecognisable on import.
    TExchangeOptions o = ExampleOptions();
    o.DateSep.clear();
    o.TimeFormat.clear();
    // Part 3 is the date separator, 4 the date format and 6 the time format. The cleared separator
    // comes back as the pinned locale's "/" and the cleared time format as "hh:nn", not the pinned
    // long time "hh:nn:ss". The untouched date format stays as set.
    const QStringList parts = ExchangeHeader(o, EncodeDate(2025, 1, 31)).split(QLatin1Char(' '));
    EXPECT_EQ(parts[3], QStringLiteral("\"/\""));
    EXPECT_EQ(parts[6], QStringLiteral("\"hh:nn\""));
    EXPECT_EQ(parts[4], QStringLiteral("\"yyyy-MM-dd\""));

    // A date format that writes nothing is no format either.
    for (const char* format : {"'", "''", "\"\"", "DDDDD"}) {
        o.DateFormat = QString::fromLatin1(format);
        const QString header = ExchangeHeader(o, EncodeDate(2025, 1, 31));
        EXPECT_TRUE(IsKVNCSVHeader(header)) << header.toStdString();
        EXPECT_EQ(header.split(QLatin1Char(' '))[4], QStringLiteral("\"") + PinnedLocale().ShortDateFormat + "\"")
            << format;
    }
}

TEST(Exchange, SeparatorsAndQualifiers) {
    TExchangeOptions o;
    o.SepIndex = 6;
    o.QualIndex = 6;
    // Entry 6 gives a Tab as separator but "{" as qualifier, so one entry number can stand for
    // different symbols in the two roles.
    EXPECT_EQ(o.Separator(), QLatin1Char('\t'));
    EXPECT_EQ(o.Qualifier(), QLatin1Char('{'));
    // With index -1 the typed text decides, and only its first character counts. "|x" gives "|",
    // and an empty text gives a null QChar.
    o.SepIndex = -1;
    o.SepText = QStringLiteral("|x");
    EXPECT_EQ(o.Separator(), QLatin1Char('|'));
    o.SepText.clear();
    EXPECT_TRUE(o.Separator().isNull());
    // A typed text that is an entry's is that entry, whatever route set it.
    o.SepText = QStringLiteral("{Tab}");
    EXPECT_EQ(o.Separator(), QLatin1Char('\t'));
    o.QualIndex = -1;
    o.QualText = QStringLiteral("\"");
    // Typed text that matches an entry is reported as that entry, so a typed '"' qualifier gets
    // entry 4 and the code "04". Text that is no entry gives -1. With index 9 and text ";" the
    // text decides, giving entry 3.
    EXPECT_EQ(ExchangeSymbolEntry(o.QualIndex, o.QualText), 4);
    EXPECT_EQ(ExchangeSymbolCode(o.QualIndex, o.QualText), QStringLiteral("04"));
    EXPECT_EQ(ExchangeSymbolEntry(-1, QStringLiteral("|")), -1);
    EXPECT_EQ(ExchangeSymbolEntry(9, QStringLiteral(";")), 3);

    // Refused: the four characters that begin every marker, the digits tried, CR, LF, space,
    // backslash, the null QChar and half of a surrogate pair. Ordinary punctuation, Tab and a
    // letter are accepted.
    for (const char* bad : {"$", "%", "^", "#", "0", "7", "\r", "\n", " ", "\\"})
        EXPECT_FALSE(ExchangeSymbolUsable(QLatin1Char(bad[0]))) << bad;
    EXPECT_FALSE(ExchangeSymbolUsable(QChar()));
    EXPECT_FALSE(ExchangeSymbolUsable(QStringLiteral("😀").at(0))) << "half a surrogate pair";
    for (const char* good : {",", ";", "\t", "\"", "'", "{", "|", "a"})
        EXPECT_TRUE(ExchangeSymbolUsable(QLatin1Char(good[0]))) << good;

    // The column map: positions 1..n each once.
    o = TExchangeOptions::Defaults();
    EXPECT_TRUE(o.IndexesValid());
    std::swap(o.Indexes[ecName], o.Indexes[ecPassword]);
    EXPECT_TRUE(o.IndexesValid());
    o.Indexes[ecUrl] = o.Indexes[ecLogin];
    EXPECT_FALSE(o.IndexesValid()) << "a repeat";
    o = TExchangeOptions::Defaults();
    o.Indexes[ecLogin] = 0;
    EXPECT_FALSE(o.IndexesValid()) << "a gap";
    o.Indexes.fill(0);
    EXPECT_FALSE(o.IndexesValid()) << "nothing to write";
}

// S stands for the separator and Q for the qualifier in values and results.
TEST(Exchange, EncodeFieldTable) {
    struct Case {
        QString Value;
        bool Name;
        QString Expected;
    };
    // An empty value stays empty. A value is wrapped in qualifiers only when it holds the
    // separator or the qualifier, and each qualifier inside is doubled. A backslash becomes its
    // marker only in name fields. CR LF, LF alone and CR alone each become one line-break marker,
    // so "\n\r" gives two. Other characters, non-ASCII ones included, pass unchanged.
    const Case cases[] = {
        {"", false, ""},
        {"plain text", false, "plain text"},
        {"aSb", false, "QaSbQ"},
        {"aQb", false, "QaQQbQ"},
        {"QS", false, "QQQSQ"},
        {"SSS", true, "QSSSQ"},
        {"a\\b", true, "a$%^#92b"},
        {"a\\b", false, "a\\b"},
        {"\\S\\", true, "Q$%^#92S$%^#92Q"},
        {"l1\r\nl2", false, "l1$%^#13l2"},
        {"l1\r\nl2", true, "l1$%^#13l2"},
        {"l1\nl2", false, "l1$%^#13l2"},
        {"l1\rl2", false, "l1$%^#13l2"},
        {"a\r\n\r\nb\n", false, "a$%^#13$%^#13b$%^#13"},
        {"\n\r", false, "$%^#13$%^#13"},
        {"Zürich – пароль ✓", false, "Zürich – пароль ✓"},
        {"Zür S ich\nQ", true, "QZür S ich$%^#13QQQ"},
    };
    const QString seps = QStringLiteral(",;\t|");
    const QString quals = QStringLiteral("\"'{");
    for (QChar sep : seps)
        for (QChar q : quals) {
            // S and Q in both the value and the expected text are replaced by the pair under test.
            // Each row is therefore checked for all 12 pairs of the four separators and three
            // qualifiers, and the letters S and Q cannot appear in a value as themselves.
            const auto put = [&](QString AText) {
                return AText.replace(QLatin1Char('S'), sep).replace(QLatin1Char('Q'), q);
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(QStringLiteral("sep %1 qualifier %2 value %3").arg(sep).arg(q).arg(c.Value).toStdString());
                EXPECT_EQ(EncodeField(put(c.Value), sep, q, c.Name), put(c.Expected));
            }
            // A Tab is an ordinary character unless it is the separator.
            const QString tab = EncodeField(QStringLiteral("a\tb"), sep, q, false);
            EXPECT_EQ(tab, sep == QLatin1Char('\t') ? q + QStringLiteral("a\tb") + q : QStringLiteral("a\tb"));
        }
}

TEST(Exchange, SubFieldsAndTheirCell) {
    const QString crlf = QStringLiteral("\r\n");
    // JoinSubFields puts CR LF between the four parts and drops trailing empty parts while keeping
    // inner ones. ("host", "", "root", "") gives host, two breaks, root; four empty parts give an
    // empty string.
    EXPECT_EQ(JoinSubFields("host", "-p 22", "root", "secret"),
              "host" + crlf + "-p 22" + crlf + "root" + crlf + "secret");
    EXPECT_EQ(JoinSubFields("host", "-p 22", "root", ""), "host" + crlf + "-p 22" + crlf + "root");
    EXPECT_EQ(JoinSubFields("host", "", "root", ""), "host" + crlf + crlf + "root");
    EXPECT_EQ(JoinSubFields("", "", "", "pw"), crlf + crlf + crlf + "pw");
    EXPECT_EQ(JoinSubFields("", "", "", ""), QString());
    // Encoding turns each CR LF into one marker. The cell holds neither separator nor qualifier,
    // so it is not quoted.
    EXPECT_EQ(EncodeField(JoinSubFields("host", "-p 22", "root", ""), QLatin1Char(','), QLatin1Char('"'), false),
              QStringLiteral("host$%^#13-p 22$%^#13root"));
}

TEST(Exchange, DateTexts) {
    TExchangeOptions o = ExampleOptions();
    o.DateSep = QStringLiteral(".");
    o.DateFormat = QStringLiteral("dd/MM/yyyy");
    o.TimeSep = QStringLiteral("-");
    // FFS() turns the options into format settings. The date is written with the format's "/"
    // replaced by the date separator ".", and the time uses "-" as its separator.
    const TFormatSettings fs = o.FFS();
    // A date with no time part is written as the date alone. Any time, even one second past
    // midnight, adds the time after a space in hh-mm-ss form with the chosen separator.
    EXPECT_EQ(ExchangeDateText(EncodeDate(2025, 1, 31), fs), QStringLiteral("31.01.2025"));
    EXPECT_EQ(ExchangeDateText(EncodeDateTime(2025, 1, 31, 7, 8, 9, 0), fs), QStringLiteral("31.01.2025 07-08-09"));
    EXPECT_EQ(ExchangeDateText(EncodeDateTime(2025, 1, 31, 0, 0, 1, 0), fs), QStringLiteral("31.01.2025 00-00-01"));
}

TEST(Exchange, RightsAndTheSecurityCell) {
    // Letters always come in the order N R p W D C S O P, whatever the bits' order. 0x200 gives N
    // and 0x40 gives O, yet 0x40 | 0x200 reads "NO". Bits with no letter (0x1, 0x4, 0x8) are
    // dropped.
    EXPECT_EQ(RightsToLetters(0xFFFFFFFF), QStringLiteral("NRpWDCSOP"));
    EXPECT_EQ(RightsToLetters(0x1 | 0x4 | 0x8), QString()) << "group, grant and inherited have no letter";
    EXPECT_EQ(RightsToLetters(0x40 | 0x200), QStringLiteral("NO"));
    EXPECT_EQ(RightsToLetters(0x100 | 0x100000 | 0x10), QStringLiteral("RSP"));

    const TSecFlags all = 0x200 | 0x10 | 0x800 | 0x20 | 0x400 | 0x80 | 0x100000 | 0x40 | 0x100;
    const QList<TSec> list{TSec(QStringLiteral("S-1-5-21-1000"), 0x200 | 0x10 | 0x800 | 0x20),
                           TSec(QStringLiteral("S-1-5-21-9"), 0x8 | 0x10), // inherited: left out
                           TSec(QStringLiteral("S-1-5-32-544"), all | 0x1)};
    QStringList sids;
    // The 0x1000 flag writes "O" first. Each entry without the inherited bit 0x8 then follows as
    // ";sid:letters" in list order, and its SID is appended to the list passed last. S-1-5-21-9
    // carries 0x8, so it is neither written nor collected.
    EXPECT_EQ(ExchangeSecurityCell(0x1000, list, false, &sids),
              QStringLiteral("O;S-1-5-21-1000:NRpW;S-1-5-32-544:NRpWDCSOP"));
    EXPECT_EQ(sids, (QStringList{"S-1-5-21-1000", "S-1-5-32-544"}));
    // With the third argument true, each entry is followed by ":" and its SID again. Without
    // 0x1000 the cell starts directly with ";". A null pointer is passed for the SID list.
    EXPECT_EQ(ExchangeSecurityCell(0, {TSec(QStringLiteral("S-1-5-32-544"), 0x200 | 0x10)}, true, nullptr),
              QStringLiteral(";S-1-5-32-544:NR:S-1-5-32-544"));
    EXPECT_EQ(ExchangeSecurityCell(0x1000, {}, true, nullptr), QStringLiteral("O"));
    // With no 0x1000 and no entries the cell is empty; 0x10 alone writes no "O".
    EXPECT_EQ(ExchangeSecurityCell(0x10, {}, true, nullptr), QString());
}

TEST(Exchange, TrailerListsEachSidOnceSortedWithoutRegardToCase) {
    // SIDs that match without regard to case are listed once, each as "sid:sid", in the spelling
    // first met ("b-2" before "B-2", "A-1" before "a-1"). They are sorted without regard to case
    // and placed between the "--Comments--" line and the fixed legend.
    const QStringList lines = ExchangeTrailer({"b-2", "A-1", "a-1", "B-2", "c"});
    EXPECT_EQ(lines, (QStringList{
                         "--Comments--",
                         "A-1:A-1",
                         "b-2:b-2",
                         "c:c",
                         "Symbols before SID:",
                         "O: Security settings are not inherited from the parent (Own security)",
                         "Symbols after SID:",
                         "N: Navigation; R: Read; p: Passwords; W: Write; D: Delete; C: Create; S: Security; O: Owner; "
                         "P: Private",
                         "Special symbols encoding:",
                         "$%^#13 - New line symbol, used for multiline fields: Comment, Custom3, History",
                         "$%^#92 - Slash(\\) symbol, used for name fields (slash can be used in record and folder name",
                     }));
    // With no SIDs only the heading and the seven legend lines remain.
    EXPECT_EQ(ExchangeTrailer({}).size(), 8);
}

TEST(Exchange, SideFileNames) {
    struct Case {
        const char* File;
        const char* Files;
    };
    // ExchangeFilesPath replaces the extension of the last path part with ".files", or appends
    // ".files" when that part has none. A dot in a folder name, as in "u.v", is not taken for an
    // extension, and in "a.b.csv" only the last dot counts.
    const Case cases[] = {
        {"/home/u/DataFile.csv", "/home/u/DataFile.files"},
        {"/home/u/DataFile", "/home/u/DataFile.files"},
        {"/home/u/a.b.csv", "/home/u/a.b.files"},
        {"/home/u.v/DataFile", "/home/u.v/DataFile.files"},
        {"DataFile.txt", "DataFile.files"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExchangeFilesPath(QString::fromUtf8(c.File)), QString::fromUtf8(c.Files)) << c.File;
    // The side file sits in the same folder as the exchange file. Its name is the ".files" name
    // joined to the part name by a backslash; it is not put inside a folder.
    EXPECT_EQ(ExchangeSideFile(QStringLiteral("/home/u/DataFile.files"), QStringLiteral("3_History")),
              QStringLiteral("/home/u/DataFile.files\\3_History"))
        << "the backslash is part of the name";
}

TEST(Exchange, FilesCellQuotesWhatTheImportWouldSplit) {
    // Names are joined with ":", and an empty list gives an empty cell.
    EXPECT_EQ(ExchangeFilesCell({"4_photo.png", "5_notes.txt"}), QStringLiteral("4_photo.png:5_notes.txt"));
    EXPECT_EQ(ExchangeFilesCell({}), QString());
    const QStringList names{"6_a:b.txt", "7_say \"hi\".txt", "8_plain"};
    const QString cell = ExchangeFilesCell(names);
    // A name holding ":" or '"' is wrapped in '"' with each inner '"' doubled. A name holding
    // neither stays bare.
    EXPECT_EQ(cell, QStringLiteral("\"6_a:b.txt\":\"7_say \"\"hi\"\".txt\":8_plain"));
    EXPECT_EQ(ReadBack(cell, QLatin1Char(':'), QLatin1Char('"')), names) << "the import splits it at \":\"";
}

TEST(Exchange, RowsReadBackWhole) {
    std::array<QString, ExchangeColumnCount> values;
    // The values hold every separator and qualifier tried below, backslashes, every kind of line
    // break, sub-fields and a Files cell that already contains '"' quoting. The Files cell is
    // therefore encoded again by EncodeField.
    values[ecName] = QStringLiteral("Mail, \"work\" \\ home");
    values[ecLogin] = QStringLiteral("user;1");
    values[ecPassword] = QStringLiteral("p'a\"s,s\tw\\d");
    values[ecComment] = QStringLiteral("line 1\nline 2\r\nline 3\rend");
    values[ecCustom1] = QStringLiteral("one\ntwo"); // a single-line field holding a break all the same
    values[ecSSH] = JoinSubFields("host", "", "root", "");
    values[ecFiles] = ExchangeFilesCell({"1_a:b.txt", "2_c.txt"});
    const QString seps = QStringLiteral(",;\t|");
    const QString quals = QStringLiteral("\"'{");
    for (QChar sep : seps)
        for (QChar q : quals) {
            SCOPED_TRACE(QStringLiteral("sep %1 qualifier %2").arg(sep).arg(q).toStdString());
            std::array<QString, ExchangeColumnCount> cells;
            for (int j = 0; j < ExchangeColumnCount; ++j)
                cells[j] = EncodeField(values[j], sep, q, j == ecName);
            TExchangeIndexes indexes = TExchangeOptions::Defaults().Indexes;
            std::swap(indexes[ecName], indexes[ecFiles]); // any order of columns
            // ExchangeJoinRow places each cell at its 1-based position, so the swap exchanges
            // where Name and Files land in the row.
            const QString row = ExchangeJoinRow(cells, indexes, sep);
            EXPECT_FALSE(row.contains(QLatin1Char('\n')) || row.contains(QLatin1Char('\r'))) << "one line";
            const QStringList back = ReadBack(row, sep, q);
            ASSERT_EQ(back.size(), ExchangeColumnCount);
            for (int j = 0; j < ExchangeColumnCount; ++j) {
                // Each break of any kind becomes one marker, and every marker reads back as CR LF.
                // The expected value is built the same way: CR LF and lone CR are mapped to LF,
                // then every LF becomes CR LF.
                QString want = values[j];
                // Every break comes back as CR LF.
                want.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                    .replace(QLatin1Char('\r'), QLatin1Char('\n'));
                want.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
                // Positions are 1-based, so column j is found at index indexes[j] - 1 of the split
                // row.
                EXPECT_EQ(back[indexes[j] - 1], want) << "column " << j;
            }
        }
}

TEST(Exchange, JoinRowWritesOnlyTheChosenColumnsInTheirPositions) {
    std::array<QString, ExchangeColumnCount> cells;
    for (int j = 0; j < ExchangeColumnCount; ++j)
        cells[j] = QString::number(j);
    // Zero means a column is not written. With only Password, Name and Files at positions 1, 2 and
    // 3, the row is their cells in that order. Each cell holds its column's enum value, giving 2,
    // 0 and 18.
    TExchangeIndexes indexes{};
    indexes[ecPassword] = 1;
    indexes[ecName] = 2;
    indexes[ecFiles] = 3;
    EXPECT_EQ(ExchangeJoinRow(cells, indexes, QLatin1Char(';')), QStringLiteral("2;0;18"));
    // The titles list all 19 columns in enum order, independent of the positions chosen above.
    EXPECT_EQ(ExchangeColumnTitles().join(QLatin1Char(',')),
              QStringLiteral("Name,Login,Password,Url,Comment,Custom 1,Custom 2,Custom 3,SSH,Program,Folder,Additional,"
                             "Image,History,Created,Edited,Expires,Security,Files"));
}

// Every separator and qualifier the export accepts, by entry or typed, writes a header that the import reads back as
// an exchange file with the same symbols, and rows that split back into their cells; the rest are refused.
TEST(Exchange, EveryAcceptedPairWritesAHeaderTheImportReadsBack) {
    struct Symbol {
        int Index;
        QString Text;
    };
    QList<Symbol> symbols;
    // The candidates are every listed entry by index, plus typed texts. These include valid
    // characters, multi-character texts, an entry's own text typed, the empty text and refused
    // characters. Every combination is tried below, one as separator and one as qualifier.
    for (int i = 0; i < ExchangeSymbols.size(); ++i)
        symbols << Symbol{i, ExchangeSymbols[i]};
    for (const char* typed :
         {",", "\"", "'", "{Tab}", "{", "\t", "|", "~", "a", "é", "€", "😀", " ", "", "\n", "$", "#", "7", "|x", "\\"})
        symbols << Symbol{-1, QString::fromUtf8(typed)};
    const auto name = [](const Symbol& s) {
        return s.Index >= 0 ? QStringLiteral("entry %1").arg(s.Index) : QStringLiteral("typed [%1]").arg(s.Text);
    };
    std::array<QString, ExchangeColumnCount> values;
    // The values hold every symbol tried and only CR LF breaks, so DecodeField must give them back
    // unchanged, with no break to normalise.
    values[ecName] = QStringLiteral("a \"b\" 'c' {d} e,f;g:h.i|j~k\tl\\m é€");
    values[ecComment] = QStringLiteral("x y\r\nz");
    values[ecPassword] = QStringLiteral("p a s s");

    int accepted = 0;
    QStringList refused;
    for (const Symbol& sep : symbols)
        for (const Symbol& qual : symbols) {
            TExchangeOptions o = ExampleOptions();
            o.SepIndex = sep.Index;
            o.SepText = sep.Text;
            o.QualIndex = qual.Index;
            o.QualText = qual.Text;
            const QString what = name(sep) + QStringLiteral(" / ") + name(qual);
            SCOPED_TRACE(what.toStdString());
            // Refused pairs are recorded and not written, so the lists at the end can check which
            // pairs were refused.
            if (!ExchangeSymbolsWritable(o)) {
                refused << what;
                continue;
            }
            ++accepted;
            std::array<QString, ExchangeColumnCount> cells;
            for (int j = 0; j < ExchangeColumnCount; ++j)
                cells[j] = EncodeField(values[j], o.Separator(), o.Qualifier(), j == ecName);
            // These are the first three lines an export writes: the header, the column titles
            // joined by the separator, and one data row.
            const QStringList lines{ExchangeHeader(o, EncodeDateTime(2025, 1, 31, 14, 5, 9, 0)),
                                    ExchangeColumnTitles().join(o.Separator()),
                                    ExchangeJoinRow(cells, o.Indexes, o.Separator())};
            ASSERT_TRUE(IsKVNCSVHeader(lines[0])) << lines[0].toStdString();
            // ReadCSVOptions reads fresh options back from the lines. It must find file type 1,
            // the same symbols, ExchangeFirstRow as the first data line, the same column
            // positions, and the header's time text as TimeKey.
            TExchangeOptions back = TExchangeOptions::Defaults(PinnedLocale());
            ASSERT_TRUE(ReadCSVOptions(lines, back));
            EXPECT_EQ(back.FileType, 1);
            EXPECT_EQ(back.Separator(), o.Separator());
            EXPECT_EQ(back.Qualifier(), o.Qualifier());
            EXPECT_EQ(back.StartLine, ExchangeFirstRow);
            EXPECT_EQ(back.Indexes, o.Indexes);
            EXPECT_EQ(back.TimeKey, QStringLiteral("14:05:09"));
            const QStringList split = SplitCSVLine(lines[2], back.Separator(), back.Qualifier());
            ASSERT_EQ(split.size(), ExchangeColumnCount);
            for (int j = 0; j < ExchangeColumnCount; ++j)
                EXPECT_EQ(DecodeField(split[j], 2, j == ecName), values[j]) << "column " << j;
        }
    EXPECT_GT(accepted, 200);
    // What the header cannot carry, and one symbol for both.
    for (const char* pair : {"typed [ ] / entry 4", "entry 0 / typed [ ]", "entry 6 / entry 6",
                             "typed [{Tab}] / entry 6", "typed [\"] / entry 4", "entry 4 / typed [\"]",
                             "typed [😀] / entry 4", "entry 0 / typed []", "typed [\n] / entry 4", "typed [$] / entry 4",
                             "entry 0 / entry 0", "typed [,] / entry 0", "typed [{] / entry 6",
                             "typed [\\] / entry 4", "entry 0 / typed [\\]"})
        EXPECT_TRUE(refused.contains(QString::fromUtf8(pair))) << pair;
    EXPECT_TRUE(refused.contains(QStringLiteral("entry 6 / typed [{Tab}]")));
    // These look close but are accepted: '"' as separator beside entry 5, a typed Tab or "{" as
    // separator beside entry 4, entry 6 beside a typed "{" qualifier, and two typed non-ASCII
    // symbols.
    for (const char* pair : {"typed [\"] / entry 5", "typed [\t] / entry 4", "typed [{] / entry 4",
                             "entry 6 / typed [{]", "typed [€] / typed [~]"})
        EXPECT_FALSE(refused.contains(QString::fromUtf8(pair))) << pair;
}
