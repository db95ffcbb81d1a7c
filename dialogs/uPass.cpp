/*
 * Generates passwords and rates them. PassAlphabet turns the settings into a list of code points,
 * and GeneratePassword draws from it through DrawChars, which can keep letters pronounceable,
 * redrawing the whole password until it holds every character class the alphabet offers. Rating
 * collects the classes a password uses, turns their combined pool size into bits per character,
 * and turns bits into a strength band, a progress value and a crack time. Random indices come from
 * the system generator unless the caller passes its own source. LoadPassSettings and
 * SavePassSettings keep the generator settings in the password section of the per-user settings
 * file.
 */
#include "dialogs/uPass.h"

#include "core/uClasses.h"
#include "core/uHelpers.h"
#include "core/uTypes.h"
#include "model/uPrgTypes.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The range that LoadPassSettings holds a stored length to.
constexpr int kMinLength = 1;
constexpr int kMaxLength = 99;
// Redraws of one character under the pronounceable rule before the allowed characters are drawn from directly.
constexpr int kMaxRedraws = 32;
// Draws of a whole password before the last one is taken as it is.
constexpr int kMaxAttempts = 10000;

// These sets drive only the pronounceable rule; Y counts as a vowel.
const QString kConsonants = QStringLiteral("BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz");
const QString kVowels = QStringLiteral("AEIOUYaeiouy");

// Zero and code points beyond 16 bits are never in a set; zero also stands for "no previous
// character" in DrawChars.
bool IsIn(const QString& AChars, char32_t AChar) {
    return AChar != 0 && AChar <= 0xFFFF && AChars.contains(QChar(static_cast<char16_t>(AChar)));
}

bool IsConsonant(char32_t AChar) {
    return IsIn(kConsonants, AChar);
}

bool IsVowel(char32_t AChar) {
    return IsIn(kVowels, AChar);
}

TPassAlphabet ToAlphabet(const QString& AText) {
    TPassAlphabet result;
    result.reserve(static_cast<size_t>(AText.size()));
    for (char32_t c : AText.toUcs4())
        result.push_back(c);
    return result;
}

QString FromAlphabet(const TPassAlphabet& AText) {
    return QString::fromUcs4(AText.data(), static_cast<qsizetype>(AText.size()));
}

// A bound of 0 gives 0. An index from a caller's source that is too large is reduced by modulo,
// e.g. 13 with bound 10 gives 3.
uint32_t DrawIndex(const TPassIndexSource& ASource, uint32_t ABound) {
    if (ABound == 0) return 0;
    const uint32_t index = ASource ? ASource(ABound) : SystemPassIndex(ABound);
    return index < ABound ? index : index % ABound;
}

// Draws again while AExcluded holds. When no character of the alphabet escapes it, the rule is given up for this
// character; after kMaxRedraws the allowed characters are drawn from directly, which keeps the draw uniform.
char32_t Redraw(char32_t AChar, bool (*AExcluded)(char32_t), const TPassAlphabet& AAlphabet,
                const TPassIndexSource& ASource) {
    if (!AExcluded(AChar)) return AChar;
    TPassAlphabet allowed;
    for (char32_t c : AAlphabet)
        if (!AExcluded(c)) allowed.push_back(c);
    // With an alphabet made only of excluded characters, e.g. only consonants, the drawn character
    // is kept as it is.
    if (allowed.empty()) return AChar;
    // Up to kMaxRedraws draws from the full alphabet, then one draw from the allowed list.
    for (int i = 0; i < kMaxRedraws && AExcluded(AChar); ++i)
        AChar = RandomChar(AAlphabet, ASource);
    if (AExcluded(AChar)) AChar = RandomChar(allowed, ASource);
    return AChar;
}

TPassAlphabet DrawChars(const TPassSettings& ASettings, const TPassAlphabet& AAlphabet,
                        const TPassIndexSource& ASource) {
    TPassAlphabet result;
    if (AAlphabet.empty()) return result;
    // The rule applies only when letters are chosen; digits, specials and custom characters are
    // neither consonant nor vowel and never trigger it.
    const bool rule = ASettings.Pronouncing && (ASettings.UpperCase || ASettings.LowerCase);
    // PronounceVal 2 forbids two consonants or two vowels in a row. Any other value only forbids a
    // third in a row, e.g. after "bc" the next character cannot be a consonant.
    const bool strict = ASettings.PronounceVal == 2;
    // Both start at 0, which no set contains, so the first characters are drawn freely.
    char32_t prev = 0;
    char32_t prev2 = 0;
    for (int i = 0; i < ASettings.Length; ++i) {
        char32_t c = RandomChar(AAlphabet, ASource);
        if (rule) {
            if (strict) {
                if (IsConsonant(prev))
                    c = Redraw(c, IsConsonant, AAlphabet, ASource);
                else if (IsVowel(prev))
                    c = Redraw(c, IsVowel, AAlphabet, ASource);
            } else {
                if (prev2 != 0) {
                    if (IsConsonant(prev) && IsConsonant(prev2))
                        c = Redraw(c, IsConsonant, AAlphabet, ASource);
                    else if (IsVowel(prev) && IsVowel(prev2))
                        c = Redraw(c, IsVowel, AAlphabet, ASource);
                }
                // prev2 is tracked only for the looser rule.
                prev2 = prev;
            }
            prev = c;
        }
        result.push_back(c);
    }
    return result;
}

