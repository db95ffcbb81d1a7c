/*
 * Exercises TMemIniFile, an in-memory INI document that is loaded from a file, a string or a
 * stream and written back by UpdateFile, SaveToStream or GetStrings2, plus a few small helpers.
 * The parse tests pin which lines become sections and keys, and the write tests pin the exact text
 * produced after edits. The saving tests check byte order marks, permission bits and symbolic
 * links. They also check that a failed or refused save leaves the old file whole with no *.tmp
 * file behind. The MemIniFileTest fixture gives each test a fresh temporary folder and clears the
 * static message list that ReportedErrors fills while one is alive.
 */
#include "core/uHelpers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failure messages (internal linkage: other test files may have their own).

namespace {

using kvntest::Bom;
using kvntest::DataFile;
using kvntest::ReadAll;
using kvntest::WriteAll;

// Returns the permission bits, set-id and sticky bits included, or 0xFFFFFFFF when stat fails, a
// value no mode can match.
unsigned ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

// The contents as the file would be written, one line per entry.
QStringList Written(const TMemIniFile& ini) {
    QStringList lines;
    // GetStrings2 appends to the list it is given, so starting from an empty list yields exactly
    // the document's lines.
    ini.GetStrings2(lines);
    return lines;
}

QStringList Lines(const char* text) {
    // Splitting at LF alone puts a case's expected text into the same one-line-per-entry form. A
    // text without a final LF gives no trailing empty entry.
    return QString::fromUtf8(text).split(u'\n');
}

// Collects what the INI layer reports while alive.
class ReportedErrors {
public:
    // The constructor installs Collect and keeps the handler it replaces, and the destructor puts
    // that one back. Errors are therefore collected only while such an object exists.
    ReportedErrors() { Previous = SetIniErrorHandler(&ReportedErrors::Collect); }
    ~ReportedErrors() { SetIniErrorHandler(Previous); }
    // Static because the installed handler is a static member function with no object. The list is
    // shared by every test and is cleared in SetUp, not here.
    static inline QStringList Messages;

private:
    static void Collect(const QString& m) { Messages.append(m); }
    TIniErrorHandler Previous = nullptr;
};

class MemIniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // Messages outlives each test, so it is emptied before every one.
        ReportedErrors::Messages.clear();
    }
    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }
    // Saving is expected to leave no *.tmp file in the folder, whether it succeeds or fails.
    QStringList TempLeftovers() const { return QDir(Dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files); }

    QTemporaryDir Dir;
};

} // namespace

// --- parse rules ---

TEST_F(MemIniFileTest, ParseRulesOnFixture) {
    TMemIniFile ini(DataFile("ini_parse.ini"));
    QStringList names;
    ini.ReadSections(names);
    // "[main]" continues "[ Main ]"; the orphan lines before the first header are gone.
    EXPECT_EQ(names, QStringList({"Main", "Second"}));
    EXPECT_EQ(ini.ReadString("", "orphan", "none"), "none");

    EXPECT_EQ(ini.ReadString("MAIN", "name", "-"), "Some value with  inner  blanks");
    EXPECT_EQ(ini.ReadString("main", "", "-"), "empty name");
    EXPECT_EQ(ini.ReadString("Main", "Extra", "-"), "x");
    // A header followed by a comment is no header: its key lines stay in the current section.
    EXPECT_EQ(ini.ReadString("Main", "B", "-"), "2");
    EXPECT_FALSE(ini.SectionExists("Third"));
    // Comments (even holding "=") and lines without "=" are no keys.
    EXPECT_FALSE(ini.ValueExists("Main", "# comment"));
    EXPECT_FALSE(ini.ValueExists("Main", ";another"));
    EXPECT_EQ(ini.ReadString("Main", "raw line without equals", "-"), "-");

    QStringList keys;
    ini.ReadSection("Main", keys);
    // Keys are listed in the order they appear, the empty name included.
    EXPECT_EQ(keys, QStringList({"Name", "", "Extra", "B"}));
    EXPECT_EQ(ini.Encoding(), TIniEncoding::UTF8);
    // Loading from a file does not count as a change, unlike LoadFromString below.
    EXPECT_FALSE(ini.Modified());
}

