// The import run against the fake server: an export read back into an empty folder field by field, the separator
// and qualifier pairs, a version-1 exchange file, a generic CSV file with a column map, a Password Safe text file,
// and the failures, whose counts must match what the server was asked.
#include "E2eFixture.h"

#include "core/uClasses.h"
#include "core/uTypes.h"
#include "dialogs/uExchange.h"
#include "dialogs/uImportRun.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using kvnfake::Fault;
using kvnfake::Json;

// Src (10) holds what is exported; Dst (50) is empty; Busy (60) holds a folder "a" and a record "B" that is not a
// folder; Closed (70) may be listed but nothing may be created in it.
const char* const Tree = R"({
  "users": [{"login": "demo", "password": "demo", "domain": "DEMO", "sid": "S-1-5-21-700-1001",
             "groups": ["S-1-5-21-700-513"]}],
  "root": {"Na": "", "R": 1738281600, "D": 1738281600, "children": [
    {"I": 10, "Na": "Src", "F": 16, "Cm": "folder note", "Lo": "flog", "R": 1738281600, "D": 1738285200,
     "children": [
      {"I": 11, "Na": "Mail, \"x\" \\ y ü", "Lo": "me,\"q\"", "Pa": "p,\"w\"\\ü€", "Ur": "https://m.example/?a=1,b",
       "Cm": "line one\r\nline two\nline three", "C1": "c1 ,\"", "C2": "c2", "C3": "x\ny", "A": "add\r\nmore",
       "Ss": "10.0.0.1", "S0": "-p 2222", "SL": "admin", "SP": "sshpw", "Pr": "/bin/prog", "P0": "--x",
       "Fd": "/tmp", "FL": "fl", "Ic": 7, "F": 4128, "X": 1767225600, "R": 1738281600, "D": 1738332309,
       "acl": [{"S": "S-1-5-21-700-1001", "F": 1052656}, {"S": "S-1-5-32-544", "F": 528}],
       "history": ["old one", "old two"],
       "files": [{"name": "notes.txt", "text": "hello"}, {"name": "bin.dat", "base64": "AP+JUE5HDQoaCg0A"},
                 {"name": "empty.txt", "text": ""}, {"name": "a b:c.txt", "text": "colon"}]},
      {"I": 12, "Na": "Empty", "R": 1738281600, "D": 1738281600},
      {"I": 13, "Na": "Long", "Pa": "LONGPASSWORD", "R": 1738281600, "D": 1738281600},
      {"I": 14, "Na": "Sub\\Folder", "F": 16, "R": 1738281600, "D": 1738281600, "children": [
        {"I": 15, "Na": "Deep", "Lo": "d", "Pa": "#44 stays", "R": 1738281600, "D": 1738281600}
      ]}
    ]},
    {"I": 50, "Na": "Dst", "F": 16, "R": 1738281600, "D": 1738281600},
    {"I": 60, "Na": "Busy", "F": 16, "R": 1738281600, "D": 1738281600, "children": [
      {"I": 61, "Na": "a", "F": 16, "R": 1738281600, "D": 1738281600},
      {"I": 62, "Na": "B", "R": 1738281600, "D": 1738281600}
    ]},
    {"I": 70, "Na": "Closed", "F": 16, "Sc": 528, "R": 1738281600, "D": 1738281600}
  ]}
})";

// Searches depth-first for the first object whose "I" equals AId, looking through object values
// and array items. It returns a pointer into ANode, valid only while that Json lives, or nullptr
// when nothing matches. The root object carries no "I", so it is never matched.
const Json* FindId(const Json& ANode, uint32_t AId) {
    if (ANode.is_object() && ANode.contains("I") && ANode["I"].get<uint32_t>() == AId) return &ANode;
    if (ANode.is_object())
        for (const auto& [key, value] : ANode.items())
            if (value.is_object() || value.is_array())
                if (const Json* found = FindId(value, AId)) return found;
    if (ANode.is_array())
        for (const auto& item : ANode)
            if (const Json* found = FindId(item, AId)) return found;
    return nullptr;
}