const std::array<QString, 5> kStrengthKeys = {QStringLiteral("sVeryWeak"), QStringLiteral("sWeak"),
                                              QStringLiteral("sMedium"), QStringLiteral("sStrong"),
                                              QStringLiteral("sVeryStrong")};
const std::array<QString, 5> kStrengthNames = {QStringLiteral("Very Weak"), QStringLiteral("Weak"),
                                               QStringLiteral("Medium"), QStringLiteral("Strong"),
                                               QStringLiteral("Very Strong")};

// Cache of the translated band names: ToStr fills it on first use and ResetStr clears it, both
// under this lock.
QMutex StrengthNamesLock;
std::array<QString, 5> StrengthNames;

QString SettingsFile() {
    return PrgUSetPath + PrgSetIni;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Strength bands

QColor TPassStrengthValueHelper::Color(TPassStrengthValue AValue) {
    // Each band has a fixed colour; a value outside the enum gets the very weak colour.
    switch (AValue) {
    case psVeryWeak:
        return QColor(255, 0, 0);
    case psWeak:
        return QColor(255, 69, 0);
    case psMedium:
        return QColor(255, 215, 0);
    case psStrong:
        return QColor(173, 255, 47);
    case psVeryStrong:
        return QColor(50, 205, 50);
    }
    return QColor(255, 0, 0);
}

QString TPassStrengthValueHelper::ToStr(TPassStrengthValue AValue) {
    // Values past the last band use the last name.
    const size_t index = std::min<size_t>(AValue, StrengthNames.size() - 1);
    QMutexLocker locker(&StrengthNamesLock);
    // An empty first entry marks the cache as unfilled, and all five names are then read at once.
    if (StrengthNames[psVeryWeak].isEmpty()) {
        TLng lng(IniPassword);
        for (size_t i = 0; i < StrengthNames.size(); ++i)
            StrengthNames[i] = lng.Read(kStrengthKeys[i], kStrengthNames[i]);
    }
    return StrengthNames[index];
}

// After clearing, the next ToStr reads the names from the language file again.
void TPassStrengthValueHelper::ResetStr() {
    QMutexLocker locker(&StrengthNamesLock);
    for (QString& name : StrengthNames)
        name.clear();
}

// ---------------------------------------------------------------------------------------------------------------------
// Rating

uint8_t CharClassOf(char32_t AChar) {
    // Code points beyond 16 bits get no class. The first set that contains the character wins, and
    // a space outside the special set still counts as special.
    if (AChar > 0xFFFF) return 0;
    const QChar c(static_cast<char16_t>(AChar));
    if (PassUpperChars.contains(c)) return ccUpperCase;
    if (PassLowerChars.contains(c)) return ccLowerCase;
    if (PassDigitChars.contains(c)) return ccDigits;
    if (PassSpecialChars.contains(c)) return ccSpecial;
    if (PassBracketChars.contains(c)) return ccBrackets;
    if (AChar == U' ') return ccSpecial;
    return 0;
}

uint8_t CharClassesOf(const QString& AText) {
    uint8_t result = 0;
    for (QChar c : AText)
        result |= CharClassOf(c);
    return result;
}

uint8_t CharClassesOf(const std::u32string& AText) {
    uint8_t result = 0;
    for (char32_t c : AText)
        result |= CharClassOf(c);
    return result;
}

// Counts the set bits, e.g. 0b1011 gives 3.
int CountBits(uint8_t AValue) {
    int result = 0;
    for (; AValue != 0; AValue >>= 1)
        result += AValue & 1;
    return result;
}

// Special and bracket characters share one pool of 33 that is counted once; e.g. upper case with
// digits gives 36.
int32_t AlphabetSize(uint8_t AClasses) {
    int32_t result = 0;
    if (AClasses & ccUpperCase) result += 26;
    if (AClasses & ccLowerCase) result += 26;
    if (AClasses & ccDigits) result += 10;
    if (AClasses & (ccSpecial | ccBrackets)) result += 33;
    return result;
}

float AlphabetBits(int32_t ASize) {
    if (ASize <= 0) return 0.0f;
    // The natural logarithm in extended precision times the single-precision 1/ln 2, rounded to single precision.
    constexpr float kInvLn2 = 1.4426950216293335f;
    return static_cast<float>(std::log(static_cast<long double>(ASize)) * static_cast<long double>(kInvLn2));
}

// Length times bits per character. Example: "Abc123" uses upper, lower and digits, a pool of 62 at
// about 5.954 bits each, 35.73 in all, which rounds to 36.
int32_t PasswordEntropy(const QString& APassword) {
    // Empty text, or text with no known class, rates 0.
    if (APassword.isEmpty()) return 0;
    const int32_t size = AlphabetSize(CharClassesOf(APassword));
    if (size == 0) return 0;
    // Exact in extended precision; rint rounds half to even.
    const long double bits = static_cast<long double>(APassword.size()) * static_cast<long double>(AlphabetBits(size));
    return static_cast<int32_t>(std::min<long double>(std::rint(bits), INT32_MAX));
}

TPassStrength PassStrengthOf(int32_t AEntropy) {
    TPassStrength result;
    result.Entropy = AEntropy;
    // Progress is the entropy minus 10, held to 0..100. Example: entropy 36 gives 26, Weak;
    // entropy 25 gives 15, still Very Weak.
    result.Progress = static_cast<int32_t>(std::clamp<int64_t>(int64_t{AEntropy} - 10, 0, 100));
    if (result.Progress <= 15)
        result.Strength = psVeryWeak;
    else if (result.Progress <= 30)
        result.Strength = psWeak;
    else if (result.Progress <= 60)
        result.Strength = psMedium;
    else if (result.Progress <= 80)
        result.Strength = psStrong;
    else
        result.Strength = psVeryStrong;
    return result;
}

TPassStrength GetPassStrength(const QString& APassword) {
    return PassStrengthOf(PasswordEntropy(APassword));
}

long double CrackSecondsOf(int32_t AEntropy) {
    // A single-precision power: from 2^128 on it is infinite, which callers show as their top bucket.
    const long double exponent = static_cast<long double>(AEntropy) - 37;
    if (exponent >= 128) return HUGE_VALL;
    // Exponents below -149 are held there, the smallest power of two a float can represent.
    return static_cast<long double>(std::ldexp(1.0f, static_cast<int>(std::max<long double>(exponent, -149))));
}

long double GetCrackSeconds(const QString& APassword) {
    return CrackSecondsOf(PasswordEntropy(APassword));
}

// ---------------------------------------------------------------------------------------------------------------------
// Generation

uint32_t SystemPassIndex(uint32_t ABound) {
    // Bounds 0 and 1 have only one possible answer.
    if (ABound <= 1) return 0;
    // Numbers below the threshold are redrawn, so that every index is equally likely.
    const uint32_t threshold = static_cast<uint32_t>(-ABound) % ABound;
    uint32_t value;
    do {
        value = QRandomGenerator::system()->generate();
    } while (value < threshold);
    return value % ABound;
}

TPassAlphabet PassAlphabet(const TPassSettings& ASettings) {
    TPassAlphabet result;
    // When no class and no custom text is chosen, the alphabet is empty.
    if (!(ASettings.LowerCase || ASettings.UpperCase || ASettings.Digits || ASettings.Special || ASettings.Brackets ||
          ASettings.Space || ASettings.Custom))
        return result;
    QString chars;
    if (ASettings.UpperCase) chars += PassUpperChars;
    if (ASettings.LowerCase) chars += PassLowerChars;
    if (ASettings.Digits) chars += PassDigitChars;
    if (ASettings.Special) chars += PassSpecialChars;
    if (ASettings.Brackets) chars += PassBracketChars;
    if (ASettings.Space) chars += QLatin1Char(' ');
    result = ToAlphabet(chars);
    if (ASettings.Custom) {
        // Only what the chosen classes lack is added; repeats inside the custom text stay and weigh more.
        const TPassAlphabet builtIn = result;
        for (char32_t c : ToAlphabet(ASettings.CustomVal))
            if (builtIn.find(c) == TPassAlphabet::npos) result.push_back(c);
    }
    // Dubious characters are removed everywhere, custom ones included; removing all of them gives
    // an empty alphabet.
    if (ASettings.Dubious) {
        const TPassAlphabet dubious = ToAlphabet(ASettings.DubiousVal);
        std::erase_if(result, [&](char32_t c) { return dubious.find(c) != TPassAlphabet::npos; });
    }
    return result;
}

char32_t RandomChar(const TPassAlphabet& AAlphabet, const TPassIndexSource& ASource) {
    // An empty alphabet gives 0.
    if (AAlphabet.empty()) return 0;
    return AAlphabet[DrawIndex(ASource, static_cast<uint32_t>(std::min<size_t>(AAlphabet.size(), UINT32_MAX)))];
}

QString GenerateChars(const TPassSettings& ASettings, const TPassAlphabet& AAlphabet, const TPassIndexSource& ASource) {
    return FromAlphabet(DrawChars(ASettings, AAlphabet, ASource));
}

QString GeneratePassword(const TPassSettings& ASettings, const TPassIndexSource& ASource) {
    const TPassAlphabet alphabet = PassAlphabet(ASettings);
    if (alphabet.empty()) return QString();
    // The classes the alphabet offers; custom characters that are in no class add none.
    const uint8_t target = CharClassesOf(alphabet);
    TPassAlphabet result;
    // Example: with length 2 and four classes offered, "A7" is accepted, while length 8 must
    // contain all four. After kMaxAttempts the last draw is returned as it is.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        result = DrawChars(ASettings, alphabet, ASource);
        const uint8_t classes = CharClassesOf(result);
        // Too short to hold every class: enough when each character is of its own class.
        if (classes == target || static_cast<size_t>(CountBits(classes)) == result.size()) break;
    }
    return FromAlphabet(result);
}

