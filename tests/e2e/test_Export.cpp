// The export run against the fake server: the walk and its rows, the side files, every failure in the report, the
// refusals, private files, and a previous export that survives a run that fails.
#include "E2eFixture.h"

#include "core/uClasses.h"
#include "core/uTypes.h"
#include "dialogs/uExchange.h"
#include "dialogs/uImport.h"
#include "dialogs/uImportRun.h"
#include "model/uPrgTypes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Rights in the fixture: 1052656 is NRpWDCSOP, 528 NR, 2560 Navigation and Passwords without Read.
const char* const Tree = R"({
  "users": [{"login": "demo", "password": "demo", "domain": "DEMO", "sid": "S-1-5-21-700-1001",
             "groups": ["S-1-5-21-700-513"]}],
  "root": {"Na": "", "R": 1738281600, "D": 1738281600, "children": [
    {"I": 5, "Na": "Top record", "Lo": "top", "Pa": "top-secret", "Cm": ["first", "second"], "R": 1738281600,
     "D": 1738332309},
    {"I": 10, "Na": "Work", "F": 16, "R": 1738281600, "D": 1738281600,
     "acl": [{"S": "S-1-5-21-700-1001", "F": 1052656}, {"S": "S-1-5-21-700-513", "F": 528}],
     "children": [
      {"I": 11, "Na": "Servers", "F": 16, "R": 1738281600, "D": 1738281600, "children": [
        {"I": 14, "Na": "Router", "Ss": "10.0.0.1", "S0": "-p 2222", "SL": "admin", "Ic": 7,
         "R": 1738281600, "D": 1738281600}
      ]},
      {"I": 12, "Na": "Late", "Pa": "late-pw", "R": 1738281600, "D": 1738281600},
      {"I": 13, "Na": "Mail, \"x\" \\ y", "Lo": "me", "Pa": "m@il", "F": 4096, "R": 1738281600, "D": 1738281600,
       "acl": [{"S": "S-1-5-21-700-1001", "F": 1052656}, {"S": "S-1-5-32-544", "F": 528}],
       "history": ["line one", "line two"],
       "files": [{"name": "notes.txt", "text": "hello"}, {"name": "photo.png", "base64": "AP+JUE5HDQoaCg0A"},
                 {"name": "a:b.txt", "text": "colon"}]}
    ]},
    {"I": 20, "Na": "Secret", "F": 16, "Sc": 528, "children": [{"I": 21, "Na": "Hidden", "Pa": "h"}]},
    {"I": 30, "Na": "Project", "F": 16384, "Pa": "proj", "Ur": "https://p.example", "R": 1738281600,
     "D": 1738281600, "children": [{"I": 31, "Na": "Sub", "Pa": "sub", "R": 1738281600, "D": 1738281600}]},
    {"I": 40, "Na": "NoRead", "Sc": 2560, "Pa": "x"}
  ]}
})";

// Fixture for every export test. Each test starts with the Tree fixture loaded, the settings
// folders moved into a fresh temporary directory, a signed-in form and an empty request log. File
// points into an "out" folder that does not exist yet, so the export must create it.
class Export : public ServerTest {
public:
    // Holds the user and install settings folders and the export output. Everything in it goes
    // away with the fixture.
    QTemporaryDir Dir;
    // Captured when the fixture is built, before SetUp moves the globals, so TearDown can put back
    // the real paths.
    QString OldUSet = PrgUSetPath, OldInst = PrgInstPath;
    // Destroyed in TearDown before the paths are restored, while they still point into Dir.
    std::unique_ptr<TFormMain> Form;
    QString File;

    // The order matters. The fixture is loaded before sign-in, and the paths are moved before the
    // form is created. The request log is cleared after sign-in so that tests counting requests
    // see only what the export asks.
    void SetUp() override {
        ServerTest::SetUp();
        std::string error;
        ASSERT_TRUE(Server->LoadFixtureText(Tree, &error)) << error;
        ASSERT_TRUE(Dir.isValid());
        // The trailing slash is needed because file names are appended directly, as in PrgInstPath
        // + PrgOptIni.
        PrgUSetPath = Dir.path() + QStringLiteral("/user/");
        PrgInstPath = Dir.path() + QStringLiteral("/inst/");
        QDir().mkpath(PrgUSetPath);
        QDir().mkpath(PrgInstPath);
        Form = std::make_unique<TFormMain>();
        ASSERT_TRUE(SignIn(*Form));
        // Sign-in traffic would otherwise appear in Requests() and break the RequestsInOrder
        // sequence and the one-request check in Refusals.
        Server->ClearRequests();
        File = Dir.path() + QStringLiteral("/out/DataFile.csv");
    }
    // Reverses SetUp. The form goes first, then the globals are restored, then the base class
    // shuts the server down.
    void TearDown() override {
        Form.reset();
        PrgUSetPath = OldUSet;
        PrgInstPath = OldInst;
        ServerTest::TearDown();
    }

    // Fixes every format and the clock so the header line is the same on every run. The clock
    // gives 2025-01-31 14:05:09, which the header carries as "2025-01-31" and "14:05:09". That
    // time text is also the cipher key in CommentsTrailerAndEncipheredPasswords.
    TExchangeOptions Options() {
        TFormatSettings fs = TFormatSettings::Invariant();
        fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
        TExchangeOptions o = TExchangeOptions::Defaults(fs);
        o.DateSep = QStringLiteral("-");
        o.DateFormat = QStringLiteral("yyyy-MM-dd");
        o.TimeSep = QStringLiteral(":");
        o.TimeFormat = QStringLiteral("hh:mm:ss");
        o.File = File;
        o.Clock = [] { return EncodeDateTime(2025, 1, 31, 14, 5, 9, 0); };
        return o;
    }

    // UpdateFile puts the level on disk before the export reads it. The tests use level 0 to pass,
    // 1 to require the Owner right, 2 to refuse outright, and 7 as an unknown level, which is
    // refused with a problem instead of a box.
    static void SetLevel(const QString& AFile, int ALevel, bool AForAll = false) {
        TMemIniFile ini(AFile, TIniEncoding::UTF8);
        ini.WriteInteger(IniOptions, QStringLiteral("ExportSecurityLevel"), ALevel);
        if (AForAll) ini.WriteBool(IniOptions, QStringLiteral("OptionsForAll"), true);
        ini.UpdateFile();
    }