std::string Lf(std::string AText) {
    // Turns each CR or CRLF into one LF, then drops trailing LFs. For example "add\r\nmore\n"
    // becomes "add\nmore" and "a\r\rb" becomes "a\n\nb".
    std::string out;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r') {
            out += '\n';
            if (i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            out += AText[i];
        }
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What the exchange file carries of an item, in a form to compare. Not carried, so left out: ids, Domain, creator,
// editor, the star, attachment upload dates, and a record shown as a folder (it comes back as a record and a
// folder; not in these trees). Line breaks compare as LF.
Json Carried(const Json& ARec) {
    Json out = Json::object();
    for (const auto& [key, value] : ARec.items()) {
        // Ids, parent and the other listed keys are left out, because a copy made under another
        // folder is expected to differ in them.
        if (key == "I" || key == "Do" || key == "Co" || key == "Eo" || key == "children" || key == "O") continue;
        if (key == "history") {
            // History is compared as one string with LF line ends, so the line ends written into
            // the file do not matter.
            out[key] = Lf(value.get<std::string>());
        } else if (key == "files") {
            Json files = Json::array();
            // Each attachment is reduced to a name and base64 pair, and the list is sorted, so the
            // order of uploads does not matter.
            for (const auto& f : value)
                files.push_back({f["name"], f["base64"]});
            std::sort(files.begin(), files.end());
            out[key] = files;
        } else if (value.is_string()) {
            // An empty string counts as absent, so a field left empty on one side and not stored
            // on the other still compare equal.
            if (!value.get<std::string>().empty()) out[key] = Lf(value.get<std::string>());
        } else if (key == "F") {
            // For record 11, F is 4128, which is 0x1020, and masking with 0x1030 keeps 0x1020.
            out[key] = value.get<uint32_t>() & 0x1030; // folder, expires, own security
        } else if (key == "X") {
            // X is compared only when F has 0x20. Record 11 has it, so its date must come back as
            // well.
            if (ARec.value("F", 0u) & 0x20) out[key] = value;
        } else if (key == "Ic") {
            // An icon of 0 counts as absent, like an empty string.
            if (value.get<uint32_t>() != 0) out[key] = value;
        } else {
            out[key] = value;
        }
    }
    if (ARec.contains("children")) {
        Json children = Json::array();
        for (const auto& c : ARec["children"])
            children.push_back(Carried(c));
        // Children are sorted by name, so the order in which the import created them does not
        // matter.
        std::sort(children.begin(), children.end(),
                  [](const Json& a, const Json& b) { return a.value("Na", "") < b.value("Na", ""); });
        out["children"] = children;
    }
    return out;
}

// The fixture loads the Tree state into the fake server and signs a form in. It then empties the
// request log, so each test counts only its own requests. File lies in a temporary folder that is
// removed after the test.
class Import : public ServerTest {
public:
    QTemporaryDir Dir;
    std::unique_ptr<TFormMain> Form;
    QString File;

    void SetUp() override {
        ServerTest::SetUp();
        std::string error;
        ASSERT_TRUE(Server->LoadFixtureText(Tree, &error)) << error;
        ASSERT_TRUE(Dir.isValid());
        Form = std::make_unique<TFormMain>();
        ASSERT_TRUE(SignIn(*Form));
        // Sign-in requests are dropped from the log here. Without this, Count and CreatedInLog
        // would include them.
        Server->ClearRequests();
        File = Dir.path() + QStringLiteral("/DataFile.csv");
    }
    void TearDown() override {
        Form.reset();
        ServerTest::TearDown();
    }

    TExchangeOptions ExportOptions() {
        // Fixed date and time formats, and a clock that always returns the same moment, make the
        // exported text the same on every run. ParentId 10 exports Src and everything under it.
        TFormatSettings fs = TFormatSettings::Invariant();
        fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
        TExchangeOptions o = TExchangeOptions::Defaults(fs);
        o.DateSep = QStringLiteral("-");
        o.DateFormat = QStringLiteral("yyyy-MM-dd");
        o.TimeSep = QStringLiteral(":");
        o.TimeFormat = QStringLiteral("hh:mm:ss");
        o.File = File;
        o.ParentId = 10;
        o.Batch = true;
        o.Clock = [] { return EncodeDateTime(2025, 1, 31, 14, 5, 9, 0); };
        return o;
    }

    // The options the dialog would hand over after loading the file: a generic file keeps the dialog's starting
    // column map (every field at its position, Name not mapped).
    TExchangeOptions Loaded(TRecId AParent, int AFileType = 1) {
        // OpenImportFile and ReadCSVOptions take the file's header into o, overriding the
        // defaults. Name is set to 0 first, so a generic file, which has no header, leaves it
        // unmapped as the dialog would.
        TFormatSettings fs = TFormatSettings::Invariant();
        TExchangeOptions o = TExchangeOptions::Defaults(fs);
        o.FileType = AFileType;
        o.Indexes[ecName] = 0;
        QStringList lines;
        // EXPECT is used instead of ASSERT because this helper returns a value.
        EXPECT_TRUE(OpenImportFile(File, lines));
        ReadCSVOptions(lines, o);
        o.File = File;
        o.ParentId = AParent;
        // A fixed clock different from the export's, so a date the import cannot read gets a known
        // time that tests compare against.
        o.Clock = [] { return EncodeDateTime(2025, 2, 1, 9, 0, 0, 0); };
        return o;
    }

    void Write(const QByteArray& AText) {
        // The file is opened with Truncate, so each Write replaces what an earlier turn left.
        QFile f(File);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(AText);
    }

    Json Subtree(uint32_t AId) const {
        const Json snap = Server->Snapshot();
        // Id 0 stands for the root. An unknown id gives a null Json, on which contains is false,
        // so Child and ChildNames then return 0 and nothing.
        const Json* node = AId == 0 ? (snap.contains("root") ? &snap["root"] : nullptr) : FindId(snap, AId);
        return node ? *node : Json();
    }
    // The one child of AId named AName.
    uint32_t Child(uint32_t AId, const std::string& AName) const {
        // Returns 0 when no child has that name, and tests treat 0 as "not created". With
        // duplicate names the first in server order wins.
        const Json node = Subtree(AId);
        if (node.contains("children"))
            for (const auto& c : node["children"])
                if (c.value("Na", "") == AName) return c["I"].get<uint32_t>();
        return 0;
    }
    std::vector<std::string> ChildNames(uint32_t AId) const {
        std::vector<std::string> names;
        const Json node = Subtree(AId);
        if (node.contains("children"))
            for (const auto& c : node["children"])
                names.push_back(c.value("Na", ""));
        return names;
    }

    // Items the server created, as its log shows them.
    int CreatedInLog() const {
        // A creation is a msgRec with flags 0x1000 that was answered msgOk and not injected. Tests
        // compare this count with report.Created, so the report can neither overcount nor
        // undercount.
        int n = 0;
        for (const auto& r : Server->Requests())
            if (r.Req.Code == msgRec && r.Req.Flags == 0x1000 && r.ReplyCode == msgOk && !r.Faulted) ++n;
        return n;
    }
    int Count(uint32_t ACode, uint32_t AFlags) const {
        // Counts requests by code and flags whatever their reply, so refused ones count too.
        const auto requests = Server->Requests();
        return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
            return r.Req.Code == ACode && r.Req.Flags == AFlags;
        }));
    }
};

// The bool parameter is the export's Encrypt option.
class ImportRoundTrip : public Import, public ::testing::WithParamInterface<bool> {};

