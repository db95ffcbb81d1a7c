// INI files: what is read from a stream and saved reads back to the same values, and saving that again gives the
// same bytes.
#include "fuzz/FuzzTargets.h"

#include "core/uHelpers.h"

namespace {

constexpr const char* T = "ini";

// Every key of every section with its value as ReadString gives it.
QStringList Values(TMemIniFile& AIni) {
    QStringList out;
    QStringList sections;
    AIni.ReadSections(sections);
    for (const QString& s : sections) {
        FUZZ_CHECK(T, AIni.SectionExists(s));
        QStringList keys;
        AIni.ReadSection(s, keys);
        for (const QString& k : keys) {
            FUZZ_CHECK(T, AIni.ValueExists(s, k));
            out << s << k << AIni.ReadString(s, k, QStringLiteral("\x01absent"));
        }
        // Typed readers take any text.
        for (const QString& k : keys) {
            (void)AIni.ReadInteger(s, k, 0);
            (void)AIni.ReadInt64(s, k, 0);
            (void)AIni.ReadBool(s, k, false);
            (void)AIni.ReadFloat(s, k, 0);
            (void)AIni.ReadDate(s, k, 0);
            (void)AIni.ReadDateTime(s, k, 0);
            (void)AIni.ReadTime(s, k, 0);
            TMemoryStream bin;
            const int64_t n = AIni.ReadBinaryStream(s, k, bin);
            FUZZ_CHECK(T, n == bin.Size());
        }
    }
    return out;
}

} // namespace

int FuzzIni(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    TMemoryStream source(std::vector<uint8_t>(AData, AData + ASize));
    TMemIniFile first(&source);
    const QStringList values = Values(first);

    TMemoryStream saved;
    first.SaveToStream(saved);
    TMemIniFile second(&saved);
    FUZZ_CHECK(T, Values(second) == values);

    TMemoryStream savedAgain;
    second.SaveToStream(savedAgain);
    FUZZ_CHECK(T, savedAgain.Data() == saved.Data());

    // Reloading the stream in place reads the same.
    second.LoadValues2();
    FUZZ_CHECK(T, Values(second) == values);
    return 0;
}