    // A missing file reads as "<missing>" rather than empty bytes, so a comparison with real
    // content fails and the failure shows why.
    static QByteArray Read(const QString& APath) {
        QFile f(APath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The side-file name is joined with a backslash, not a slash. The reads in these tests find
    // the side files under exactly this path.
    QString Side(const QString& AName) const { return ExchangeFilesPath(File) + QLatin1Char('\\') + AName; }

    // The file's lines after the byte-order mark; the last line break ends the file.
    QStringList Lines() const {
        // Checks three things: the byte-order mark, a final line feed, and no carriage return
        // anywhere. Line breaks inside cells must therefore be written in the exchange notation.
        const QByteArray bytes = Read(File);
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
        EXPECT_TRUE(bytes.endsWith('\n'));
        EXPECT_FALSE(bytes.contains('\r'));
        // mid(3) drops the three-byte mark. Splitting "a\nb\n" gives "a", "b" and a trailing empty
        // string, which removeLast drops.
        QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    }

    // Cells of a row split the way the import splits them (comma, double quote), notation decoded.
    static QStringList Cells(const QString& ARow) {
        // Quotes are dropped, a doubled quote inside a quoted part gives one quote, and only
        // commas outside quotes split. Example: "a,""b""",c gives the cells a,"b" and c.
        QStringList cells;
        QString cell;
        bool quoted = false;
        for (qsizetype i = 0; i < ARow.size(); ++i) {
            const QChar c = ARow.at(i);
            if (c == QLatin1Char('"')) {
                // The pair is only treated as an escaped quote while inside quotes. Outside, each
                // quote just toggles the quoted state.
                if (quoted && i + 1 < ARow.size() && ARow.at(i + 1) == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else if (c == QLatin1Char(',') && !quoted) {
                cells << cell;
                cell.clear();
            } else {
                cell += c;
            }
        }
        // The last cell is added after the loop, so a row always yields at least one cell. A
        // trailing comma yields an empty last cell: "Router," gives "Router" and "".
        cells << cell;
        for (QString& c : cells)
            c.replace(ExchangeNewLine, QStringLiteral("\r\n")).replace(ExchangeBackslash, QStringLiteral("\\"));
        return cells;
    }

    // The row whose Name cell is AName, split.
    QStringList Row(const QString& AName) const {
        // Skips the header and column-name lines; in the walk test the first data row is lines[2].
        // The file is re-read on every call. The first matching row wins, and no match gives an
        // empty list.
        for (const QString& line : Lines().mid(ExchangeFirstRow))
            if (Cells(line).value(0) == AName) return Cells(line);
        return {};
    }

    QStringList Names() const {
        QStringList names;
        // The first cell of every data row, in file order, so a test can check the walk order and
        // which rows were left out.
        for (const QString& line : Lines().mid(ExchangeFirstRow))
            names << Cells(line).value(0);
        return names;
    }

    static mode_t Mode(const QString& APath) {
        struct stat st {};
        // Only the permission bits are kept. A failed stat gives 0, so a missing file fails the
        // 0600 checks instead of passing by chance.
        return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    bool ProblemMentions(const TExportReport& AReport, const QString& AText) const {
        // Matches a substring of any problem, because the problem texts embed record paths and
        // extra wording.
        for (const QString& p : AReport.Problems)
            if (p.contains(AText)) return true;
        return false;
    }
};

} // namespace

// One full export from the root with default columns, checking the header, the row order, the
// cells, the side files and the file modes.
TEST_F(Export, WalkWritesEveryFolderRowBeforeItsRecordsAndRecordsBeforeSubfolders) {
    QStringList progress;
    TExchangeOptions o = Options();
    // Collects each progress text the export reports, to check the final count below.
    o.OnProgress = [&](const QString& AText) { progress << AText; };
    const TExportReport report = ExportRecords(o, *Form);
    EXPECT_TRUE(report.Written);
    // NoRead, whose rights lack Read, is left out and reported. Secret, whose rights lack
    // Passwords, is also left out but without any problem. Nothing is shown in a box by
    // ExportRecords itself.
    EXPECT_EQ(report.Problems,
              QStringList{QStringLiteral("The record \\NoRead may not be read (no Read right); it was left out.")});
    EXPECT_TRUE(Boxes.isEmpty());

    // ASSERT_GE guards lines[0] and lines[1] below in case the file was not written.
    const QStringList lines = Lines();
    ASSERT_GE(lines.size(), 2);
    // The header line: the fixed clock's date and time, then the chosen date and time separators
    // and formats, then code fields.
    EXPECT_EQ(lines[0], QStringLiteral("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" "
                                       "00000402 00000022 01020304050607080910111213141516171819"));
    // The column-name line lists the 19 columns in the order of the ec* indexes used below.
    EXPECT_EQ(lines[1], QStringLiteral("Name,Login,Password,Url,Comment,Custom 1,Custom 2,Custom 3,SSH,Program,Folder,"
                                       "Additional,Image,History,Created,Edited,Expires,Security,Files"));
    // Late is listed after Servers but belongs to Work: it must come before the Servers row. The record shown as a
    // folder has its record row among the root's records and its folder row after them. Secret lacks Passwords.
    EXPECT_EQ(Names(), (QStringList{"\\", "Top record", "Project", "\\Work\\", "Late", "Mail, \"x\" \\ y",
                                    "\\Work\\Servers\\", "Router", "\\Project\\", "Sub"}));
    // Rows counts every data row, including the root row and the folder rows. The progress count
    // is one less than the 10 rows written.
    EXPECT_EQ(report.Rows, 10);
    EXPECT_EQ(progress, QStringList{QStringLiteral("Exported: 9 Records")});

    // The root row has no login or password; a record row carries every column.
    EXPECT_EQ(lines[2], QStringLiteral("\\,,,,,,,,,,,,0,,2025-01-31,2025-01-31,,,"));
    // The edited time is written because 1738332309 is 50709 seconds (14:05:09) after that
    // midnight. The two comment lines are joined by CRLF once the notation is decoded.
    EXPECT_EQ(Row("Top record"), (QStringList{"Top record", "top", "top-secret", "", "first\r\nsecond", "", "", "", "",
                                              "", "", "", "0", "", "2025-01-31", "2025-01-31 14:05:09", "", "", ""}));
    const QStringList router = Row("Router");
    // The SSH cell puts the Ss, S0 and SL fields on separate lines.
    EXPECT_EQ(router[ecSSH], QStringLiteral("10.0.0.1\r\n-p 2222\r\nadmin"));
    EXPECT_EQ(router[ecImage], QStringLiteral("7"));
    EXPECT_EQ(Row("\\Project\\")[ecUrl], QString()) << "a folder row has no Url; the record row has it";
    EXPECT_EQ(Row("Project")[ecUrl], QStringLiteral("https://p.example"));
    // Late has no acl of its own, so its Security cell stays empty.
    EXPECT_EQ(Row("Late")[ecSecurity], QString()) << "inherited entries are left out";

    // The record with its own security, history and attachments.
    const QStringList mail = Row(QStringLiteral("Mail, \"x\" \\ y"));
    // Guards the indexing below; a missing row would be an empty list.
    ASSERT_EQ(mail.size(), ExchangeColumnCount);
    // The leading "O" marks a record with its own security, followed by each of its own entries as
    // SID:rights.
    EXPECT_EQ(mail[ecSecurity], QStringLiteral("O;S-1-5-21-700-1001:NRpWDCSOP;S-1-5-32-544:NR"));
    // The history goes into a side file numbered 0. Attachments follow from 1, and the Files cell
    // lists them separated by colons.
    EXPECT_EQ(mail[ecHistory], QStringLiteral("0_History"));
    // A name that contains a colon is quoted so that it does not split the list.
    EXPECT_EQ(mail[ecFiles], QStringLiteral("1_notes.txt:2_photo.png:\"3_a:b.txt\""));
    // The history side file has a byte-order mark and joins the lines with a line feed, with no
    // final break.
    EXPECT_EQ(Read(Side(QStringLiteral("0_History"))), QByteArray("\xEF\xBB\xBFline one\nline two"));
    EXPECT_EQ(Read(Side(QStringLiteral("1_notes.txt"))), QByteArray("hello"));
    // The length is given explicitly because the expected bytes contain NUL characters.
    EXPECT_EQ(Read(Side(QStringLiteral("2_photo.png"))), QByteArray("\x00\xFF\x89PNG\r\n\x1A\n\r\x00", 12));
    EXPECT_EQ(Read(Side(QStringLiteral("3_a:b.txt"))), QByteArray("colon"));
    // Four side files: one history and three attachments.
    EXPECT_EQ(report.SideFiles, 4);

    // Every file is private, whatever the umask; no temporary file is left behind.
    for (const QString& path : {File, Side(QStringLiteral("0_History")), Side(QStringLiteral("2_photo.png"))})
        EXPECT_EQ(Mode(path), 0600u) << path.toStdString();
    // The filter matches ".kvn" anywhere in a name, hidden names included, so any file still in
    // progress would be caught.
    EXPECT_EQ(QDir(QFileInfo(File).path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".kvn")),
              QStringList());
}

// A record without the Passwords right is left out with everything below it, also records the user could read
// there; nothing of it is asked for.
TEST_F(Export, RecordWithoutPasswordsIsLeftOutWithItsSubtree) {
    // Adds a subtree whose top record has NR only (528) but whose descendants grant full rights
    // (1052656).
    kvnfake::Json tree = kvnfake::Json::parse(Tree);
    tree["root"]["children"].push_back(kvnfake::Json::parse(R"(
        {"I": 60, "Na": "Locked plan", "F": 16384, "Sc": 528, "Pa": "plan-pw", "R": 1738281600, "D": 1738281600,
         "children": [
          {"I": 61, "Na": "Open step", "Sc": 1052656, "Pa": "step-pw", "R": 1738281600, "D": 1738281600},
          {"I": 62, "Na": "Deeper", "F": 16, "Sc": 1052656, "children": [{"I": 63, "Na": "Deep", "Sc": 1052656}]}
        ]})"));
    std::string error;
    // Loading the modified tree replaces the fixture the SetUp sign-in used.
    ASSERT_TRUE(Server->LoadFixture(tree, &error)) << error;
    // A new fixture ends the sessions: sign in again.
    Form = std::make_unique<TFormMain>();
    ASSERT_TRUE(SignIn(*Form));
    Server->ClearRequests();
    const TExportReport report = ExportRecords(Options(), *Form);
    EXPECT_TRUE(report.Written);
    // Exactly the names of the plain walk: none of 60 to 63 appear, so the readable records below
    // Locked plan are dropped with it.
    EXPECT_EQ(Names(), (QStringList{"\\", "Top record", "Project", "\\Work\\", "Late", "Mail, \"x\" \\ y",
                                    "\\Work\\Servers\\", "Router", "\\Project\\", "Sub"}));
    // No request of any kind mentions ids 60 to 63. The walk never asks about the left-out
    // subtree.
    for (const auto& r : Server->Requests())
        EXPECT_TRUE(r.Req.Id < 60 || r.Req.Id > 63) << MsgToStr(r.Req.Code).toStdString() << " " << r.Req.Id;
    // Unlike NoRead, a record lacking only Passwords produces no problem.
    EXPECT_FALSE(ProblemMentions(report, QStringLiteral("Locked plan")));
}

// Starts at Servers (id 11) and writes only Name and Security. An index of 0 leaves a column out,
// and the others give the column positions.
TEST_F(Export, RequestsInOrder) {
    TExchangeOptions o = Options();
    o.ParentId = 11;
    o.Indexes.fill(0);
    o.Indexes[ecName] = 1;
    o.Indexes[ecSecurity] = 2;
    ASSERT_TRUE(ExportRecords(o, *Form).Written);
    QStringList seen;
    for (const auto& r : Server->Requests())
        seen << QStringLiteral("%1 %2 %3").arg(MsgToStr(r.Req.Code)).arg(r.Req.Id).arg(r.Req.Flags, 0, 16);
    // First the start record, then its own data and acl, then its listing, then the same data and
    // acl for Router. Nothing is asked for history or files because those columns are off.
    EXPECT_EQ(seen, (QStringList{"msgRec 11 20000", "msgRecGet 11 20000", "msgSec 11 2000", "msgRecsGet 11 78000",
                                 "msgRecGet 14 20000", "msgSec 14 2000"}))
        << "no history or file request for columns not written";
    // rfind with position 0 is a starts-with test: the listing request's text opens with an Sc
    // object.
    EXPECT_EQ(Server->Requests()[3].Req.Text1.rfind("{\"Sc\":", 0), 0u);
    // mid(1) skips the header line. Neither Servers nor Router has its own acl, so both Security
    // cells are empty.
    EXPECT_EQ(Lines().mid(1), (QStringList{"Name,Security", "\\Servers\\,", "Router,"}));
}

// Turns on the comments trailer and password encryption. Late's password is made long and
// non-ASCII to show the cipher keeps it whole.
TEST_F(Export, CommentsTrailerAndEncipheredPasswords) {
    TExchangeOptions o = Options();
    o.Comments = true;
    o.Encrypt = true;
    Server->WithState([](kvnfake::FakeState& s) {
        std::string password(300, 'x'); // far past any short-string limit
        // The ü is two bytes in UTF-8, so the plaintext length differs from its character count.
        password += "ü";
        s.Find(12)->Fields["Pa"] = password;
        return 0;
    });
    ASSERT_TRUE(ExportRecords(o, *Form).Written);
    const QStringList lines = Lines();
    // The ninth blank-separated field of the header is 00000022 in the plain walk and changes with
    // these options.
    EXPECT_EQ(lines[0].split(QLatin1Char(' '))[8], QStringLiteral("00000030"));
    // With comments on, each entry gains a third part after the rights: the same SID again.
    EXPECT_EQ(Row(QStringLiteral("Mail, \"x\" \\ y"))[ecSecurity],
              QStringLiteral("O;S-1-5-21-700-1001:NRpWDCSOP:S-1-5-21-700-1001;S-1-5-32-544:NR:S-1-5-32-544"));
    // The trailer begins at the "--Comments--" line; ASSERT_GT makes sure it exists after the
    // data.
    const qsizetype at = lines.indexOf(QStringLiteral("--Comments--"));
    ASSERT_GT(at, 0);
    // Work's own entries and Mail's, each SID once.
    EXPECT_EQ(lines.mid(at + 1, 4),
              (QStringList{"S-1-5-21-700-1001:S-1-5-21-700-1001", "S-1-5-21-700-513:S-1-5-21-700-513",
                           "S-1-5-32-544:S-1-5-32-544", "Symbols before SID:"}));
    // From the marker to the end of the file there are 11 lines, the marker included.
    EXPECT_EQ(lines.size() - at, 11);

    // Each password deciphers under the header's time text, whole.
    TAESExpandedKey256 ex{}, dex{};
    // The key comes from the header's time text, the fixed clock's "14:05:09", so a reader can
    // derive it from the file alone.
    InitAESKeys(QByteArrayLiteral("14:05:09"), ex, dex);
    for (const auto& [name, plain] : {std::pair<QString, QString>{"Top record", "top-secret"},
                                      {"Late", QString(300, QLatin1Char('x')) + QStringLiteral("ü")}}) {
        // The cell is hex text. AESDecryptHex replaces it in place with the plaintext bytes.
        QByteArray cell = Row(name)[ecPassword].toLatin1();
        EXPECT_NE(cell, plain.toUtf8());
        AESDecryptHex(dex, cell);
        EXPECT_EQ(QString::fromUtf8(cell), plain) << name.toStdString();
    }
    // The root row has no password and stays empty rather than holding an enciphered empty string.
    EXPECT_EQ(Row(QStringLiteral("\\"))[ecPassword], QString());
}

// Each fault hits one request; the file is still written, the problem is in the report and nothing is invented.
TEST_F(Export, FailuresAreReportedAndWriteNothingFalse) {
    // Each case names the fault to inject, extra checks on the written file, and text that must
    // appear among the problems.
    struct Case {
        const char* Name;
        kvnfake::Fault Fault;
        std::function<void(Export&)> Check;
        const char* Says;
    };
    const Case cases[] = {
        {"second download", kvnfake::Fault::Code(msgErr).For(msgFile).Nth(2),
         [](Export& t) {
             // When the second download fails, the next attachment takes number 2. Numbers go only
             // to files actually written.
             EXPECT_EQ(t.Row(QStringLiteral("Mail, \"x\" \\ y"))[ecFiles], QStringLiteral("1_notes.txt:\"2_a:b.txt\""));
             EXPECT_FALSE(QFile::exists(t.Side(QStringLiteral("2_photo.png"))));
             EXPECT_EQ(Read(t.Side(QStringLiteral("2_a:b.txt"))), QByteArray("colon"));
         },
         "The attached file \"photo.png\" (\\Work\\Mail, \"x\" \\ y) could not be downloaded"},
        {"history", kvnfake::Fault::Code(msgErr).For(msgHistory),
         [](Export& t) {
             EXPECT_EQ(t.Row(QStringLiteral("Mail, \"x\" \\ y"))[ecHistory], QString());
             EXPECT_FALSE(QFile::exists(t.Side(QStringLiteral("0_History"))));
             // With no history side file, numbering starts at 0 with notes.txt.
             EXPECT_EQ(t.Row(QStringLiteral("Mail, \"x\" \\ y"))[ecFiles].left(12), QStringLiteral("0_notes.txt:"));
         },
         "The history of \\Work\\Mail, \"x\" \\ y could not be read"},
        {"access list", kvnfake::Fault::Code(msgErr).For(msgSec).Id(13),
         [](Export& t) { EXPECT_EQ(t.Row(QStringLiteral("Mail, \"x\" \\ y"))[ecSecurity], QStringLiteral("O")); },
         "only its own-security mark was written"},
        {"record load", kvnfake::Fault::Code(msgErr).For(msgRecGet).Id(12),
         [](Export& t) { EXPECT_FALSE(t.Names().contains(QStringLiteral("Late"))); },
         "The record \\Work\\Late could not be read"},
        {"folder load", kvnfake::Fault::Code(msgErr).For(msgRecGet).Id(11),
         [](Export& t) {
             // Its path alone heads its contents: Router stays under Servers, never under Work.
             EXPECT_EQ(t.Names(), (QStringList{"\\", "Top record", "Project", "\\Work\\", "Late", "Mail, \"x\" \\ y",
                                               "\\Work\\Servers\\", "Router", "\\Project\\", "Sub"}));
             // The path-only row leaves every column after Name empty.
             EXPECT_EQ(t.Row(QStringLiteral("\\Work\\Servers\\")).mid(1),
                       QStringList(ExchangeColumnCount - 1, QString()));
             // Router below it is written in full; only the folder's own record was lost.
             EXPECT_EQ(t.Row(QStringLiteral("Router")).value(ecImage), QStringLiteral("7"));
         },
         "The folder \\Work\\Servers\\ could not be read; only its path was written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears the previous case's fault and deletes the output folder, so each case starts
        // without old files.
        Server->ClearFaults();
        QDir(QFileInfo(File).path()).removeRecursively();
        Server->AddFault(c.Fault);
        const TExportReport report = ExportRecords(Options(), *Form);
        EXPECT_TRUE(report.Written);
        // Complete() is false because a problem was recorded, even though the file was written.
        EXPECT_FALSE(report.Complete());
        EXPECT_TRUE(ProblemMentions(report, QString::fromUtf8(c.Says))) << report.Problems.join('\n').toStdString();
        c.Check(*this);
    }
}

TEST_F(Export, AttachmentNamesAreReducedOrRefused) {
    // Adds four attachment names to Router that must not become side files as they stand.
    Server->WithState([](kvnfake::FakeState& s) {
        auto& files = s.Find(14)->Files;
        files.push_back({"../../up.txt", {'u'}, 0});
        files.push_back({"..", {'d'}, 0});
        files.push_back({"dir\\.", {'e'}, 0});
        std::string longName(250, 'n'); // longer than a file name may be
        longName += ".txt";
        files.push_back({longName, {'l'}, 0});

        return 0;
    });
    const TExportReport report = ExportRecords(Options(), *Form);
    ASSERT_TRUE(report.Written);
    // "../../up.txt" is reduced to its last part. The number 4 follows Mail's 0 to 3, because the
    // count runs across the whole export.
    EXPECT_EQ(Row(QStringLiteral("Router"))[ecFiles], QStringLiteral("4_up.txt"));
    EXPECT_EQ(Read(Side(QStringLiteral("4_up.txt"))), QByteArray("u"));
    // Nothing is written above the output folder.
    EXPECT_FALSE(QFile::exists(Dir.path() + QStringLiteral("/up.txt")));
    // "..", a name ending in "\.", and a 254-character name are refused, each with a problem
    // naming the record.
    EXPECT_TRUE(ProblemMentions(report, QStringLiteral("\"..\" (\\Work\\Servers\\Router)")));
    EXPECT_TRUE(ProblemMentions(report, QStringLiteral("\"dir\\.\" (\\Work\\Servers\\Router)")));
    EXPECT_TRUE(ProblemMentions(report, QString(250, QLatin1Char('n')) + QStringLiteral(".txt\" (")));
    // Three refusals plus the NoRead problem make four.
    EXPECT_EQ(report.Problems.size(), 4) << "with NoRead";
}

TEST_F(Export, ProblemsShownInOneBox) {
    TExportReport report;
    // An empty report shows no box at all.
    ShowExportProblems(report);
    EXPECT_TRUE(Boxes.isEmpty());
    for (int i = 1; i <= 22; ++i)
        report.Problems << QStringLiteral("problem %1").arg(i);
    ShowExportProblems(report);
    ASSERT_EQ(Boxes.size(), 1);
    const QStringList lines = Boxes[0].Text.split(QLatin1Char('\n'));
    // 22 lines: the heading, the first 20 problems, and a count of the 2 left over.
    EXPECT_EQ(lines.size(), 22);
    EXPECT_EQ(lines.first(), QStringLiteral("The export met these problems:"));
    EXPECT_EQ(lines[20], QStringLiteral("problem 20"));
    EXPECT_EQ(lines.last(), QStringLiteral("... and 2 more."));
    EXPECT_EQ(Boxes[0].Flags, 0x30);
}

// ExportBatch returns 1 when the file was written with problems, and 2 when nothing was written.
TEST_F(Export, BatchRunPrintsProblemsAndEndsNonZero) {
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgFile).Nth(2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExportBatch(File, *Form), 1);
    // The problems go to stderr in batch mode, the failed download among them.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"photo.png\""), std::string::npos) << err;
    EXPECT_TRUE(QFile::exists(File));

    testing::internal::CaptureStderr();
    // The second run replaces the file without asking, so no box appears, and still returns 1
    // because NoRead is still left out.
    EXPECT_EQ(ExportBatch(File, *Form), 1) << "an existing file is replaced without a question; NoRead still reported";
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Boxes.isEmpty());

    // A refusal writes nothing: 2, and the previous file stays.
    const QByteArray before = Read(File);
    // Level 2 in the install options refuses the batch run. The message still appears as a box,
    // and the file from the run before is kept byte for byte.
    SetLevel(PrgInstPath + PrgOptIni, 2);
    EXPECT_EQ(ExportBatch(File, *Form), 2);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Text, QStringLiteral("Data export is not allowed by administrator!"));
    EXPECT_EQ(Read(File), before);
}

TEST_F(Export, Refusals) {
    const QString options = PrgInstPath + PrgOptIni;
    const QString settings = PrgUSetPath + PrgSetIni;
    const QString notWritable = QStringLiteral("Destination folder is not writable. Please select another folder!");
    const QString same = QStringLiteral("You can't use the same symbol for the field separator and text qualifier!");
    const QString notUsable = QStringLiteral("The field separator and the text qualifier must each be one character "
                                             "other than a blank, a line break, a digit, $, %, ^, # or a backslash!");
    // A plain file, so any path that treats it as a folder cannot be created.
    QFile blocker(Dir.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* Name;
        std::function<void(TExchangeOptions&)> Set;
        // Cases with a box expect exactly one box with these flags. A case without a box must
        // leave exactly one problem.
        QString Box; // empty: no box, a problem in the report
        int Flags;
    };
    const Case cases[] = {
        {"level 1 without Owner",
         [&](TExchangeOptions& o) {
             SetLevel(options, 1);
             // Secret's rights (528) lack Owner, so level 1 refuses this start.
             o.ParentId = 20;
         },
         "Export is available only for owners of the records!", 0x40},
        {"level 2", [&](TExchangeOptions&) { SetLevel(options, 2); }, "Data export is not allowed by administrator!",
         0x40},
        {"the user's level when options are for all",
         [&](TExchangeOptions&) {
             SetLevel(options, 0);
             // OptionsForAll in the user settings makes the user's level 2 apply over the install
             // options' 0.
             SetLevel(settings, 2, true);
         },
         "Data export is not allowed by administrator!", 0x40},
        {"unknown level", [&](TExchangeOptions&) { SetLevel(options, 7); }, QString(), 0},
        {"same symbol",
         [](TExchangeOptions& o) {
             // Index -1 means the typed text is used instead of a list entry.
             o.QualIndex = -1;
             o.QualText = QStringLiteral(",");
         },
         same, 0x40},
        {"escape character as separator",
         [](TExchangeOptions& o) {
             o.SepIndex = -1;
             o.SepText = QStringLiteral("#");
         },
         notUsable, 0x40},
        {"digit as qualifier",
         [](TExchangeOptions& o) {
             o.QualIndex = -1;
             o.QualText = QStringLiteral("1");
         },
         notUsable, 0x40},
        // A folder row's path would split at it, or read as a quoted name.
        {"backslash as separator",
         [](TExchangeOptions& o) {
             o.SepIndex = -1;
             o.SepText = QStringLiteral("\\");
         },
         notUsable, 0x40},
        {"backslash as qualifier",
         [](TExchangeOptions& o) {
             o.QualIndex = -1;
             o.QualText = QStringLiteral("\\");
         },
         notUsable, 0x40},
        {"empty separator",
         [](TExchangeOptions& o) {
             o.SepIndex = -1;
             o.SepText.clear();
         },
         notUsable, 0x40},
        // The header's codes would split at a blank ("# 000402"), or open a quoted part at a typed double quote.
        {"blank separator",
         [](TExchangeOptions& o) {
             o.SepIndex = -1;
             o.SepText = QStringLiteral(" ");
         },
         notUsable, 0x40},
        {"blank qualifier",
         [](TExchangeOptions& o) {
             o.QualIndex = -1;
             o.QualText = QStringLiteral(" ");
         },
         notUsable, 0x40},
        {"half a surrogate pair",
         [](TExchangeOptions& o) {
             o.SepIndex = -1;
             // The emoji is two UTF-16 units, so it is not a single character.
             o.SepText = QStringLiteral("😀");
         },
         notUsable, 0x40},
        {"typed double quote is the qualifier's entry",
         [](TExchangeOptions& o) {
             o.SepIndex = -1;
             // A typed double quote counts as the same symbol as the qualifier.
             o.SepText = QStringLiteral("\"");
         },
         same, 0x40},
        {"{Tab} for both",
         [](TExchangeOptions& o) {
             o.SepIndex = ExchangeTabEntry;
             o.QualIndex = ExchangeTabEntry;
         },
         same, 0x40},
        {"unwritable folder",
         [&](TExchangeOptions& o) { o.File = blocker.fileName() + QStringLiteral("/sub/out.csv"); }, notWritable, 0x40},
        {"a folder as the file", [&](TExchangeOptions& o) { o.File = Dir.path(); }, notWritable, 0x40},
        {"existing file answered No",
         [&](TExchangeOptions& o) {
             // Writes "previous" into File and answers No to the overwrite question. This case is
             // last, so the check after the loop sees its result.
             QDir().mkpath(QFileInfo(o.File).path());
             QFile f(o.File);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("previous");
             BoxAnswer = IDNO;
         },
         "Destination file already exists. Are you sure you want to rewrite it?", 0x34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removing both ini files resets the level, so one case's settings do not leak into the
        // next.
        QFile::remove(options);
        QFile::remove(settings);
        Boxes.clear();
        // IDOK is the default answer. Only the last case changes it.
        BoxAnswer = IDOK;
        Server->ClearRequests();
        TExchangeOptions o = Options();
        c.Set(o);
        const TExportReport report = ExportRecords(o, *Form);
        EXPECT_FALSE(report.Written);
        EXPECT_TRUE(report.Refused);
        if (c.Box.isEmpty()) {
            EXPECT_TRUE(Boxes.isEmpty());
            EXPECT_EQ(report.Problems.size(), 1);
        } else {
            ASSERT_EQ(Boxes.size(), 1);
            EXPECT_EQ(Boxes[0].Text, c.Box);
            EXPECT_EQ(Boxes[0].Flags, c.Flags);
        }
        // Every refusal happens after one request and before the walk starts.
        EXPECT_EQ(Server->RequestCount(), 1u) << "only the gate was asked";
        // The side-file folder must not be created for a refused run.
        EXPECT_FALSE(QFileInfo::exists(Dir.path() + QStringLiteral("/out/DataFile.files"))) << "no side file";
    }
    EXPECT_EQ(Read(File), QByteArray("previous")) << "answered No: untouched";

    // Yes replaces it; level 1 with the Owner right passes.
    Boxes.clear();
    // Level 1 with default options passes. The one box is the overwrite question, answered Yes, so
    // the file is replaced with a new export.
    BoxAnswer = IDYES;
    SetLevel(options, 1);
    const TExportReport report = ExportRecords(Options(), *Form);
    EXPECT_TRUE(report.Written);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_TRUE(Read(File).startsWith("\xEF\xBB\xBFKVNCSV: "));
}

TEST_F(Export, ReplacedFileBecomesPrivate) {
    QDir().mkpath(QFileInfo(File).path());
    QFile f(File);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A world-readable file already in place, to check that replacing it does not keep its mode.
    ASSERT_EQ(::chmod(QFile::encodeName(File).constData(), 0644), 0);
    // With umask 0, creation modes are not narrowed, so 0600 can only come from the export. The
    // old mask is restored right after the call.
    const mode_t oldMask = ::umask(0);
    TExchangeOptions o = Options();
    // Batch skips the overwrite question for the existing file.
    o.Batch = true;
    const TExportReport report = ExportRecords(o, *Form);
    ::umask(oldMask);
    ASSERT_TRUE(report.Written);
    EXPECT_EQ(Mode(File), 0600u);
    EXPECT_EQ(Mode(Side(QStringLiteral("1_notes.txt"))), 0600u);
}

// A run that fails half-way leaves the previous export, its side files included, as it was.
TEST_F(Export, FailureKeepsThePreviousExport) {
    TExchangeOptions o = Options();
    o.Batch = true;
    ASSERT_TRUE(ExportRecords(o, *Form).Written);
    const QByteArray before = Read(File);
    const QByteArray historyBefore = Read(Side(QStringLiteral("0_History")));
    // Changes the server's data so that a new export would differ from the saved one.
    Server->WithState([](kvnfake::FakeState& s) {
        s.Find(13)->History = "changed";
        s.Find(5)->Fields["Na"] = "Renamed";
        return 0;
    });

    // The disk fills up while the new file is written.
    {
        // SIGXFSZ is ignored so that writing past the limit fails with an error instead of ending
        // the test process.
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old);
        rlimit oldLimit{};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        rlimit small = oldLimit;
        // A 200-byte file size limit makes the write fail partway through.
        small.rlim_cur = 200;
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Both the limit and the signal handler are restored right after the call, before any
        // assertion can return early.
        const TExportReport report = ExportRecords(o, *Form);
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        ::sigaction(SIGXFSZ, &old, nullptr);
        EXPECT_FALSE(report.Written);
        EXPECT_TRUE(ProblemMentions(report, QStringLiteral("The export could not be written")))
            << report.Problems.join('\n').toStdString();
    }
    // The earlier export and its history side file are unchanged after the failed write.
    EXPECT_EQ(Read(File), before);
    EXPECT_EQ(Read(Side(QStringLiteral("0_History"))), historyBefore);

    // The server goes away in the middle of the walk: one connection box, nothing more asked, nothing written.
    Server->AddFault(kvnfake::Fault::Close().For(msgRecGet).Id(12));
    Server->ClearRequests();
    const TExportReport report = ExportRecords(o, *Form);
    EXPECT_FALSE(report.Written);
    EXPECT_TRUE(ProblemMentions(report, QStringLiteral("The connection to the server was lost")));
    // One box tells about the lost connection.
    EXPECT_EQ(Boxes.size(), 1);
    // No request follows the one that lost the connection.
    EXPECT_EQ(Server->Requests().back().Req.Id, 12u) << "the walk stops at the lost request";
    EXPECT_EQ(Read(File), before);
    EXPECT_EQ(Read(Side(QStringLiteral("0_History"))), historyBefore);
    EXPECT_EQ(QDir(QFileInfo(File).path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".kvn")),
              QStringList());
}

// A folder whose own record cannot be read still heads its contents with its path; a root the server does not keep
// as a record is no problem at all.
TEST_F(Export, UnreadableFolderRecordKeepsItsContents) {
    // The full name list of the plain walk, reused below.
    const QStringList all{
        "\\",     "Top record",  "Project", "\\Work\\", "Late", "Mail, \"x\" \\ y", "\\Work\\Servers\\",
        "Router", "\\Project\\", "Sub"};
    const QStringList noRead{QStringLiteral("The record \\NoRead may not be read (no Read right); it was left out.")};
    const QStringList pathOnly(ExchangeColumnCount - 1, QString());

    // The root's own record fails to load, yet the walk goes on under the root's path.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecGet).Id(0));
    TExportReport report = ExportRecords(Options(), *Form);
    ASSERT_TRUE(report.Written);
    EXPECT_EQ(Names(), all);
    EXPECT_EQ(Row(QStringLiteral("\\")).mid(1), pathOnly);
    // Only NoRead is reported; the unreadable root record adds no problem.
    EXPECT_EQ(report.Problems, noRead);

    // The start folder's name comes from the gate when its record cannot be read.
    Server->ClearFaults();
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecGet).Id(10));
    TExchangeOptions o = Options();
    // Starts at Work (id 10), whose own record fails. Its name must therefore come from the
    // start-record request.
    o.ParentId = 10;
    o.Batch = true;
    report = ExportRecords(o, *Form);
    ASSERT_TRUE(report.Written);
    EXPECT_EQ(Names(), (QStringList{"\\Work\\", "Late", "Mail, \"x\" \\ y", "\\Work\\Servers\\", "Router"}));
    EXPECT_EQ(Row(QStringLiteral("\\Work\\")).mid(1), pathOnly);
    EXPECT_EQ(report.Problems,
              QStringList{QStringLiteral("The folder \\Work\\ could not be read; only its path was written.")});
    // A folder written with its path only counts as a problem, so BatchExitCode gives 1.
    EXPECT_EQ(BatchExitCode(report), 1);
}