TEST_P(ImportRoundTrip, ExportReadBackIntoAnEmptyFolderIsTheSameSubtree) {
    TExchangeOptions out = ExportOptions();
    out.Encrypt = GetParam();
    const TExportReport exported = ExportRecords(out, *Form);
    ASSERT_TRUE(exported.Complete()) << exported.Problems.join(QLatin1Char('\n')).toStdString();
    // The 300-byte password is put in after the export's fixture: long and non-ASCII.
    Server->ClearRequests();

    TExchangeOptions in = Loaded(50);
    // The export writes whether passwords are enciphered into the header, and Loaded reads it back
    // as Decrypt.
    EXPECT_EQ(in.Decrypt, GetParam());
    const TImportReport report = ImportRecords(in, *Form);
    EXPECT_TRUE(report.Success()) << report.Problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report.Created, 6); // Src, its four items, Deep
    EXPECT_EQ(report.Created, CreatedInLog());
    EXPECT_EQ(report.Failed, 0);
    // Record 11 is the only item with history, an access list and attachments, so the import sends
    // one history, one access list and four files.
    EXPECT_EQ(Count(msgHistory, 0x4000), 1);
    EXPECT_EQ(Count(msgSec, 0x4000), 1);
    EXPECT_EQ(Count(msgFile, 0x1000), 4);

    const uint32_t copy = Child(50, "Src");
    ASSERT_NE(copy, 0u);
    // Dumping both sides with an indent of 1 turns any difference into a readable diff in the test
    // output.
    EXPECT_EQ(Carried(Subtree(copy)).dump(1), Carried(Subtree(10)).dump(1));
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, ImportRoundTrip, ::testing::Bool());

TEST_F(Import, LongAndNonAsciiPasswordsSurviveEncipheringBothWays) {
    for (const std::string& pw :
         {std::string(), std::string("ü"), std::string(300, 'k'), std::string(150, 'x') + "€"}) {
        Server->WithState([&](kvnfake::FakeState& s) {
            s.Find(13)->Fields["Pa"] = pw;
            return 0;
        });
        for (bool encrypt : {false, true}) {
            TExchangeOptions out = ExportOptions();
            out.Encrypt = encrypt;
            out.ParentId = 10;
            ASSERT_TRUE(ExportRecords(out, *Form).Complete());
            // Dst is found by name each turn. Earlier copies stay under it.
            const uint32_t target = Child(0, "Dst");
            const TImportReport report = ImportRecords(Loaded(target), *Form);
            EXPECT_TRUE(report.Success()) << report.Problems.join(QLatin1Char('\n')).toStdString();
            const std::vector<std::string> names = ChildNames(target);
            const uint32_t src = Child(target, "Src");
            ASSERT_NE(src, 0u);
            EXPECT_EQ(Subtree(Child(src, "Long")).value("Pa", ""), pw) << encrypt;
            // Next turn imports into a fresh folder.
            Server->WithState([&](kvnfake::FakeState& s) {
                // The copy is renamed so the next turn's Child(target, "Src") finds only the new
                // copy.
                s.Find(src)->Fields["Na"] = "done";
                return 0;
            });
        }
    }
}

TEST_F(Import, EverySeparatorAndQualifierPairReadsBack) {
    const int sepEntries[] = {0, 1, 2, 3, 6};
    const int qualEntries[] = {4, 5, 6};
    int turn = 0;
    for (int sep : sepEntries)
        for (int qual : qualEntries) {
            // Both lists contain the entry ExchangeTabEntry. Choosing it for both would make the
            // separator and the qualifier one character, so that pair is skipped.
            if (sep == ExchangeTabEntry && qual == ExchangeTabEntry) continue; // one symbol for both: refused
            TExchangeOptions out = ExportOptions();
            out.SepIndex = sep;
            out.QualIndex = qual;
            ASSERT_TRUE(ExportRecords(out, *Form).Complete()) << sep << qual;
            const TImportReport report = ImportRecords(Loaded(50), *Form);
            EXPECT_TRUE(report.Success())
                << sep << "/" << qual << report.Problems.join(QLatin1Char('\n')).toStdString();
            const uint32_t copy = Child(50, "Src");
            ASSERT_NE(copy, 0u);
            // The separator and qualifier pair is printed with each failure, so a failing pair can
            // be named.
            EXPECT_EQ(Carried(Subtree(copy)).dump(1), Carried(Subtree(10)).dump(1)) << sep << "/" << qual;
            Server->WithState([&](kvnfake::FakeState& s) {
                // The copy is renamed with a turn number, so the next pair's copy is the only
                // "Src" under Dst.
                s.Find(copy)->Fields["Na"] = "turn " + std::to_string(++turn);
                return 0;
            });
        }
}