TEST_F(MemIniFileTest, ParseRulesOnText) {
    struct Case {
        const char* text;
        const char* section;
        const char* ident;
        const char* expected; // "-" when absent
    };
    const Case cases[] = {
        {"[S]\n  k  =  v  w  ", "S", "k", "v  w"},
        {"[S]\nk=\"quoted\"", "S", "k", "\"quoted\""}, // values are not unquoted
        {"[S]\nk=a=b", "S", "k", "a=b"},               // split at the first "="
        {"[S]\n#k=1", "S", "#k", "-"},                 // comment
        {"[S]\n;k=1", "S", ";k", "-"},                 // comment
        {"[S]\n=v", "S", "", "v"},                     // empty name
        {"[ S ]\nk=1", "S", "k", "1"},                 // header name trimmed
        {"[S] ;c\nk=1", "S", "k", "-"},                // no header, so nothing is in a section
        {"[A]\nk=1\n[a]\nk=2", "A", "k", "1"},         // continued section, first key wins
        {"[A]\n[B]\n[a]\nk=3", "A", "k", "3"},         // continued after another section
        {"\xEF\xBB\xBF[S]\nk=1", "S", "k", "1"},       // byte-order mark carried in the text
        {"[S]\r\nk=1\r\nj=2", "S", "j", "2"},          // CR LF
        {"[S]\rk=1\rj=2", "S", "j", "2"},              // CR alone
        {"[S]\n\x01\tk=1\x02", "S", "k", "1"},         // control characters trimmed
        {"k=0\n[S]\nk=1", "S", "k", "1"},              // before the first header: dropped
    };
    for (const Case& c : cases) {
        // A null path gives an object tied to no file, so each case parses on its own.
        // LoadFromString marks the object as modified.
        TMemIniFile ini(QString(), TIniEncoding::UTF8);
        ini.LoadFromString(QString::fromUtf8(c.text));
        EXPECT_EQ(ini.ReadString(c.section, c.ident, "-"), QString::fromUtf8(c.expected)) << c.text;
        EXPECT_TRUE(ini.Modified());
    }
}

TEST_F(MemIniFileTest, CaseSensitiveNamesOnlyWhenAsked) {
    // The third argument makes section and key names case sensitive. "[a]" is then its own section
    // rather than a continuation of "[A]", and "k" and "K" are different keys.
    TMemIniFile sensitive(QString(), TIniEncoding::UTF8, true);
    sensitive.LoadFromString("[A]\nk=1\n[a]\nK=2");
    EXPECT_EQ(sensitive.ReadString("a", "k", "-"), "-");
    EXPECT_EQ(sensitive.ReadString("a", "K", "-"), "2");
    EXPECT_EQ(sensitive.ReadString("A", "k", "-"), "1");
}

// --- write rules ---

TEST_F(MemIniFileTest, SavedFixtureMatchesWriteRules) {
    const QString copy = Path("parse.ini");
    // The fixture is copied because UpdateFile replaces the file it was read from. Saving an
    // unchanged object still writes the text by the write rules, which ini_parse_saved.ini holds.
    ASSERT_TRUE(QFile::copy(DataFile("ini_parse.ini"), copy));
    TMemIniFile(copy).UpdateFile();
    EXPECT_EQ(ReadAll(copy), ReadAll(DataFile("ini_parse_saved.ini")));
}

TEST_F(MemIniFileTest, SecondSaveIsIdentical) {
    for (const char* fixture : {"ini_parse.ini", "ini_settings.ini", "ini_parse_saved.ini"}) {
        const QString copy = Path("copy.ini");
        // QFile::copy does not overwrite an existing file, so the previous round's copy is removed
        // first.
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(DataFile(fixture), copy));
        TMemIniFile(copy).UpdateFile();
        const QByteArray first = ReadAll(copy);
        // Loading and saving a saved file again must give the same bytes.
        TMemIniFile(copy).UpdateFile();
        EXPECT_EQ(ReadAll(copy), first) << fixture;
        EXPECT_TRUE(first.startsWith(Bom)) << fixture;
        EXPECT_FALSE(first.endsWith('\n')) << fixture;
    }
}