// Uses the stored settings with the system random source.
QString GenerateDefaultPassword() {
    TPassSettings settings;
    LoadPassSettings(settings);
    return GeneratePassword(settings);
}

// ---------------------------------------------------------------------------------------------------------------------
// Settings

void LoadPassSettings(TPassSettings& ASettings) {
    // Keys that are missing take the values of a default-constructed TPassSettings.
    const TPassSettings def;
    TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
    const QString& s = IniPassword;
    // Stored lengths are held to 1..99, e.g. 0 gives 1 and 250 gives 99.
    ASettings.Length = static_cast<uint8_t>(
        std::clamp<int32_t>(ini.ReadInteger(s, QStringLiteral("Length"), def.Length), kMinLength, kMaxLength));
    ASettings.LowerCase = ini.ReadBool(s, QStringLiteral("LowerCase"), def.LowerCase);
    ASettings.UpperCase = ini.ReadBool(s, QStringLiteral("UpperCase"), def.UpperCase);
    ASettings.Digits = ini.ReadBool(s, QStringLiteral("Digits"), def.Digits);
    ASettings.Special = ini.ReadBool(s, QStringLiteral("Special"), def.Special);
    ASettings.Brackets = ini.ReadBool(s, QStringLiteral("Brackets"), def.Brackets);
    ASettings.Space = ini.ReadBool(s, QStringLiteral("Space"), def.Space);
    ASettings.Custom = ini.ReadBool(s, QStringLiteral("Custom"), def.Custom);
    ASettings.CustomVal = ini.ReadString(s, QStringLiteral("CustomVal"), def.CustomVal);
    ASettings.Dubious = ini.ReadBool(s, QStringLiteral("Dubious"), def.Dubious);
    ASettings.DubiousVal = ini.ReadString(s, QStringLiteral("DubiousVal"), def.DubiousVal);
    ASettings.Pronouncing = ini.ReadBool(s, QStringLiteral("Pronouncing"), def.Pronouncing);
    ASettings.PronounceVal = static_cast<uint8_t>(ini.ReadInteger(s, QStringLiteral("PronounceVal"), def.PronounceVal));
}