TEST_F(Import, RandomColumnSubsetsAndOrders) {
    // A fixed seed makes the six subsets and orders the same on every run.
    std::mt19937 random(18);
    for (int turn = 0; turn < 6; ++turn) {
        TExchangeOptions out = ExportOptions();
        std::vector<int> columns;
        // Each column from 1 up is kept with chance 2 in 3, and column 0 is always kept. After
        // shuffling, Indexes holds each kept column's 1-based position, and 0 means not exported.
        for (int j = 1; j < ExchangeColumnCount; ++j)
            if (random() % 3 != 0) columns.push_back(j);
        columns.push_back(0);
        std::shuffle(columns.begin(), columns.end(), random);
        out.Indexes.fill(0);
        for (size_t k = 0; k < columns.size(); ++k)
            out.Indexes[columns[k]] = static_cast<uint8_t>(k + 1);
        ASSERT_TRUE(ExportRecords(out, *Form).Complete());
        TExchangeOptions in = Loaded(50);
        // The header carries the column map, so the import reads exactly the map the export wrote.
        EXPECT_EQ(in.Indexes, out.Indexes);
        const TImportReport report = ImportRecords(in, *Form);
        EXPECT_TRUE(report.Success()) << report.Problems.join(QLatin1Char('\n')).toStdString();
        const uint32_t copy = Child(50, "Src");
        ASSERT_NE(copy, 0u);
        const Json mail = Subtree(Child(copy, "Mail, \"x\" \\ y ü"));
        // Each field must come back only if its column was exported; otherwise it must be empty.
        EXPECT_EQ(mail.value("Lo", ""), out.Indexes[ecLogin] ? "me,\"q\"" : "");
        EXPECT_EQ(mail.value("Pa", ""), out.Indexes[ecPassword] ? "p,\"w\"\\ü€" : "");
        EXPECT_EQ(Lf(mail.value("Cm", "")), out.Indexes[ecComment] ? "line one\nline two\nline three" : "");
        EXPECT_EQ(mail.contains("files"), out.Indexes[ecFiles] != 0);
        Server->WithState([&](kvnfake::FakeState& s) {
            s.Find(copy)->Fields["Na"] = "turn " + std::to_string(turn);
            return 0;
        });
    }
}

TEST_F(Import, HandWrittenVersionOneFileAndTheSameTextElsewhere) {
    // Flags 2: a tree, the old notation; codes: comma, double quote, rows from line 2.
    Write("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000002 "
          "0102030405\n"
          "Name,Login,Password,Url,Comment\n"
          "\\Old#92Style\\,,,,\n"
          "Rec#44 one,lo#44gin,Pa#44word,u,first#13second\n"
          "--comments--\n"
          "Never,,,,\n");
    // The expectations show the escapes being decoded: #44 becomes a comma, #92 a backslash and
    // #13 a line break. The "--comments--" line ends the rows, so "Never" is not created and 2
    // items are made.
    TImportReport report = ImportRecords(Loaded(50), *Form);
    EXPECT_TRUE(report.Success()) << report.Problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report.Created, 2);
    // The decoded backslash is part of the folder's name.
    const uint32_t folder = Child(50, "Old\\Style");
    ASSERT_NE(folder, 0u);
    const Json rec = Subtree(Child(folder, "Rec, one"));
    EXPECT_EQ(rec.value("Lo", ""), "lo,gin");
    EXPECT_EQ(rec.value("Pa", ""), "Pa,word");
    EXPECT_EQ(Lf(rec.value("Cm", "")), "first\nsecond");

    // In a version-2 file and in a generic CSV file the same text stays as written.
    Write("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000006 01020304\n"
          "Name,Login,Password,Url\n"
          "V2#44,Pa#44word,Pa#44word,u\n");
    report = ImportRecords(Loaded(50), *Form);
    EXPECT_TRUE(report.Success());
    EXPECT_EQ(Subtree(Child(50, "V2#44")).value("Pa", ""), "Pa#44word");
    Write("Name,Password\nCsv#44,Pa#44word\n");
    TExchangeOptions o = Loaded(50);
    // A generic file has no header, so Name, Password and the first data row are set as the dialog
    // would set them.
    o.Indexes[ecName] = 1;
    o.Indexes[ecPassword] = 2;
    o.StartLine = 1;
    report = ImportRecords(o, *Form);
    EXPECT_TRUE(report.Success());
    EXPECT_EQ(Subtree(Child(50, "Csv#44")).value("Pa", ""), "Pa#44word");
}

TEST_F(Import, GenericCsvWithAColumnMap) {
    QByteArray text = "a;b;c;d;e\n";
    // The second line has spaces around a quoted cell that contains the separator, and a password
    // with doubled quotes.
    text += "x; \"Bank; main\" ;  me  ;2024-03-05 12:30:45;\"pw \"\"q\"\"\"\n";
    text += "x;Plain;you;bad date;p2\n";
    text += "x;\\Folder\\;;;\n"; // flat: a name with backslashes is not a record
    text += "\n";
    QStringList wide;
    for (int i = 1; i <= 600; ++i)
        wide << QStringLiteral("c%1").arg(i);
    wide[1] = QStringLiteral("Wide");
    text += wide.join(QLatin1Char(';')).toUtf8() + "\n";
    Write(text);
    TExchangeOptions o = Loaded(50, 0);
    // A generic file keeps the starting map, so Name is still unmapped.
    EXPECT_EQ(o.FileType, 0);
    EXPECT_EQ(o.Indexes[ecName], 0);
    // Nothing happens while Name is not chosen.
    TImportReport report = ImportRecords(o, *Form);
    // The run is refused before any request is sent.
    EXPECT_TRUE(report.Refused);
    EXPECT_EQ(Server->RequestCount(), 0u);

    o.Indexes.fill(0);
    // This separator entry reads the semicolon rows written above.
    o.SepIndex = 3;
    // Trim removes the spaces around cells, so "  me  " becomes "me" and the quoted name keeps
    // only its inner text.
    o.Trim = true;
    o.StartLine = 1;
    o.DateFormat = QStringLiteral("yyyy-MM-dd");
    o.DateSep = QStringLiteral("-");
    o.TimeFormat = QStringLiteral("hh:mm:ss");
    o.Indexes[ecName] = 2;
    o.Indexes[ecLogin] = 3;
    o.Indexes[ecCreated] = 4;
    o.Indexes[ecPassword] = 5;
    // The comment column is far beyond the 5 title cells, so only the wide line fills it.
    o.Indexes[ecComment] = 250;
    report = ImportRecords(o, *Form);
    // The 3 created are Bank, Plain and Wide.
    EXPECT_EQ(report.Created, 3);
    EXPECT_EQ(report.Created, CreatedInLog());
    EXPECT_EQ(report.Skipped, 2); // the folder-like name and the empty line
    EXPECT_EQ(report.Failed, 0);
    // Problems are listed in line order. The count of 501 cells matches what the wide line is
    // reported to hold.
    EXPECT_EQ(report.Problems,
              (QStringList{QStringLiteral("Dates that could not be read were set to the time of the import (first at "
                                          "line 3)."),
                           QStringLiteral("Line 4 was left out: its name \"\\Folder\\\" begins or ends with a "
                                          "backslash, which marks a folder row, and folders are not imported without "
                                          "\"Restore a folders tree\"."),
                           QStringLiteral("Line 6 has 501 cells, more than the 5 of the title line; only the columns "
                                          "chosen were read.")}));
    EXPECT_FALSE(report.Success());

    const Json bank = Subtree(Child(50, "Bank; main"));
    EXPECT_EQ(bank.value("Lo", ""), "me");
    EXPECT_EQ(bank.value("Pa", ""), "pw \"q\"");
    // The server keeps seconds since the Unix epoch: the date's day number minus UnixDateDelta,
    // times 86400, rounded to the nearest second.
    EXPECT_EQ(bank.value("R", 0), static_cast<int64_t>(std::llround(
                                      (EncodeDateTime(2024, 3, 5, 12, 30, 45, 0) - UnixDateDelta) * 86400.0)));
    const Json plain = Subtree(Child(50, "Plain"));
    // The unreadable date falls back to the clock Loaded set.
    EXPECT_EQ(plain.value("R", 0),
              static_cast<int64_t>(std::llround((EncodeDateTime(2025, 2, 1, 9, 0, 0, 0) - UnixDateDelta) * 86400.0)));
    EXPECT_EQ(Lf(Subtree(Child(50, "Wide")).value("Cm", "")), "c250");
}

