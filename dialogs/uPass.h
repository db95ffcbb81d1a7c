#pragma once
// Password rating (entropy, strength band, time to crack) and the password generator with its settings in
// [Password] of the per-user "Settings.ini".

#include <QChar>
#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

enum TPassStrengthValue : uint8_t { psVeryWeak, psWeak, psMedium, psStrong, psVeryStrong };

struct TPassStrengthValueHelper {
    static QColor Color(TPassStrengthValue AValue);
    // The band's name in the current language, read once and then cached.
    static QString ToStr(TPassStrengthValue AValue);
    // Forgets the cached names, so the next ToStr reads them in the language loaded meanwhile.
    static void ResetStr();
};

struct TPassStrength {
    int32_t Entropy = 0;
    TPassStrengthValue Strength = psVeryWeak;
    int32_t Progress = 0; // Entropy - 10, limited to 0..100
};

struct TPassSettings {
    uint8_t Length = 12;
    bool LowerCase = true;
    bool UpperCase = true;
    bool Digits = true;
    bool Special = false;
    bool Brackets = false;
    bool Space = false;
    bool Custom = false;
    QString CustomVal;
    bool Dubious = false;
    QString DubiousVal;
    bool Pronouncing = false;
    uint8_t PronounceVal = 0; // 2: consonants and vowels alternate; else no three of a kind in a row
};

// Character class bits. The blank counts as special.
inline constexpr uint8_t ccUpperCase = 0x01;
inline constexpr uint8_t ccLowerCase = 0x02;
inline constexpr uint8_t ccDigits = 0x04;
inline constexpr uint8_t ccSpecial = 0x08;
inline constexpr uint8_t ccBrackets = 0x10;

inline const QString PassUpperChars = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
inline const QString PassLowerChars = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
inline const QString PassDigitChars = QStringLiteral("0123456789");
inline const QString PassSpecialChars = QStringLiteral("!\"#$%&'*+,-./:;=?@\\^_`|~");
inline const QString PassBracketChars = QStringLiteral("()<>[]{}");

// Rating. Lengths are counted in UTF-16 code units.
TPassStrength GetPassStrength(const QString& APassword);
int32_t PasswordEntropy(const QString& APassword);
// The band and progress of an entropy.
TPassStrength PassStrengthOf(int32_t AEntropy);
// Bits per character of an alphabet of ASize characters, rounded to single precision (0 for an empty one).
float AlphabetBits(int32_t ASize);
// Seconds to crack: 2^(entropy - 37); positive infinity from entropy 165 on.
long double GetCrackSeconds(const QString& APassword);
long double CrackSecondsOf(int32_t AEntropy);

// Class bits of one character (0 for any character of no class, surrogate halves and code points above the
// Basic Multilingual Plane included).
uint8_t CharClassOf(char32_t AChar);
inline uint8_t CharClassOf(QChar AChar) {
    return CharClassOf(static_cast<char32_t>(AChar.unicode()));
}
uint8_t CharClassesOf(const QString& AText);
uint8_t CharClassesOf(const std::u32string& AText);
int CountBits(uint8_t AValue);
// The pool size of a set of class bits: specials, brackets and the blank form one pool of 33.
int32_t AlphabetSize(uint8_t AClasses);

// Generation. The alphabet is a list of code points, so a character outside the Basic Multilingual Plane is one
// entry. The index source returns a number in 0..ABound - 1; an empty one stands for SystemPassIndex.
using TPassAlphabet = std::u32string;
using TPassIndexSource = std::function<uint32_t(uint32_t ABound)>;

// A uniform index from the operating system's cryptographically secure generator.
uint32_t SystemPassIndex(uint32_t ABound);
// The characters the settings allow, in draw order; empty when no class is chosen or nothing is left.
TPassAlphabet PassAlphabet(const TPassSettings& ASettings);
// A character at a uniformly drawn position; 0 for an empty alphabet.
char32_t RandomChar(const TPassAlphabet& AAlphabet, const TPassIndexSource& ASource = {});
// One draw of ASettings.Length characters, with the pronounceable rule when chosen.
QString GenerateChars(const TPassSettings& ASettings, const TPassAlphabet& AAlphabet,
                      const TPassIndexSource& ASource = {});
// A password holding every class of its alphabet (or, when too short for that, characters of distinct classes).
// Empty when no class is chosen, Length is 0 or the alphabet is empty.
QString GeneratePassword(const TPassSettings& ASettings, const TPassIndexSource& ASource = {});
QString GenerateDefaultPassword();

// [Password] of PrgUSetPath + PrgSetIni. A missing file or key gives the defaults; Length is kept in 1..99.
void LoadPassSettings(TPassSettings& ASettings);
// False when the file could not be written.
bool SavePassSettings(const TPassSettings& ASettings);