// A folder whose contents are unknown makes no file: the last good export and its side files stay as they were, and
// the batch run ends with 2 naming the folder. A record that could not be read is still a row left out, with 1.
TEST_F(Export, UnlistedFolderKeepsThePreviousExport) {
    testing::internal::CaptureStderr();
    // The first run returns 1 because of NoRead. Its file and side files are the baseline for the
    // cases below.
    ASSERT_EQ(ExportBatch(File, *Form), 1) << "NoRead";
    testing::internal::GetCapturedStderr();
    const QByteArray before = Read(File);
    const QByteArray history = Read(Side(QStringLiteral("0_History")));
    const QByteArray notes = Read(Side(QStringLiteral("1_notes.txt")));
    ASSERT_TRUE(before.contains("Router"));
    // Changes the history so that a new export would change the side file.
    Server->WithState([](kvnfake::FakeState& s) {
        s.Find(13)->History = "changed";
        return 0;
    });
    struct Case {
        const char* Name;
        kvnfake::Fault Fault;
        TRecId Id;
        const char* Says;
    };
    // Each case makes one folder's listing fail and names the id the last request must carry.
    const Case cases[] = {
        {"root listing refused", kvnfake::Fault::Code(msgErr).For(msgRecsGet).Id(0), 0,
         "The contents of the folder \\ could not be listed; nothing was written."},
        {"subfolder listing refused", kvnfake::Fault::Code(msgErr).For(msgRecsGet).Id(11), 11,
         "The contents of the folder \\Work\\Servers\\ could not be listed; nothing was written."},
        {"listing unreadable", kvnfake::Fault::Text("not a listing").For(msgRecsGet).Id(10), 10,
         "The contents of the folder \\Work\\ could not be listed; nothing was written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Server->ClearFaults();
        Server->ClearRequests();
        Server->AddFault(c.Fault);
        testing::internal::CaptureStderr();
        // A listing failure returns 2 and writes nothing, unlike a record failure, which returns
        // 1.
        EXPECT_EQ(ExportBatch(File, *Form), 2);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.Says), std::string::npos) << err;
        // The walk stops at the failed listing.
        EXPECT_EQ(Server->Requests().back().Req.Code, msgRecsGet) << "nothing more was asked";
        EXPECT_EQ(Server->Requests().back().Req.Id, c.Id);
        EXPECT_EQ(Read(File), before);
        EXPECT_EQ(Read(Side(QStringLiteral("0_History"))), history);
        EXPECT_EQ(Read(Side(QStringLiteral("1_notes.txt"))), notes);
        EXPECT_EQ(QDir(QFileInfo(File).path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".kvn")),
                  QStringList());
    }

    Server->ClearFaults();
    // Only Late's record fails this time: the file is written without Late and returns 1.
    Server->AddFault(kvnfake::Fault::Code(msgErr).For(msgRecGet).Id(12));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExportBatch(File, *Form), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The record \\Work\\Late could not be read; it was left out."), std::string::npos) << err;
    EXPECT_FALSE(Names().contains(QStringLiteral("Late")));
    EXPECT_TRUE(Names().contains(QStringLiteral("Router")));
    // The new history side file is written with "changed", so this run did replace the previous
    // export.
    EXPECT_EQ(Read(Side(QStringLiteral("0_History"))), QByteArray("\xEF\xBB\xBF"
                                                                  "changed"));
}