TEST_F(MemIniFileTest, SettingsFixtureKeepsCommentsAndText) {
    const QString copy = Path("Settings.ini");
    ASSERT_TRUE(QFile::copy(DataFile("ini_settings.ini"), copy));
    {
        TMemIniFile ini(copy, TIniEncoding::UTF8);
        EXPECT_EQ(ini.ReadString("Options", "Custom1", ""), QString::fromUtf8("Kundennummer \u00e4\u00f6\u00fc"));
        EXPECT_EQ(ini.ReadInteger("Client", "Width", 0), 800); // from the repeated [Client]
        ini.WriteBool("Client", "Maximized", true);
        ini.UpdateFile();
    }
    // One [Client] header remains for both [Client] sections. The comment lines and the empty
    // lines before "# remembered choice" stay, and the umlauts are written as UTF-8 after the byte
    // order mark.
    EXPECT_EQ(ReadAll(copy), Bom + QString::fromUtf8("[Client]\n; window placement\nLeft=120\nTop=80\nMaximized=1\n"
                                                     "Width=800\n\n[Connect]\nComputer=vault.example.lan\n"
                                                     "Computers=vault.example.lan,backup.example.lan\n\n\n"
                                                     "# remembered choice\nSaveLogin=1\n\n[Options]\n"
                                                     "ExcludeExts=exe;dll;bmp;jpg\nCustom1=Kundennummer "
                                                     "\u00e4\u00f6\u00fc")
                                       .toUtf8());
}

TEST_F(MemIniFileTest, WriteRules) {
    struct Case {
        const char* name;
        const char* before;
        void (*change)(TMemIniFile&);
        const char* after;
    };
    // Each case loads its text with LoadFromString, applies one change or none, and compares the
    // lines GetStrings2 gives. The empty changes show what saving alone does to the layout.
    // Erasing a section also takes the empty line before the next header, and deleting a key
    // leaves comment lines in place.
    const Case cases[] = {
        {"header after a key line gets an empty line", "[A]\nx=1\n[B]\ny=2", [](TMemIniFile&) {},
         "[A]\nx=1\n\n[B]\ny=2"},
        {"empty section", "[A]\n[B]", [](TMemIniFile&) {}, "[A]\n\n[B]"},
        {"one empty line kept, none added", "[A]\nx=1\n\n[B]", [](TMemIniFile&) {}, "[A]\nx=1\n\n[B]"},
        {"runs of empty lines inside a section kept", "[A]\nx=1\n\n\n\n[B]", [](TMemIniFile&) {},
         "[A]\nx=1\n\n\n\n[B]"},
        {"replace in place, name without case", "[A]\nx=1\ny=2", [](TMemIniFile& i) { i.WriteString("a", "X", "9"); },
         "[A]\nx=9\ny=2"},
        {"new key after the section's empty line, new empty line before the next header", "[A]\nx=1\n\n[B]\ny=2",
         [](TMemIniFile& i) { i.WriteString("A", "z", "3"); }, "[A]\nx=1\n\nz=3\n\n[B]\ny=2"},
        {"new key after raw lines", "[A]\nx=1\n; note", [](TMemIniFile& i) { i.WriteInteger("A", "n", -5); },
         "[A]\nx=1\n; note\nn=-5"},
        {"new section at the end", "[A]\nx=1", [](TMemIniFile& i) { i.WriteString("C", "k", "v"); },
         "[A]\nx=1\n\n[C]\nk=v"},
        {"Booleans as 1 and 0", "[A]",
         [](TMemIniFile& i) {
             i.WriteBool("A", "t", true);
             i.WriteBool("A", "f", false);
         },
         "[A]\nt=1\nf=0"},
        {"erase section", "[A]\nx=1\n\n[B]\ny=2", [](TMemIniFile& i) { i.EraseSection("a"); }, "[B]\ny=2"},
        {"delete key, raw lines stay", "[A]\n#c\nx=1\ny=2", [](TMemIniFile& i) { i.DeleteKey("A", "X"); },
         "[A]\n#c\ny=2"},
    };
    for (const Case& c : cases) {
        TMemIniFile ini(QString(), TIniEncoding::UTF8);
        ini.LoadFromString(QString::fromUtf8(c.before));
        c.change(ini);
        EXPECT_EQ(Written(ini), Lines(c.after)) << c.name;
    }
}