// Returns false only on EIniFileException; nothing reaches the file before UpdateFile.
bool SavePassSettings(const TPassSettings& ASettings) {
    try {
        TMemIniFile ini(SettingsFile(), TIniEncoding::UTF8);
        const QString& s = IniPassword;
        ini.WriteInteger(s, QStringLiteral("Length"), ASettings.Length);
        ini.WriteBool(s, QStringLiteral("LowerCase"), ASettings.LowerCase);
        ini.WriteBool(s, QStringLiteral("UpperCase"), ASettings.UpperCase);
        ini.WriteBool(s, QStringLiteral("Digits"), ASettings.Digits);
        ini.WriteBool(s, QStringLiteral("Special"), ASettings.Special);
        ini.WriteBool(s, QStringLiteral("Brackets"), ASettings.Brackets);
        ini.WriteBool(s, QStringLiteral("Space"), ASettings.Space);
        ini.WriteBool(s, QStringLiteral("Custom"), ASettings.Custom);
        ini.WriteString(s, QStringLiteral("CustomVal"), ASettings.CustomVal);
        ini.WriteBool(s, QStringLiteral("Dubious"), ASettings.Dubious);
        ini.WriteString(s, QStringLiteral("DubiousVal"), ASettings.DubiousVal);
        ini.WriteBool(s, QStringLiteral("Pronouncing"), ASettings.Pronouncing);
        ini.WriteInteger(s, QStringLiteral("PronounceVal"), ASettings.PronounceVal);
        ini.UpdateFile();
        return true;
    } catch (const EIniFileException&) {
        return false;
    }
}
