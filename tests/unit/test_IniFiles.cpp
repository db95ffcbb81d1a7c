/*
 * Unit tests for the INI classes, each run on a file in a fresh temporary folder, checking both
 * what is read back and the exact text left on disk. The value tests write raw text with
 * WriteString and read it through a typed reader, so each case shows how that reader parses text
 * and when it falls back to the default. Later tests cover saving: every write reaches the disk at
 * once, other writers' changes survive, file modes are kept, and unreadable or missing files read
 * as empty. Error reports go through CollectReport into Reported, which SetUp empties before each
 * test.
 */
#include "platform/IniFiles.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <sys/stat.h>

// Readable failure messages (internal linkage: other test files may have their own).

namespace {

using kvntest::Bom;
using kvntest::DataFile;
using kvntest::ReadAll;
using kvntest::WriteAll;

// Messages passed to the installed INI error handler; shared by every test in this file, so SetUp
// empties it before each one.
QStringList Reported;
void CollectReport(const QString& m) {
    Reported.append(m);
}

// Gives each test its own temporary folder, removed with the fixture, so no test sees another's
// files.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Reported.clear();
    }
    // Builds a path inside the temporary folder; the file itself is not created.
    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir Dir;
};

} // namespace

// --- value conventions (shared by every INI class) ---

TEST_F(IniFileTest, IntegerValues) {
    // Each case writes text under V/k and reads it back as an integer; the default 7 marks text
    // the reader rejects.
    struct Case {
        const char* text;
        int32_t expected; // 7 is the default
    };
    // Both 0x and $ mean hex in either letter case; $FFFFFFFF is taken as a 32-bit pattern and
    // becomes -1, while 2147483648 and 0x100000000 overflow and give the default. Surrounding
    // blanks are accepted, but trailing letters, a bare prefix or sign, and a decimal point are
    // not.
    const Case cases[] = {
        {"42", 42},
        {"-12", -12},
        {"+5", 5},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 7},
        {"0x100000000", 7},
        {"12abc", 7},
        {"", 7},
        {"0x", 7},
        {"$", 7},
        {"1.5", 7},
        {"abc", 7},
        {" 15 ", 15},
        {"-", 7},
    };
    // One file and key serve all cases: each WriteString replaces the previous case's value before
    // the read.
    TIniFile ini(Path("values.ini"));
    for (const Case& c : cases) {
        ini.WriteString("V", "k", QString::fromLatin1(c.text));
        EXPECT_EQ(ini.ReadInteger("V", "k", 7), c.expected) << c.text;
    }
    EXPECT_EQ(ini.ReadInteger("V", "missing", 7), 7);
    // Integers are written in plain decimal, not hex.
    ini.WriteInteger("V", "k", -300);
    EXPECT_EQ(ini.ReadString("V", "k", ""), "-300");
}

TEST_F(IniFileTest, Int64Values) {
    struct Case {
        const char* text;
        int64_t expected; // 7 is the default
    };
    // Same rules at 64 bits: $FFFFFFFFFFFFFFFF wraps to -1, while one more hex digit, or INT64_MAX
    // plus one, gives the default 7.
    const Case cases[] = {
        {"0xFFFFFFFFFF", 1099511627775LL}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 7},        {"$FFFFFFFFFFFFFFFF", -1},          {"$1FFFFFFFFFFFFFFFF", 7},
    };
    TIniFile ini(Path("values.ini"));
    for (const Case& c : cases) {
        ini.WriteString("V", "k", QString::fromLatin1(c.text));
        EXPECT_EQ(ini.ReadInt64("V", "k", 7), c.expected) << c.text;
    }
    // INT64_MIN, which has no positive counterpart, is still written in full.
    ini.WriteInt64("V", "k", INT64_MIN);
    EXPECT_EQ(ini.ReadString("V", "k", ""), "-9223372036854775808");
}