TEST_F(MemIniFileTest, DeleteKeyRemovesDuplicatesToo) {
    TMemIniFile ini(QString(), TIniEncoding::UTF8);
    // [A] and [a] form one section holding k twice. DeleteKey removes both, so no value is left to
    // find.
    ini.LoadFromString("[A]\nk=1\n[a]\nk=2");
    ini.DeleteKey("A", "k");
    EXPECT_FALSE(ini.ValueExists("A", "k"));
}

TEST_F(MemIniFileTest, EmptyFileIsTheByteOrderMarkAlone) {
    const QString path = Path("empty.ini");
    TMemIniFile ini(path, TIniEncoding::UTF8);
    // Saving an empty document creates the file with the byte order mark and nothing else.
    ini.UpdateFile();
    EXPECT_EQ(ReadAll(path), Bom);
}

TEST_F(MemIniFileTest, SaveToStreamEndsWithLineFeed) {
    TMemIniFile ini(QString(), TIniEncoding::UTF8);
    ini.LoadFromString("[A]\nk=v");
    // The stream starts with 100 'x' bytes. Afterwards it holds exactly the mark, the text and a
    // final LF, so SaveToStream replaces the whole content and, unlike UpdateFile, ends with a
    // line feed.
    TMemoryStream stream(std::vector<uint8_t>(100, 'x'));
    ini.SaveToStream(stream);
    const std::vector<uint8_t> bytes = stream.Bytes();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
              Bom + "[A]\nk=v\n");
}

TEST_F(MemIniFileTest, StreamBackedObjectReadsAndRewritesTheStream) {
    const QByteArray text = Bom + "[A]\nk=1\n; a comment that makes the old text longer";
    TMemoryStream stream(std::vector<uint8_t>(text.begin(), text.end()));
    // The position is set inside "[A]", yet the object still finds k in section A, so it reads the
    // stream from its start.
    stream.SetPosition(5);
    TMemIniFile ini(&stream);
    EXPECT_EQ(ini.ReadInteger("A", "k", 0), 1);
    ini.LoadFromString("[B]\nj=2");
    // UpdateFile rewrites the stream. The longer old text is gone entirely, the new text has no
    // final LF, and Modified is cleared.
    ini.UpdateFile();
    EXPECT_FALSE(ini.Modified());
    const std::vector<uint8_t> bytes = stream.Bytes();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
              Bom + "[B]\nj=2");

    // A new object on the same stream reads the rewritten text, so the position left by the write
    // does not matter.
    TMemIniFile again(&stream);
    EXPECT_EQ(again.ReadInteger("B", "j", 0), 2);
}

TEST_F(MemIniFileTest, LoadValues2RereadsAndClearsModified) {
    const QString path = Path("reload.ini");
    WriteAll(path, "[A]\nk=1");
    TMemIniFile ini(path);
    ini.WriteString("A", "k", "2");
    EXPECT_TRUE(ini.Modified());
    // LoadValues2 drops the unsaved change and rereads the file, which also clears Modified.
    ini.LoadValues2();
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
}

TEST_F(MemIniFileTest, SetAndGetStrings2) {
    TMemIniFile ini(QString(), TIniEncoding::UTF8);
    // Lines before the first header are dropped, blanks around the name and value are trimmed, and
    // an empty line is put before the next header. GetStrings2 appends after what the list already
    // holds.
    ini.SetStrings2({"junk", "[A]", " k = v ", "[B]"});
    EXPECT_TRUE(ini.Modified());
    QStringList out{"kept"};
    ini.GetStrings2(out);
    EXPECT_EQ(out, QStringList({"kept", "[A]", "k=v", "", "[B]"}));
}

