#include "model/uPrgProcs.h"

#include "core/uHelpers.h"
#include "core/uLogs.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>

// Readable failure messages (internal linkage: other test files may have their own).
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

QString DataFile(const QString& name) {
    return QStringLiteral(KVN_TEST_DATA "/") + name;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Install and user folders in a temporary place; the globals and the log switches are restored afterwards.
class PrgProcsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("inst")));
        ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("user")));
        PrgInstPath = Dir.filePath(QStringLiteral("inst")) + u'/';
        PrgUSetPath = Dir.filePath(QStringLiteral("user")) + u'/';
        Dbg = false;
    }
    void TearDown() override {
        PrgInstPath = SavedInst;
        PrgUSetPath = SavedUSet;
        Dbg = SavedDbg;
        SetLogTypes(SavedTypes);
    }
    // Copies a fixture into place; an empty name leaves the file missing.
    static void Place(const QString& fixture, const QString& target) {
        if (fixture.isEmpty()) return;
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(DataFile(fixture), target)) << target.toStdString();
    }
    QString OptionsFile() const { return PrgInstPath + PrgOptIni; }
    QString SettingsFile() const { return PrgUSetPath + PrgSetIni; }

    QTemporaryDir Dir;
    const QString SavedInst = PrgInstPath;
    const QString SavedUSet = PrgUSetPath;
    const bool SavedDbg = Dbg;
    const TLogTypes SavedTypes = GetLogTypes();
};

} // namespace

// --- identity ---

TEST(PrgInfo, InitPrgInfoFillsIdentity) {
    const QString saved[4] = {PrgName, PrgVersion, PrgDate, PrgWebLink};
    PrgName = PrgVersion = PrgDate = PrgWebLink = QStringLiteral("junk");
    InitPrgInfo();
    EXPECT_EQ(PrgName, QStringLiteral("Korvane"));
    EXPECT_EQ(PrgVersion, QStringLiteral("7.0.0.62"));
    EXPECT_EQ(PrgDate, QStringLiteral("March 18, 2024"));
    EXPECT_TRUE(PrgWebLink.startsWith(QStringLiteral("https://"))) << PrgWebLink.toStdString();
    // The version parses into the record the about box and the logon use.
    TPrgVer v;
    v.FromStr(PrgVersion);
    EXPECT_EQ(v.ToStr(), PrgVersion);
    EXPECT_EQ(v.ToStrShort(), PrgSvr);
    PrgName = saved[0];
    PrgVersion = saved[1];
    PrgDate = saved[2];
    PrgWebLink = saved[3];
}

// --- log switches ---

namespace {

// Both files without [Logs]: the five switches on by default, plus lgInfo and lgClient which no key names.
constexpr TLogTypes DefaultLogs{lgInfo, lgGeneral, lgClient, lgServer, lgRecords, lgAccess, lgDB};

struct LogCase {
    const char* Name;
    const char* Options;  // fixture for "Options.ini", "" = missing
    const char* Settings; // fixture for "Settings.ini", "" = missing
    TLogTypes Expected;
};

const LogCase LogCases[] = {
    {"BothMissing", "", "", DefaultLogs},
    {"NoLogsSections", "prgprocs_logs_none.ini", "prgprocs_logs_none.ini", DefaultLogs},
    // The user's file, read with default true, adds General back.
    {"OptionsGeneralOffAlone", "prgprocs_logs_general0.ini", "", DefaultLogs},
    // General is in LogsAll, so the user's false alone removes nothing.
    {"SettingsGeneralOffAlone", "", "prgprocs_logs_general0.ini", DefaultLogs},
    {"BothGeneralOff", "prgprocs_logs_general0.ini", "prgprocs_logs_general0.ini", DefaultLogs - lgGeneral},
    // Access is not in LogsAll: the user's false is enough.
    {"SettingsAccessOff", "", "prgprocs_logs_access0.ini", DefaultLogs - lgAccess},
    {"OptionsAccessOff", "prgprocs_logs_access0.ini", "", DefaultLogs},
    {"OptionsTransportOn", "prgprocs_logs_transport1.ini", "", DefaultLogs + lgTransp},
    {"SettingsTransportOn", "", "prgprocs_logs_transport1.ini", DefaultLogs + lgTransp},
    {"BothAllOff", "prgprocs_logs_alloff.ini", "prgprocs_logs_alloff.ini", TLogTypes{lgInfo, lgClient}},
    {"OptionsAllOffSettingsMissing", "prgprocs_logs_alloff.ini", "", TLogTypes{lgInfo, lgClient} + DefaultLogs},
    // Section and key names in any case, numbers in hexadecimal.
    {"SettingsAllOn", "prgprocs_logs_alloff.ini", "prgprocs_logs_allon.ini", LogsAll + lgAccess},
    {"OptionsAllOn", "prgprocs_logs_allon.ini", "", LogsAll + lgAccess},
};

class LoadLogOptionsTest : public PrgProcsTest, public ::testing::WithParamInterface<LogCase> {};

} // namespace