TEST_F(Import, PasswordSafeTextFile) {
    // Tab-separated, a title line; Name.with.dots makes the folders, the delimiter stands for a dot and for a line
    // break in the comment; history: a 6-character head and two entries of 30 characters.
    const auto row = [](std::initializer_list<std::pair<int, QString>> ACells) {
        // Builds a 22-cell tab-separated row. Columns are numbered from 1, and cells not given are
        // empty.
        QStringList cells(22);
        for (const auto& [column, text] : ACells)
            cells[column - 1] = text;
        return cells.join(QLatin1Char('\t'));
    };
    const QString hist = QStringLiteral("102020") + QStringLiteral("2024/01/02 03:04:05 ABCDEpass1") +
                         QStringLiteral("2024/02/03 04:05:06 ABCDEpass2");
    QStringList lines{QStringLiteral("Group/Title\tUsername\tPassword")};
    // The folder path is Bank, then Online, then a name containing the special delimiter.
    lines << row({{1, QStringLiteral("Bank.Online.My»Bank")},
                  {2, QStringLiteral("me")},
                  {3, QStringLiteral("pw1")},
                  {4, QStringLiteral("https://bank")},
                  {6, QStringLiteral("2024/03/05 12:30:45")},
                  {9, QStringLiteral("2026/01/01 00:00:00")},
                  {14, hist},
                  {15, QStringLiteral("/bin/bank")},
                  {18, QStringLiteral("custom")},
                  {22, QStringLiteral("\"say \"\"hi\"\"»bye\"")}});
    lines << row({{1, QStringLiteral("Bank.Online.Second")}, {3, QStringLiteral("Pa#44word")}});
    lines << row({{1, QStringLiteral("Top")}, {2, QStringLiteral("t")}});
    File = Dir.path() + QStringLiteral("/safe.txt");
    Write(lines.join(QLatin1Char('\n')).toUtf8() + "\n");
    // File type 2 is this text format, imported into Busy (60).
    TExchangeOptions o = Loaded(60, 2);
    o.SpecialDelimiter = QStringLiteral("»");
    QStringList progress;
    // Every progress message is collected so the first one can be checked.
    o.OnProgress = [&](const QString& AText) { progress << AText; };
    const TImportReport report = ImportRecords(o, *Form);
    EXPECT_TRUE(report.Success()) << report.Problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report.Created, 5); // Bank, Online, My.Bank, Second, Top
    EXPECT_EQ(report.Created, CreatedInLog());
    EXPECT_EQ(progress.value(0), QStringLiteral("Preparing"));

    const uint32_t bank = Child(60, "Bank");
    const uint32_t online = Child(bank, "Online");
    ASSERT_NE(online, 0u);
    // Inside a name the delimiter becomes a dot and does not split off a folder, so the record is
    // named "My.Bank".
    const Json my = Subtree(Child(online, "My.Bank"));
    EXPECT_EQ(my.value("Lo", ""), "me");
    EXPECT_EQ(my.value("Pa", ""), "pw1");
    EXPECT_EQ(my.value("Ur", ""), "https://bank");
    EXPECT_EQ(my.value("C1", ""), "custom");
    EXPECT_EQ(my.value("Pr", ""), "/bin/bank");
    // The comment cell's doubled quotes are undone, and the delimiter becomes CRLF.
    EXPECT_EQ(my.value("Cm", ""), "say \"hi\"\r\nbye");
    // Each 30-character history entry loses the five characters between its date and time and its
    // password.
    EXPECT_EQ(my.value("history", ""), "2024/01/02 03:04:05 pass1\n2024/02/03 04:05:06 pass2\n");
    // The expiry cell sets bit 0x20 in F.
    EXPECT_TRUE(my.value("F", 0u) & 0x20);
    EXPECT_EQ(my.value("R", 0), static_cast<int64_t>(std::llround(
                                    (EncodeDateTime(2024, 3, 5, 12, 30, 45, 0) - UnixDateDelta) * 86400.0)));
    EXPECT_EQ(Subtree(Child(online, "Second")).value("Pa", ""), "Pa#44word");
    EXPECT_NE(Child(60, "Top"), 0u);

    // The folder lines the preparation puts in do not shift the line numbers reported.
    QByteArray bad = "Group/Title\tUsername\nA.B.One\tx\nA.C.Bad@\ty\nA.C.Two\tz\n";
    // The '@' in the literal is replaced with a real NUL byte after the string is built.
    bad.replace('@', QByteArray(1, '\0'));
    Write(bad);
    o = Loaded(50, 2);
    const TImportReport second = ImportRecords(o, *Form);
    EXPECT_EQ(second.Problems,
              QStringList{QStringLiteral("Line 3 holds a NUL character in its Name cell; it was not imported.")});
    EXPECT_NE(Child(Child(Child(50, "A"), "C"), "Two"), 0u);
}