TEST_F(MemIniFileTest, EncodingFromByteOrderMark) {
    const QString path = Path("utf16.ini");
    QByteArray utf16("\xFF\xFE", 2);
    // Each QChar's two bytes are copied as they lie in memory, after the FF FE mark. On a
    // little-endian machine this gives UTF-16LE.
    for (QChar c : QStringLiteral("[A]\r\nk=\u00e9"))
        utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
    WriteAll(path, utf16);
    {
        TMemIniFile ini(path);
        EXPECT_EQ(ini.Encoding(), TIniEncoding::UTF16LE);
        EXPECT_EQ(ini.ReadString("A", "k", ""), QStringLiteral("\u00e9"));
        // Saving keeps UTF-16LE and its mark, and the CR LF comes back as LF.
        ini.UpdateFile();
    }
    QByteArray expected("\xFF\xFE", 2);
    for (QChar c : QStringLiteral("[A]\nk=\u00e9"))
        expected += QByteArray(reinterpret_cast<const char*>(&c), 2);
    EXPECT_EQ(ReadAll(path), expected);

    // No mark: UTF-8, written back with the mark.
    WriteAll(path, "[A]\nk=\xC3\xA9");
    TMemIniFile plain(path);
    EXPECT_EQ(plain.Encoding(), TIniEncoding::UTF8);
    EXPECT_EQ(plain.ReadString("A", "k", ""), QStringLiteral("\u00e9"));
}

// --- saving: atomic, permissions, failures ---

TEST_F(MemIniFileTest, MissingFileIsEmptyAndUpdateFileCreatesIt) {
    const QString path = Path("new.ini");
    TMemIniFile ini(path, TIniEncoding::UTF8);
    // A missing file reads as an empty document, so defaults come back.
    EXPECT_EQ(ini.ReadString("Logon", "Login", "def"), "def");
    EXPECT_TRUE(ReportedErrors::Messages.isEmpty());
    ini.WriteString("Logon", "Login", "anna");
    // The first save creates the file: the mark, then the lines, with no final LF.
    ini.UpdateFile();
    EXPECT_EQ(ReadAll(path), Bom + "[Logon]\nLogin=anna");
    EXPECT_FALSE(ini.Modified());
}

TEST_F(MemIniFileTest, SaveKeepsPermissionBits) {
    // Each mode, including those granting read to group or others, survives the rewrite, and no
    // temporary file is left behind.
    for (unsigned mode : {0600u, 0640u, 0604u}) {
        const QString path = Path("AutoLogon.ini");
        WriteAll(path, "[Logon]\nLogin=old");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        TMemIniFile ini(path, TIniEncoding::UTF8);
        ini.WriteString("Logon", "Login", "new");
        ini.UpdateFile();
        EXPECT_EQ(ModeOf(path), mode);
        EXPECT_EQ(ReadAll(path), Bom + "[Logon]\nLogin=new");
        EXPECT_TRUE(TempLeftovers().isEmpty());
    }
}

TEST_F(MemIniFileTest, NewFileModeDefaultOrAsked) {
    // With umask 022, a file created without an asked mode comes out 0644. The old mask is
    // restored after the block.
    const mode_t mask = ::umask(022);
    {
        TMemIniFile plain(Path("plain.ini"));
        plain.UpdateFile();
        TMemIniFile secret(Path("secret.ini"));
        // The mode is asked before the first save, so the newly created file gets 0600.
        secret.SetNewFileMode(0600);
        secret.UpdateFile();
        // Asked for a new file only: an existing file keeps its own bits.
        WriteAll(Path("existing.ini"), "[A]");
        ::chmod(QFile::encodeName(Path("existing.ini")).constData(), 0644);
        TMemIniFile existing(Path("existing.ini"));
        existing.SetNewFileMode(0600);
        existing.UpdateFile();
    }
    ::umask(mask);
    EXPECT_EQ(ModeOf(Path("plain.ini")), 0644u);
    EXPECT_EQ(ModeOf(Path("secret.ini")), 0600u);
    EXPECT_EQ(ModeOf(Path("existing.ini")), 0644u);
}