TEST_F(IniFileTest, BooleanValues) {
    struct Case {
        const char* text;
        bool withFalseDefault;
        bool withTrueDefault;
    };
    // Any text that parses as a number is true unless it is zero (00 included, 0x10 true); words
    // such as True or yes are not understood and return whichever default is passed, which is why
    // each case is read with both defaults.
    const Case cases[] = {
        {"1", true, true},    {"0", false, false},   {"00", false, false},   {"5", true, true}, {"-1", true, true},
        {"0x10", true, true}, {"True", false, true}, {"false", false, true}, {"", false, true}, {"yes", false, true},
    };
    TIniFile ini(Path("values.ini"));
    for (const Case& c : cases) {
        ini.WriteString("B", "k", QString::fromLatin1(c.text));
        EXPECT_EQ(ini.ReadBool("B", "k", false), c.withFalseDefault) << c.text;
        EXPECT_EQ(ini.ReadBool("B", "k", true), c.withTrueDefault) << c.text;
    }
    // Booleans are stored as 1 and 0.
    ini.WriteBool("B", "k", true);
    EXPECT_EQ(ini.ReadString("B", "k", ""), "1");
    ini.WriteBool("B", "k", false);
    EXPECT_EQ(ini.ReadString("B", "k", ""), "0");
}

TEST_F(IniFileTest, DatesTimesAndFloats) {
    TIniFile ini(Path("values.ini"));
    // 2024-03-05 is day 45356; 18:00 is 0.75.
    ini.WriteDate("DateRange", "DateFrom", 45356.75);
    // WriteDate keeps only the day, so the .75 fraction is gone both from the text and from the
    // value read back.
    EXPECT_EQ(ini.ReadString("DateRange", "DateFrom", ""), "2024-03-05");
    EXPECT_DOUBLE_EQ(ini.ReadDate("DateRange", "DateFrom", -1), 45356.0);

    // WriteDateTime and ReadDateTime round-trip the whole value through text with seconds.
    ini.WriteDateTime("DateRange", "Stamp", 45356.75);
    EXPECT_EQ(ini.ReadString("DateRange", "Stamp", ""), "2024-03-05 18:00:00");
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("DateRange", "Stamp", -1), 45356.75);

    // WriteTime writes only the clock part, and ReadTime returns just the fraction, without the
    // day.
    ini.WriteTime("DateRange", "Time", 45356.75);
    EXPECT_EQ(ini.ReadString("DateRange", "Time", ""), "18:00:00");
    EXPECT_DOUBLE_EQ(ini.ReadTime("DateRange", "Time", -1), 0.75);

    // Before day 0 the fraction still counts forward: -1.25 is 1899-12-29 06:00.
    ini.WriteDateTime("DateRange", "Old", -1.25);
    EXPECT_EQ(ini.ReadString("DateRange", "Old", ""), "1899-12-29 06:00:00");
    // Reading must subtract the time from the negative day: day -1 with 06:00 (0.25) gives -1.25,
    // not -0.75.
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("DateRange", "Old", 0), -1.25);

    // An invalid month makes the text unreadable as a date, so the default comes back.
    ini.WriteString("DateRange", "Bad", "2024-13-01");
    EXPECT_DOUBLE_EQ(ini.ReadDate("DateRange", "Bad", -1), -1);
    // The first day is a date at its midnight only: a later time lies below MinDateTime.
    ini.WriteString("DateRange", "First", "0001-01-01 00:00:00");
    EXPECT_EQ(ini.ReadDateTime("DateRange", "First", -1), MinDateTime);
    ini.WriteString("DateRange", "First", "0001-01-01 00:00:09");
    EXPECT_EQ(ini.ReadDateTime("DateRange", "First", -1), -1);

    // 0.1 is written as 0.1, not as a long binary expansion, and reads back equal.
    ini.WriteFloat("F", "x", 0.1);
    EXPECT_EQ(ini.ReadString("F", "x", ""), "0.1");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "x", 0), 0.1);
    // A comma is accepted as the decimal separator on reading; a second point makes the text
    // invalid and gives the default.
    ini.WriteString("F", "comma", "1,5");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "comma", 0), 1.5);
    ini.WriteString("F", "bad", "1.5.6");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "bad", 9), 9);
}