TEST_F(Import, FolderRowsReuseFoldersOnlyIgnoringCase) {
    Write("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000006 0102\n"
          "Name,Login\n"
          "First,f\n"
          "\\A\\,folder login\n"
          "\\A\\B\\,b login\n"
          "In B,x\n"
          "\\b\\,\n"
          "In record B,y\n");
    const TImportReport report = ImportRecords(Loaded(60), *Form);
    EXPECT_TRUE(report.Success()) << report.Problems.join(QLatin1Char('\n')).toStdString();
    // "A" is the folder "a"; "b" is a new folder beside the record "B"; the first record lands in the target.
    EXPECT_EQ(ChildNames(60), (std::vector<std::string>{"a", "B", "First", "b"}));
    EXPECT_EQ(Subtree(61).value("Lo", ""), "") << "a folder that exists keeps its fields";
    const uint32_t inner = Child(61, "B");
    EXPECT_EQ(Subtree(inner).value("Lo", ""), "b login");
    EXPECT_NE(Child(inner, "In B"), 0u);
    EXPECT_NE(Child(Child(60, "b"), "In record B"), 0u);
    // The expected total is 7 listings with flags 0x40000.
    EXPECT_EQ(Count(msgRecsGet, 0x40000), 1 + 2 + 2 + 1 + 1);
}