TEST_F(MemIniFileTest, SavingUnderAnotherNameKeepsTheModeAsked) {
    // The saved login is also saved as the batch export file.
    TMemIniFile ini(Path("AutoLogon.ini"), TIniEncoding::UTF8);
    ini.SetNewFileMode(0600);
    ini.WriteString("Logon", "Password", "secret");
    ini.UpdateFile();
    // After Rename, saves go to the new path. That file is created with the asked 0600 and holds
    // the keys written before the rename as well as the new one. The second save leaves the old
    // file untouched.
    ini.Rename(Path("AutoExport.ini"), false);
    ini.WriteString("Export", "File", "/tmp/ExportData.txt");
    ini.UpdateFile();
    EXPECT_EQ(ModeOf(Path("AutoExport.ini")), 0600u);
    EXPECT_EQ(TMemIniFile(Path("AutoExport.ini")).ReadString("Logon", "Password", ""), "secret");
    EXPECT_EQ(TMemIniFile(Path("AutoLogon.ini")).ReadString("Export", "File", "-"), "-");
}

TEST_F(MemIniFileTest, FailedWriteLeavesTheOldFileWhole) {
    const QString path = Path("Settings.ini");
    const QByteArray old = Bom + "[Client]\nLeft=1";
    WriteAll(path, old);
    TMemIniFile ini(path, TIniEncoding::UTF8);
    // 200 keys make the text far longer than the 256-byte limit set below.
    for (int i = 0; i < 200; ++i)
        ini.WriteInteger("Client", QStringLiteral("Key%1").arg(i), i);

    // A file-size limit makes the write stop half-way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE sends SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails instead, so UpdateFile meets an error it has to report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool thrown = false;
    try {
        ini.UpdateFile();
    } catch (const EIniFileException&) {
        thrown = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // The failure surfaces as EIniFileException and the object stays modified. The old file keeps
    // its bytes, and the partly written temporary file is gone.
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(ini.Modified());
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_TRUE(TempLeftovers().isEmpty());
}

TEST_F(MemIniFileTest, MissingFolderRaises) {
    TMemIniFile ini(Path("no/such/folder/Settings.ini"));
    ini.WriteString("A", "k", "v");
    // UpdateFile does not create missing folders; it raises instead.
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
}

TEST_F(MemIniFileTest, WritesThroughASymbolicLink) {
    const QString target = Path("real.ini");
    const QString link = Path("link.ini");
    WriteAll(target, "[A]\nk=1");
    ASSERT_TRUE(QFile::link(target, link));
    TMemIniFile ini(link);
    ini.WriteString("A", "k", "2");
    // Saving through a link keeps the link and puts the new text in its target.
    ini.UpdateFile();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(target), Bom + "[A]\nk=2");
}

TEST_F(MemIniFileTest, UnreadableFileReadsAsEmptyAndIsNotReplaced) {
    ReportedErrors errors;
    const QString path = Path("Settings.ini");
    ASSERT_TRUE(QDir().mkdir(path)); // a folder where the file should be: it cannot be read
    TMemIniFile ini(path, TIniEncoding::UTF8);
    // The read failure gives defaults and reports one message naming the path.
    EXPECT_EQ(ini.ReadString("Settings", "Language", "English"), "English");
    ASSERT_EQ(ReportedErrors::Messages.size(), 1);
    EXPECT_TRUE(ReportedErrors::Messages[0].contains(path));

    ini.WriteString("Settings", "Language", "Deutsch");
    // Saving after the failed read raises, and the folder stays in place.
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(MemIniFileTest, FileWithoutReadPermissionReadsAsEmpty) {
    // Root can read a file with mode 0, so the expected read failure would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    ReportedErrors errors;
    const QString path = Path("Settings.ini");
    WriteAll(path, "[A]\nk=secret");
    ::chmod(QFile::encodeName(path).constData(), 0);
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadString("A", "k", "-"), "-");
    EXPECT_EQ(ReportedErrors::Messages.size(), 1);
    // The file that could not be read is not replaced. Once read permission is restored it still
    // holds its old bytes, with no mark added.
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    ::chmod(QFile::encodeName(path).constData(), 0600);
    EXPECT_EQ(ReadAll(path), "[A]\nk=secret");
}

// --- helpers ---