TEST_P(LoadLogOptionsTest, Switches) {
    const LogCase& c = GetParam();
    Place(QString::fromLatin1(c.Options), OptionsFile());
    Place(QString::fromLatin1(c.Settings), SettingsFile());
    SetLogTypes(TLogTypes{lgCmd}); // something LoadLogOptions must replace
    TMemIniFile unused(QString{});
    LoadLogOptions(unused);
    EXPECT_EQ(GetLogTypes().ToStr(), c.Expected.ToStr());
    EXPECT_EQ(GetLogTypes(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(PrgProcs, LoadLogOptionsTest, ::testing::ValuesIn(LogCases),
                         [](const ::testing::TestParamInfo<LogCase>& i) { return std::string(i.param.Name); });

TEST_F(PrgProcsTest, LoadLogOptionsLeavesFilesAlone) {
    Place(QStringLiteral("prgprocs_logs_none.ini"), OptionsFile());
    Place(QStringLiteral("prgprocs_logs_general0.ini"), SettingsFile());
    TMemIniFile unused(QString{});
    LoadLogOptions(unused);
    EXPECT_EQ(ReadAll(OptionsFile()), ReadAll(DataFile(QStringLiteral("prgprocs_logs_none.ini"))));
    EXPECT_EQ(ReadAll(SettingsFile()), ReadAll(DataFile(QStringLiteral("prgprocs_logs_general0.ini"))));
}

// --- shared options ---

namespace {

const QByteArray Bom("\xEF\xBB\xBF");

// Server text loaded into memory, as the sign-in does.
void LoadServerText(TMemIniFile& ini, const QString& text) {
    ini.LoadFromString(text);
}

} // namespace

TEST_F(PrgProcsTest, SaveCommonOptionsWritesDefaultsWithoutOptionsSection) {
    TMemIniFile server(QString{}, TIniEncoding::UTF8);
    LoadServerText(server, QStringLiteral("[Other]\nCustom1=not this\nCountdownTime=3\n"));
    EXPECT_TRUE(SaveCommonOptions(server));
    EXPECT_EQ(ReadAll(SettingsFile()), Bom + QByteArray("[Options]\n"
                                                        "OptionsForAll=0\n"
                                                        "Custom1=Custom 1\n"
                                                        "Custom2=Custom 2\n"
                                                        "Custom3=Custom 3\n"
                                                        "Custom1Hide=0\n"
                                                        "Custom2Hide=0\n"
                                                        "Custom3Hide=0\n"
                                                        "DefaultComputer=\n"
                                                        "DefaultDomain=\n"
                                                        "DisableSaveLoginInfo=0\n"
                                                        "CountdownTime=15\n"
                                                        "HideInaccessible=0\n"
                                                        "ShowDeleted=0\n"
                                                        "AllowErase=0\n"
                                                        "AllowEditSecurityAdmin=0\n"
                                                        "ExportSecurityLevel=0"));
}

TEST_F(PrgProcsTest, SaveCommonOptionsCopiesServerValuesIntoExistingSettings) {
    Place(QStringLiteral("prgprocs_user_settings.ini"), SettingsFile());
    TMemIniFile server(QString{}, TIniEncoding::UTF8);
    LoadServerText(server, QString::fromUtf8(ReadAll(DataFile(QStringLiteral("prgprocs_server_options.ini")))));
    EXPECT_TRUE(SaveCommonOptions(server));

    // Keys already there keep their place; the user's other keys, sections and comments stay.
    EXPECT_EQ(ReadAll(SettingsFile()), Bom + QByteArray("[Settings]\n"
                                                        "Language=Deutsch\n"
                                                        "\n"
                                                        "[Options]\n"
                                                        "; kept by every save\n"
                                                        "Debug=1\n"
                                                        "Custom1=PIN\n"
                                                        "CountdownTime=30\n" // "$1E" read as a number
                                                        "OptionsForAll=1\n"
                                                        "Custom2=\n" // present but empty: copied as empty
                                                        "Custom3=Custom 3\n"
                                                        "Custom1Hide=1\n"
                                                        "Custom2Hide=0\n"
                                                        "Custom3Hide=0\n"
                                                        "DefaultComputer=vault.example.org\n"
                                                        "DefaultDomain=CORP\n"
                                                        "DisableSaveLoginInfo=1\n"
                                                        "HideInaccessible=0\n" // not a number: the default
                                                        "ShowDeleted=1\n"
                                                        "AllowErase=1\n"
                                                        "AllowEditSecurityAdmin=0\n"
                                                        "ExportSecurityLevel=2\n"
                                                        "\n"
                                                        "[Logs]\n"
                                                        "General=1"));
    // Keys the server sends beyond the list are not copied.
    TMemIniFile saved(SettingsFile());
    EXPECT_FALSE(saved.ValueExists(IniOptions, QStringLiteral("UnknownKey")));
}

TEST_F(PrgProcsTest, SaveCommonOptionsReportsUnwritableSettings) {
    PrgUSetPath = Dir.filePath(QStringLiteral("missing/folder")) + u'/';
    TMemIniFile server(QString{}, TIniEncoding::UTF8);
    LoadServerText(server, QStringLiteral("[Options]\nAllowErase=1\n"));
    EXPECT_FALSE(SaveCommonOptions(server));
    EXPECT_FALSE(QFile::exists(SettingsFile()));
}

// --- hot-key names ---

namespace {

struct KeyName {
    const char* Name;
    uint16_t Code;
};

constexpr std::array<KeyName, 36> AllKeyNames{{
    {"PGUP", 33},  {"PGDOWN", 34}, {"END", 35},   {"HOME", 36},  {"LEFT", 37},  {"UP", 38},
    {"RIGHT", 39}, {"DOWN", 40},   {"INS", 45},   {"DEL", 46},   {"NUM0", 96},  {"NUM1", 97},
    {"NUM2", 98},  {"NUM3", 99},   {"NUM4", 100}, {"NUM5", 101}, {"NUM6", 102}, {"NUM7", 103},
    {"NUM8", 104}, {"NUM9", 105},  {"NUM*", 106}, {"NUM+", 107}, {"NUM-", 109}, {"NUM.", 110},
    {"NUM/", 111}, {"F1", 112},    {"F2", 113},   {"F3", 114},   {"F4", 115},   {"F5", 116},
    {"F6", 117},   {"F7", 118},    {"F8", 119},   {"F9", 120},   {"F10", 121},  {"F11", 122},
}};

} // namespace

TEST(PrgKeyNames, TableBothWays) {
    for (const KeyName& k : AllKeyNames) {
        const QString name = QString::fromLatin1(k.Name);
        EXPECT_EQ(KeyToName(k.Code), name) << k.Code;
        EXPECT_EQ(NameToKey(name), k.Code) << k.Name;
        EXPECT_EQ(NameToKey(name.toLower()), k.Code) << k.Name;
    }
    EXPECT_EQ(NameToKey(QStringLiteral("PgDown")), 34);
    EXPECT_EQ(NameToKey(QStringLiteral("nUm+")), 107);
}

TEST(PrgKeyNames, CodesWithoutName) {
    // 108 and the twelfth function key have none; nor do letters, digits or a code with a modifier byte.
    for (const uint16_t code :
         {0, 1, 32, 41, 44, 47, 48, 57, 65, 90, 95, 108, 123, 124, 127, 255, 0x0170, 0x0221, 0x0441, 0xFFFF})
        EXPECT_EQ(KeyToName(code), QString()) << code;
}

TEST(PrgKeyNames, NamesNotInTable) {
    const struct {
        const char16_t* Name;
        uint16_t Code;
    } cases[] = {
        {u"", 0},
        {u" ", 0},
        {u"F12", 0},
        {u"f12", 0},
        {u"AB", 0},
        {u"PGUP ", 0},
        {u" PGUP", 0},
        {u"PGU", 0},
        {u"CTRL", 0},
        {u"Shift", 0},
        {u"ALT", 0},
        {u"IN\u017F", 0}, // only ASCII case is ignored: the long s is no "S"
        {u"\u00E9", 0},
        {u"\u007F", 0},
        {u"\t", 0},
        // One printable ASCII character gives its own key code.
        {u"!", 33},
        {u"~", 126},
        {u"1", 0x31},
        {u"0", 0x30},
        {u"[", 0x5B},
        {u"L", 0x4C},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf16(c.Name);
        EXPECT_EQ(NameToKey(name), c.Code) << name.toStdString();
    }
}

TEST(PrgKeyNames, LettersOfBothCasesGiveTheUpperCaseKey) {
    for (char16_t u = u'A'; u <= u'Z'; ++u) {
        const char16_t l = static_cast<char16_t>(u + 32);
        const QString upper(QChar{u}), lower(QChar{l});
        EXPECT_EQ(NameToKey(upper), u) << upper.toStdString();
        EXPECT_EQ(NameToKey(lower), u) << lower.toStdString(); // not 97.. (the numeric pad)
        // The dialog shows such a key by its character, so the stored name stays the letter.
        EXPECT_EQ(KeyToName(NameToKey(lower)), QString()) << lower.toStdString();
    }
}