TEST_F(IniFileTest, BinaryStreams) {
    TIniFile ini(Path("values.ini"));
    // Writing starts at the stream's current position, so skipping DE stores AD 00 0F as uppercase
    // hex, two digits per byte.
    TMemoryStream source(std::vector<uint8_t>{0xDE, 0xAD, 0x00, 0x0F});
    source.SetPosition(1); // from the position on
    ini.WriteBinaryStream("Bin", "v", source);
    EXPECT_EQ(ini.ReadString("Bin", "v", ""), "AD000F");

    TMemoryStream dest(std::vector<uint8_t>{0x11, 0x22});
    dest.SetPosition(1);
    // The decoded bytes are written from the destination's position, overwriting 22 and growing
    // the stream; the call returns the count 3 and leaves the position at 1.
    EXPECT_EQ(ini.ReadBinaryStream("Bin", "v", dest), 3);
    EXPECT_EQ(dest.Position(), 1);
    EXPECT_EQ(dest.Data(), (std::vector<uint8_t>{0x11, 0xAD, 0x00, 0x0F}));
    // A missing key yields 0 bytes.
    EXPECT_EQ(ini.ReadBinaryStream("Bin", "none", dest), 0);
}

TEST_F(IniFileTest, SectionsAndKeys) {
    const QString path = Path("s.ini");
    // Backslash-separated names form a section hierarchy; the comment line and the empty sections
    // exercise the parser.
    WriteAll(path, "[Import]\nPath=/home\n; c\nSep=,\n[Import\\Columns]\nA=1\n[Import\\Columns\\Deep]\n[Other]");
    TIniFile ini(path);
    QStringList list;
    ini.ReadSections(list);
    EXPECT_EQ(list, QStringList({"Import", "Import\\Columns", "Import\\Columns\\Deep", "Other"}));
    // Section and key lookups ignore case, and comment lines are never keys.
    ini.ReadSection("import", list);
    EXPECT_EQ(list, QStringList({"Path", "Sep"}));
    ini.ReadSectionValues("Import", list);
    EXPECT_EQ(list, QStringList({"Path=/home", "Sep=,"}));
    ini.ReadSection("none", list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_FALSE(ini.SectionExists("Missing"));
    EXPECT_TRUE(ini.ValueExists("Import", "SEP"));
    EXPECT_FALSE(ini.ValueExists("Import", "; c"));

    // With a prefix, ReadSections returns every section below it at any depth, with full names;
    // ReadSubSections returns names relative to the parent, direct children only unless the third
    // argument asks for all depths.
    ini.ReadSections("Import", list);
    EXPECT_EQ(list, QStringList({"Import\\Columns", "Import\\Columns\\Deep"}));
    ini.ReadSubSections("Import", list);
    EXPECT_EQ(list, QStringList({"Columns"}));
    ini.ReadSubSections("Import", list, true);
    EXPECT_EQ(list, QStringList({"Columns", "Columns\\Deep"}));
}

// --- the standard INI file: saved at once ---

TEST_F(IniFileTest, EachChangeIsOnDiskAtOnce) {
    const QString path = Path("Settings.ini");
    // With UTF8 the file starts with a byte order mark; sections are separated by a blank line and
    // there is no final newline, as the expected texts show.
    TIniFile ini(path, TIniEncoding::UTF8);
    ini.WriteInteger("Options", "Port", 9906);
    EXPECT_EQ(ReadAll(path), Bom + "[Options]\nPort=9906");
    ini.WriteBool("Options", "CheckPasswords", true);
    ini.WriteString("Settings", "Language", "Deutsch");
    EXPECT_EQ(ReadAll(path), Bom + "[Options]\nPort=9906\nCheckPasswords=1\n\n[Settings]\nLanguage=Deutsch");
    // DeleteKey and EraseSection match names without regard to case, and an erased section leaves
    // no trace in the file.
    ini.DeleteKey("Options", "port");
    EXPECT_EQ(ReadAll(path), Bom + "[Options]\nCheckPasswords=1\n\n[Settings]\nLanguage=Deutsch");
    ini.EraseSection("options");
    EXPECT_EQ(ReadAll(path), Bom + "[Settings]\nLanguage=Deutsch");
    ini.UpdateFile(); // nothing pending
    EXPECT_EQ(ReadAll(path), Bom + "[Settings]\nLanguage=Deutsch");
}

TEST_F(IniFileTest, SameParserAndWriterAsTheCommentKeepingFile) {
    const QString path = Path("parse.ini");
    // QFile::copy carries over the source's permissions, so owner read and write are set to let
    // the test save.
    ASSERT_TRUE(QFile::copy(DataFile("ini_parse.ini"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    TIniFile ini(path);
    // Inner runs of blanks in a value are kept, and the key lookup ignores case.
    EXPECT_EQ(ini.ReadString("main", "NAME", ""), "Some value with  inner  blanks");
    ini.WriteString("Second", "A", "1"); // unchanged value: the file is not rewritten
    EXPECT_EQ(ReadAll(path), ReadAll(DataFile("ini_parse.ini")));
    // Each write saves at once, so the file after both writes must match the expected saved file
    // exactly.
    ini.WriteString("Second", "C", "4");
    ini.WriteString("Second", "C", "3");
    EXPECT_EQ(ReadAll(path), ReadAll(DataFile("ini_parse_saved.ini")));
}

TEST_F(IniFileTest, ChangesByOthersAreSeenAndKept) {
    const QString path = Path("Settings.ini");
    WriteAll(path, "[Options]\nPort=1");
    TIniFile mine(path);
    EXPECT_EQ(mine.ReadInteger("Options", "Port", 0), 1);
    {
        TIniFile other(path);
        other.WriteInteger("Options", "Port", 2);
        other.WriteString("Settings", "Language", "Deutsch");
    }
    // The file is read again on access, so a value changed by another object shows up without
    // reopening.
    EXPECT_EQ(mine.ReadInteger("Options", "Port", 0), 2);
    {
        TIniFile other(path);
        other.WriteString("Search", "SearchIndex", "3");
    }
    // A write lands on the file as it is now, not on what this object read earlier.
    mine.WriteString("Copy", "Width", "400");
    TIniFile check(path);
    EXPECT_EQ(check.ReadString("Search", "SearchIndex", ""), "3");
    EXPECT_EQ(check.ReadString("Settings", "Language", ""), "Deutsch");
    EXPECT_EQ(check.ReadString("Copy", "Width", ""), "400");
}

TEST_F(IniFileTest, SaveKeepsModeAndCanAskForOne) {
    const QString path = Path("AutoLogon.ini");
    WriteAll(path, "[Logon]\nLogin=a");
    // Mode bits are set with chmod and checked with stat, masking off the file type bits.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    TIniFile ini(path);
    ini.WriteString("Logon", "Login", "b");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    TIniFile fresh(Path("fresh.ini"));
    // SetNewFileMode applies to a file the save creates; the *.tmp check shows a save leaves no
    // temporary file in the folder.
    fresh.SetNewFileMode(0600);
    fresh.WriteString("A", "k", "v");
    ASSERT_EQ(::stat(QFile::encodeName(Path("fresh.ini")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(QDir(Dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
}

TEST_F(IniFileTest, UnreadableFileReadsAsEmptyAndIsNotReplaced) {
    // The previous handler is kept and put back by hand so later tests see it again.
    const TIniErrorHandler previous = SetIniErrorHandler(CollectReport);
    const QString path = Path("Options.ini");
    // A folder at the INI path gives a name that exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkdir(path));
    {
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("Options", "LogsPath", "default"), "default");
        EXPECT_FALSE(ini.ReadBool("Options", "Debug", false));
        EXPECT_EQ(Reported.size(), 1); // once, not on every read
        // Writing throws instead of replacing the folder, which the check after the block
        // confirms.
        EXPECT_THROW(ini.WriteString("Options", "Debug", "1"), EIniFileException);
    }
    SetIniErrorHandler(previous);
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(IniFileTest, MissingFileReadsAsEmptyWithoutReport) {
    const TIniErrorHandler previous = SetIniErrorHandler(CollectReport);
    // A missing file is not an error: no report, defaults returned, and reading never creates it.
    TIniFile ini(Path("none.ini"));
    EXPECT_EQ(ini.ReadInteger("Options", "CountdownTime", 15), 15);
    QStringList names;
    ini.ReadSections(names);
    EXPECT_TRUE(names.isEmpty());
    SetIniErrorHandler(previous);
    EXPECT_TRUE(Reported.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("none.ini")));
}

// Each of CR LF, CR or LF ends a line; a final break adds no empty last line, but an empty line
// between two breaks is kept.
TEST(SplitLines, BreaksAtCrLfOrBoth) {
    EXPECT_EQ(TCustomMemIniFile::SplitLines("a\r\nb\rc\nd"), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(TCustomMemIniFile::SplitLines("a\n\r\nb\n"), QStringList({"a", "", "b"}));
    EXPECT_EQ(TCustomMemIniFile::SplitLines("a\n\n"), QStringList({"a", ""}));
    EXPECT_TRUE(TCustomMemIniFile::SplitLines("").isEmpty());
}