TEST_F(MemIniFileTest, BinaryValues) {
    TMemIniFile ini(QString(), TIniEncoding::UTF8);
    const std::array<uint8_t, 8> columns{0x00, 0x01, 0x2C, 0x01, 0x01, 0x01, 0xAB, 0xFF};
    // WriteBuffer stores each byte as two uppercase hex digits.
    THelperCustomIniFile::WriteBuffer(ini, "Client", "RecCols", columns.data(), columns.size());
    EXPECT_EQ(ini.ReadString("Client", "RecCols", ""), "00012C010101ABFF");

    std::array<uint8_t, 8> same{};
    // ReadBuffer returns the stored byte count and fills the buffer only when that count equals
    // the buffer size.
    EXPECT_EQ(THelperCustomIniFile::ReadBuffer(ini, "Client", "RecCols", same.data(), same.size()), 8);
    EXPECT_EQ(same, columns);

    // Another column count: the stored size is told, the buffer is left alone.
    std::array<uint8_t, 16> wider;
    wider.fill(0x55);
    EXPECT_EQ(THelperCustomIniFile::ReadBuffer(ini, "Client", "RecCols", wider.data(), wider.size()), 8);
    EXPECT_TRUE(std::all_of(wider.begin(), wider.end(), [](uint8_t b) { return b == 0x55; }));

    // A missing key gives 0.
    EXPECT_EQ(THelperCustomIniFile::ReadBuffer(ini, "Client", "Missing", wider.data(), wider.size()), 0);

    ini.WriteString("Client", "Lower", "0a0b");
    std::array<uint8_t, 2> lower{};
    // Lowercase hex digits are accepted.
    EXPECT_EQ(THelperCustomIniFile::ReadBuffer(ini, "Client", "Lower", lower.data(), lower.size()), 2);
    EXPECT_EQ(lower, (std::array<uint8_t, 2>{0x0A, 0x0B}));
    ini.WriteString("Client", "Broken", "0A0BZZ0C");
    EXPECT_EQ(THelperCustomIniFile::ReadBuffer(ini, "Client", "Broken", lower.data(), lower.size()), 2);
}

TEST(HelperMemoryStream, ReadUInt32) {
    TMemoryStream stream(std::vector<uint8_t>{0x01, 0x02, 0x03, 0x84, 0xAA, 0xBB});
    uint32_t v = 0;
    EXPECT_TRUE(THelperMemoryStream::ReadUInt32(stream, v));
    // The four bytes are read little-endian, so 01 02 03 84 gives 0x84030201, and the position
    // moves on by 4.
    EXPECT_EQ(v, 0x84030201u);
    EXPECT_EQ(stream.Position(), 4);
    v = 7;
    // Only two bytes are left, so the read fails and leaves both the value and the position
    // unchanged.
    EXPECT_FALSE(THelperMemoryStream::ReadUInt32(stream, v));
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(stream.Position(), 4);
}

TEST(HelperStringList, TrailingLineBreakChosenAtCreation) {
    TLineList with = THelperStringList::Create(true);
    TLineList without = THelperStringList::Create(false);
    // Both lists turn CR LF into LF, but only the one created with true keeps the final line break
    // in Text. An empty list created with true still gives an empty text.
    with.SetText("a\r\nb\n");
    without.SetText("a\r\nb\n");
    EXPECT_EQ(with.Text(), "a\nb\n");
    EXPECT_EQ(without.Text(), "a\nb");
    EXPECT_EQ(THelperStringList::Create(true).Text(), "");
}

TEST(HelperBytes, CopiesAndRawText) {
    const char data[] = {'A', '\0', '\xE9'};
    // BytesOf copies exactly the given count, the NUL byte included.
    const std::vector<uint8_t> bytes = BytesOf(data, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0x00, 0xE9}));
    // Each byte becomes the character with the same code, so 0xE9 gives é; no UTF-8 decoding takes
    // place.
    EXPECT_EQ(BytesToRawString(bytes), QString::fromUtf16(u"A\u0000\u00e9", 3));
    // A null pointer gives an empty vector even with a nonzero count.
    EXPECT_TRUE(BytesOf(nullptr, 5).empty());
}