TEST_F(Import, WithoutTheTreeEveryRecordLandsInTheTargetAndCommentsEndTheRows) {
    QByteArray text = "KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000006 "
                      "0102\nName,Login\n\\,root\n";
    for (int i = 0; i < 12; ++i)
        text += "\\F" + QByteArray::number(i) + "\\,\nRec " + QByteArray::number(i) + ",x\n";
    // "--Comments--" ends the rows, so the line after it is not imported.
    text += "--Comments--\nS-1-5-21-700-1001:S-1-5-21-700-1001\n";
    Write(text);
    TExchangeOptions o = Loaded(50);
    // The header turns RestoreTree on. The test turns it off to import flat.
    EXPECT_TRUE(o.RestoreTree);
    o.RestoreTree = false;
    QStringList progress;
    o.OnProgress = [&](const QString& AText) { progress << AText; };
    const TImportReport report = ImportRecords(o, *Form);
    EXPECT_EQ(report.Created, 12);
    // The 13 skipped rows are the root row and the twelve folder rows.
    EXPECT_EQ(report.Skipped, 13); // the root row and the folder rows
    // Each of them is reported: the run is not a full success.
    EXPECT_FALSE(report.Success());
    ASSERT_EQ(report.Problems.size(), 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(report.Problems[i].startsWith(
            QStringLiteral("Line %1 was left out: its name \"\\").arg(i == 0 ? 3 : 2 + 2 * i)))
            << report.Problems[i].toStdString();
    EXPECT_EQ(ChildNames(50).size(), 12u);
    // With no tree to restore, the import never lists a folder to look for existing names.
    EXPECT_EQ(Count(msgRecsGet, 0x40000), 0);
    // A single progress message is sent, with these counts.
    EXPECT_EQ(progress, QStringList{QStringLiteral("Imported: 11 / 29 Records")});
}

TEST_F(Import, RefusedCreationFailsItsLinesAndNothingLandsHigher) {
    Write("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000006 0102\n"
          "Name,Login\n"
          "\\Closed\\,\n"
          "In closed,x\n"
          "\\Closed\\Deeper\\,\n"
          "Deeper rec,x\n"
          "\\Open\\,\n"
          "In open,y\n");
    // Into the root: "Closed" exists and refuses creation; its record fails, "Deeper" cannot be made.
    TImportReport report = ImportRecords(Loaded(0), *Form);
    EXPECT_FALSE(report.Success());
    EXPECT_EQ(report.Created, 2);
    EXPECT_EQ(report.Created, CreatedInLog());
    EXPECT_EQ(report.Failed, 2);  // In closed, \Closed\Deeper\;
    EXPECT_EQ(report.Skipped, 1); // Deeper rec
    // "Open" and its record are still made after the failures under Closed.
    EXPECT_NE(Child(Child(0, "Open"), "In open"), 0u);
    EXPECT_EQ(Child(0, "Deeper rec"), 0u);
    EXPECT_EQ(Child(0, "In closed"), 0u);
    EXPECT_EQ(Child(0, "Deeper"), 0u);

    // A folder the server refuses to make: its rows are skipped, not put in the target.
    Server->ClearRequests();
    // The first folder creation is answered with msgErr. The results show the later creations of
    // "Other" and its record going through.
    Server->AddFault(Fault::Code(msgErr).For(msgRec).Sub(0x1000));
    Write("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000006 0102\n"
          "Name,Login\n"
          "\\New\\,\n"
          "Under new,x\n"
          "\\New\\Sub\\,\n"
          "Under sub,x\n"
          "\\Other\\,\n"
          "Under other,x\n");
    report = ImportRecords(Loaded(50), *Form);
    EXPECT_EQ(report.Failed, 1);
    // The 3 skipped rows are "Under new", the New\Sub folder and "Under sub". None of them is
    // moved up into the target.
    EXPECT_EQ(report.Skipped, 3);
    EXPECT_EQ(report.Created, 2);
    EXPECT_EQ(report.Created, CreatedInLog());
    EXPECT_EQ(ChildNames(50), std::vector<std::string>{"Other"});
    // The 4 problems are one failure and three skips.
    EXPECT_EQ(report.Problems.size(), 4);
}

TEST_F(Import, ACreateReplyWithoutAnIdSendsNothingToTheRoot) {
    TExchangeOptions out = ExportOptions();
    ASSERT_TRUE(ExportRecords(out, *Form).Complete());
    Server->ClearRequests();
    // The second creation is the record with history, access list and files.
    Server->AddFault(Fault::Text("{}").For(msgRec).Sub(0x1000).Nth(2));
    const TImportReport report = ImportRecords(Loaded(50), *Form);
    EXPECT_FALSE(report.Success());
    EXPECT_EQ(report.Failed, 1);
    EXPECT_EQ(report.Created, 5);
    EXPECT_EQ(Count(msgHistory, 0x4000), 0);
    EXPECT_EQ(Count(msgSec, 0x4000), 0);
    EXPECT_EQ(Count(msgFile, 0x1000), 0);
    // Apart from creations and listings, no request carries Id 0, so nothing meant for the failed
    // record reaches the root.
    for (const auto& r : Server->Requests())
        if (r.Req.Code != msgRec && r.Req.Code != msgRecsGet) {
            EXPECT_NE(r.Req.Id, 0u);
        }
    EXPECT_EQ(Lf(Subtree(0).value("history", "")), "");
}

TEST_F(Import, DecryptOnPlainHexLookingPasswordsFailsThoseRows) {
    Write("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000014 010203\n"
          "Name,Login,Password\n"
          "Hexish,a,DEADBEEF\n"
          "LongHex,a,0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\n"
          "NoPassword,a,\n");
    TExchangeOptions o = Loaded(50);
    // The header's flags word asks for deciphering.
    EXPECT_TRUE(o.Decrypt);
    const TImportReport report = ImportRecords(o, *Form);
    // Both hex-looking passwords fail to decipher. The row without a password is created.
    EXPECT_EQ(report.Failed, 2);
    EXPECT_EQ(report.Created, 1);
    EXPECT_EQ(report.Created, CreatedInLog());
    EXPECT_EQ(ChildNames(50), std::vector<std::string>{"NoPassword"});
    ASSERT_EQ(report.Problems.size(), 2);
    EXPECT_FALSE(report.Problems[0].contains(QStringLiteral("DEADBEEF"))) << "the cell itself is not repeated";
}

TEST_F(Import, SideFileNamesMustBePlainFilesBesideTheExport) {
    // Beside the export there is a side folder with a subfolder, a text file outside it, and a
    // link pointing to that file.
    QDir().mkpath(Dir.path() + QStringLiteral("/DataFile.files\\sub"));
    QFile secret(Dir.path() + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside");
    secret.close();
    QFile::link(Dir.path() + QStringLiteral("/secret.txt"), Dir.path() + QStringLiteral("/DataFile.files\\1_link"));
    // The Files cell names five entries separated by colons: a parent path, a subfolder, a link,
    // the parent folder and an absolute path.
    Write("KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 00000022 "
          "01000000000000000000000000000000000002\n"
          "Name,Files\n"
          "R,../secret.txt:sub:1_link:..:/etc/passwd\n");
    const TImportReport report = ImportRecords(Loaded(50), *Form);
    // The record is still created, but none of the five names is uploaded, and each one gives a
    // problem.
    EXPECT_EQ(report.Created, 1);
    EXPECT_EQ(Count(msgFile, 0x1000), 0);
    EXPECT_EQ(report.Problems.size(), 5);
}

// Lines that are not whole rows, bytes that are not the file's encoding and NUL characters: each such line is
// reported by its number and left out (or, for a generic row with extra cells, read from the columns chosen); the
// other lines are imported.
TEST_F(Import, LinesThatAreNotWholeRowsAreReportedByNumber) {
    const QByteArray twoColumns =
        "KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 "
        "00000006 0102\nName,Login\n";
    // The header maps all 19 columns, and the title line comes from ExchangeColumnTitles.
    const QByteArray allColumns =
        "KVNCSV: \"2025-01-31\" \"14:05:09\" \"-\" \"yyyy-MM-dd\" \":\" \"hh:mm:ss\" 00000402 "
        "00000006 01020304050607080910111213141516171819\n" +
        ExchangeColumnTitles().join(QLatin1Char(',')).toUtf8() + "\n";
    // Writes a name followed by ACount-1 commas, so the row has ACount cells. For example
    // cells("Short", 3) gives "Short,,".
    const auto cells = [](const char* AName, int ACount) {
        return QByteArray(AName) + QByteArray(ACount - 1, ',') + "\n";
    };
    QByteArray nul = "Nul@name,x\nLogin,a@b\n\\Bad@\\,\nUnder bad,x\n\\Fine\\,\n";
    // Each '@' becomes a real NUL byte, in a name, a login and a folder name.
    nul.replace('@', QByteArray(1, '\0'));
    struct TCase {
        const char* Name;
        QByteArray Text;
        bool Generic; // a generic CSV file: Name in column 1, Login in 2, rows from line 1 (0 with no titles)
        bool Tree;
        std::vector<std::string> Created; // under the target, in order
        QStringList Problems;
    };
    const TCase cases[] = {
        {"the last line's qualifier is never closed",
         twoColumns + "Good,x\nOpen,\"rest of the line\n",
         false,
         true,
         {"Good"},
         {"Line 4 ends inside a quoted cell (its text qualifier is never closed); it was not imported."}},
        {"exchange rows of 3 and 25 cells under 19 titles",
         allColumns + cells("Good", 19) + cells("Short", 3) + cells("Long", 25) + cells("Last", 19),
         false,
         true,
         {"Good", "Last"},
         {"Line 4 has 3 cells where the title line has 19; it was not imported.",
          "Line 5 has 25 cells where the title line has 19; it was not imported."}},
        {"a folder row left out takes its rows with it",
         twoColumns + "\\Kept\\,\n\\Cut\\,x,y\nIn cut,x\n\\Cut\\Sub\\,\nIn sub,x\n\\Next\\,\nIn next,x\n",
         false,
         true,
         {"Kept", "Next"},
         {"Line 4 has 3 cells where the title line has 2; it was not imported.",
          "Line 5 belongs to a folder that could not be imported; it was left out.",
          "Line 6 belongs to a folder that could not be imported; it was left out.",
          "Line 7 belongs to a folder that could not be imported; it was left out."}},
        {"a generic row with more cells than titles still imports",
         "Name,Login\nA,a\nB,b,extra\nC,\"open\n",
         true,
         false,
         {"A", "B"},
         {"Line 3 has 3 cells, more than the 2 of the title line; only the columns chosen were read.",
          "Line 4 ends inside a quoted cell (its text qualifier is never closed); it was not imported."}},
        {"NUL in a name, a login and a folder",
         twoColumns + nul,
         false,
         true,
         {"Fine"},
         {"Line 3 holds a NUL character in its Name cell; it was not imported.",
          "Line 4 holds a NUL character in its Login cell; it was not imported.",
          "Line 5 holds a NUL character in its Name cell; it was not imported.",
          "Line 6 belongs to a folder that could not be imported; it was left out."}},
        {"flat: names with a backslash at either end",
         "Name,Login\n\\\\nas\\share\\,x\nC:\\,y\nPlain,z\n",
         true,
         false,
         {"Plain"},
         {"Line 2 was left out: its name \"\\\\nas\\share\\\" begins or ends with a backslash, which marks a folder "
          "row, and folders are not imported without \"Restore a folders tree\".",
          "Line 3 was left out: its name \"C:\\\" begins or ends with a backslash, which marks a folder row, and "
          "folders are not imported without \"Restore a folders tree\"."}},
        {"Windows-1252",
         "Name,Login\nM\xFCller,\x80\n",
         true,
         false,
         {"M\xC3\xBCller"},
         {"The file is not UTF-8; it was read as Windows-1252."}},
        {"a UTF-8 mark over bytes that are not",
         "\xEF\xBB\xBFName,Login\nGood,x\nBad\xFF,y\nAlso good,z\n",
         true,
         false,
         {"Good", "Also good"},
         {"Line 3 holds bytes that are not UTF-8 although the file is marked as UTF-8; it was not imported."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(c.Text);
        // Each turn imports into an empty folder: the last turn's items are put out of sight.
        const uint32_t target = 50;
        // Dst's children are cleared on the server, so ChildNames shows only this case's items.
        Server->WithState([&](kvnfake::FakeState& s) {
            s.Find(target)->Children.clear();
            return 0;
        });
        // Generic cases use file type 0 with a map set by hand. The others read the map from their
        // header.
        TExchangeOptions o = Loaded(target, c.Generic ? 0 : 1);
        if (c.Generic) {
            o.Indexes.fill(0);
            o.Indexes[ecName] = 1;
            o.Indexes[ecLogin] = 2;
            o.StartLine = 1;
        }
        o.RestoreTree = c.Tree;
        Server->ClearRequests();
        const TImportReport report = ImportRecords(o, *Form);
        EXPECT_EQ(report.Problems, c.Problems);
        // Every case has at least one problem, so none may report full success.
        EXPECT_FALSE(report.Success());
        EXPECT_EQ(ChildNames(target), c.Created);
        EXPECT_EQ(report.Created, CreatedInLog());
        // No NUL reaches the server, in any request.
        for (const auto& r : Server->Requests())
            EXPECT_EQ(r.Req.Text1.find("\\u0000"), std::string::npos) << r.Req.Text1;
    }
}

// A part refused after its item was created names the item and the part, each in its own place.
TEST_F(Import, APartRefusedAfterCreationNamesTheItemAndThePart) {
    ASSERT_TRUE(ExportRecords(ExportOptions(), *Form).Complete());
    struct TCase {
        uint32_t Code, Sub;
        QString Part;
    };
    const TCase cases[] = {
        {msgHistory, 0x4000, QStringLiteral("history")},
        {msgSec, 0x4000, QStringLiteral("access list")},
        {msgFile, 0x1000, QStringLiteral("attachment \"notes.txt\"")},
    };
    for (const auto& c : cases) {
        // The fake server refuses the next request of this code and sub-code with msgErr. Only
        // that part is lost, and the item itself is still created.
        Server->AddFault(Fault::Code(msgErr).For(c.Code).Sub(c.Sub));
        const TImportReport report = ImportRecords(Loaded(50), *Form);
        EXPECT_EQ(report.Problems,
                  QStringList{QStringLiteral("\"Mail, \"x\" \\ y ü\" (line 4) was created without its %1 (%2).")
                                  .arg(c.Part, MsgToStr(msgErr))});
        const uint32_t copy = Child(50, "Src");
        Server->WithState([&](kvnfake::FakeState& s) {
            // The copy is renamed after the part, so the next case's import is the only "Src"
            // under Dst.
            s.Find(copy)->Fields["Na"] = "done " + c.Part.toStdString();
            return 0;
        });
    }
}

} // namespace