// The dialog's boxes: what the header cannot carry is refused at OK, and a double quote typed into a box is written
// as its entry, so that the file reads back as an exchange file.
TEST_F(Export, DialogSymbolsTheHeaderCannotCarry) {
    TFormMain* const oldMain = FormMain;
    // The dialog runs against this test's form. The global is put back at the end.
    FormMain = Form.get();
    const QString notUsable = QStringLiteral("The field separator and the text qualifier must each be one character "
                                             "other than a blank, a line break, a digit, $, %, ^, # or a backslash!");
    const QString same = QStringLiteral("You can't use the same symbol for the field separator and text qualifier!");
    struct Case {
        const char* Name;
        std::function<void(TFormImport&)> Set;
        QString Box;
    };
    const Case cases[] = {
        {"blank typed as separator", [](TFormImport& d) { d.cmbSeparator->setEditText(QStringLiteral(" ")); },
         notUsable},
        {"blank typed as qualifier", [](TFormImport& d) { d.cmbQualifier->setEditText(QStringLiteral(" ")); },
         notUsable},
        {"backslash typed as separator", [](TFormImport& d) { d.cmbSeparator->setEditText(QStringLiteral("\\")); },
         notUsable},
        {"backslash typed as qualifier", [](TFormImport& d) { d.cmbQualifier->setEditText(QStringLiteral("\\")); },
         notUsable},
        {"double quote typed as separator", [](TFormImport& d) { d.cmbSeparator->setEditText(QStringLiteral("\"")); },
         same},
        {"{Tab} for both",
         [](TFormImport& d) {
             d.cmbSeparator->setCurrentIndex(ExchangeTabEntry);
             d.cmbQualifier->setCurrentIndex(ExchangeTabEntry);
         },
         same},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Boxes.clear();
        // A new dialog for each case, so no symbol typed in an earlier case is carried over.
        TFormImport dialog(nullptr, true, QString(), 0);
        dialog.edtFile->setText(File);
        c.Set(dialog);
        // OK shows one box and does not accept the dialog, so no file is created.
        dialog.btnOKClick();
        ASSERT_EQ(Boxes.size(), 1);
        EXPECT_EQ(Boxes[0].Text, c.Box);
        EXPECT_NE(dialog.result(), int(QDialog::Accepted));
        EXPECT_FALSE(QFileInfo::exists(File));
    }

    Boxes.clear();
    {
        TFormImport dialog(nullptr, true, QString(), 0);
        dialog.edtFile->setText(File);
        // A double quote typed as the separator, with the qualifier at list entry 5, passes.
        dialog.cmbSeparator->setEditText(QStringLiteral("\""));
        dialog.cmbQualifier->setCurrentIndex(5);
        dialog.btnOKClick();
        EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    }
    // The one box lists the problems, here the NoRead record.
    EXPECT_EQ(Boxes.size(), 1) << "NoRead";
    const QStringList lines = Lines();
    ASSERT_GT(lines.size(), 3);
    // The third-from-last header field encodes the chosen symbols; here it is 04000502.
    EXPECT_EQ(lines[0].section(QLatin1Char(' '), -3, -3), QStringLiteral("04000502"));
    TExchangeOptions back = TExchangeOptions::Defaults();
    // Reading the header back recovers the double quote as the separator and an apostrophe as the
    // qualifier.
    ASSERT_TRUE(ReadCSVOptions(lines, back));
    EXPECT_EQ(back.FileType, 1);
    EXPECT_EQ(back.Separator(), QLatin1Char('"'));
    EXPECT_EQ(back.Qualifier(), QLatin1Char('\''));
    // lines[3] is the Top record row. Split with the read-back symbols, it yields the password
    // intact.
    EXPECT_EQ(SplitCSVLine(lines[3], back.Separator(), back.Qualifier()).value(ecPassword),
              QStringLiteral("top-secret"));
    FormMain = oldMain;
}
