/*
 * Tests the password tools: the rating that turns a password's character classes and length into
 * entropy, a strength band, a progress value and crack seconds; the alphabet built from
 * TPassSettings; and generation, both from the system random source and from scripted index
 * sources that pin every draw. The scripted cases trace how generation retries until the
 * alphabet's classes are all present, how the pronounceable modes redraw characters, and how each
 * retry loop is bounded. A fixture redirects the global settings and install paths into a
 * temporary folder to cover saving and loading the [Password] section, the clamping of stored
 * values, and the band names, which are read from a language file and cached until ResetStr.
 */
#include "dialogs/uPass.h"

#include "core/uTypes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// An index source that plays back a script and notes the bounds it was asked for.
struct TScript {
    // Indices must hold at least one entry: once Next passes the end, the last index is repeated.
    explicit TScript(std::vector<uint32_t> AIndices) : Indices(std::move(AIndices)) {}

    std::vector<uint32_t> Indices;
    std::vector<uint32_t> Bounds;
    size_t Next = 0;

    // The returned function captures this, so the script must outlive it; Next and Bounds are
    // shared by every source taken from the same script.
    TPassIndexSource Source() {
        return [this](uint32_t ABound) {
            Bounds.push_back(ABound);
            const uint32_t value = Next < Indices.size() ? Indices[Next] : Indices.back();
            ++Next;
            return value;
        };
    }
};

// Turns off the three classes that are on by default (the default alphabet is upper case, lower
// case and digits), leaving every class off.
TPassSettings NoClasses() {
    TPassSettings s;
    s.LowerCase = s.UpperCase = s.Digits = false;
    return s;
}

// Splits surrogate pairs into whole code points, so a character outside the BMP is one entry.
std::u32string Ucs4(const QString& AText) {
    std::u32string result;
    for (char32_t c : AText.toUcs4())
        result.push_back(c);
    return result;
}

const QString kConsonants = QStringLiteral("BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz");
const QString kVowels = QStringLiteral("AEIOUYaeiouy");

// 1 means consonant, 2 vowel (Y counts as a vowel) and 0 anything else; the check above 0xFFFF
// keeps the 16-bit cast from turning a code point like 0x10062 into 'b'.
int KindOf(char32_t AChar) {
    if (AChar > 0xFFFF) return 0;
    if (kConsonants.contains(QChar(static_cast<char16_t>(AChar)))) return 1;
    if (kVowels.contains(QChar(static_cast<char16_t>(AChar)))) return 2;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Rating

TEST(UPassRating, BitsPerCharacterAreRoundedToSinglePrecision) {
    // Each value is log2 of the pool size rounded to float, e.g. 26 gives 4.700439453125, and it
    // is compared exactly.
    const std::vector<std::pair<int32_t, float>> table = {
        {10, 3.321928024291992f}, {26, 4.700439453125f},    {33, 5.044394016265869f}, {36, 5.169924736022949f},
        {43, 5.426264762878418f}, {52, 5.700439453125f},    {59, 5.88264274597168f},  {62, 5.954196453094482f},
        {69, 6.108524322509766f}, {85, 6.409390926361084f}, {95, 6.569855690002441f},
    };
    for (const auto& [size, bits] : table)
        EXPECT_EQ(AlphabetBits(size), bits) << size;
    // An empty pool gives 0 bits rather than log2(0).
    EXPECT_EQ(AlphabetBits(0), 0.0f);
}

TEST(UPassRating, EntropyAndBands) {
    struct TCase {
        QString Password;
        int32_t Entropy;
        int32_t Progress;
        TPassStrengthValue Strength;
    };
    // Entropy is length times the pool's bits, rounded half to even; progress is entropy minus 10
    // clamped to 0..100, e.g. 38 gives 28 and 9 gives 0, while the band follows the edges tested
    // below.
    const std::vector<TCase> table = {
        {QString(), 0, 0, psVeryWeak},
        {QStringLiteral("éàü"), 0, 0, psVeryWeak},                  // no class at all
        {QStringLiteral("abcdefgh"), 38, 28, psWeak},               // 8 x 4.70 = 37.6
        {QStringLiteral("Abcdefgh1"), 54, 44, psMedium},            // 9 x 5.95 = 53.59
        {QStringLiteral("Abcdefgh1!xy"), 79, 69, psStrong},         // 12 x 6.57 = 78.84
        {QStringLiteral("abc def"), 41, 31, psMedium},              // the blank brings the pool of 33: 7 x 5.88
        {QStringLiteral("a(b"), 18, 8, psVeryWeak},                 // a bracket alone brings it too: 3 x 5.88
        {QStringLiteral("aé"), 9, 0, psVeryWeak},                   // other letters count in the length only
        {QStringLiteral("a\U0001F600"), 14, 4, psVeryWeak},         // 3 UTF-16 units x 4.70
        {QString(2048, QLatin1Char('a')), 9626, 100, psVeryStrong}, // 9626.5 rounds to even
    };
    for (const TCase& c : table) {
        const TPassStrength s = GetPassStrength(c.Password);
        EXPECT_EQ(PasswordEntropy(c.Password), c.Entropy) << c.Password.left(20).toStdString();
        EXPECT_EQ(s.Entropy, c.Entropy) << c.Password.left(20).toStdString();
        EXPECT_EQ(s.Progress, c.Progress) << c.Password.left(20).toStdString();
        EXPECT_EQ(s.Strength, c.Strength) << c.Password.left(20).toStdString();
    }
    // 2048 letters of a pool of 52: 11674.5 rounds to even.
    EXPECT_EQ(PasswordEntropy(QString(1024, QLatin1Char('A')) + QString(1024, QLatin1Char('a'))), 11674);
}

TEST(UPassRating, BandEdges) {
    // The bands are 0..25 very weak, 26..40 weak, 41..70 medium, 71..90 strong and 91 up very
    // strong; the progress clamp holds at INT32_MIN and INT32_MAX without wrapping.
    const std::vector<std::tuple<int32_t, int32_t, TPassStrengthValue>> table = {
        {0, 0, psVeryWeak},       {10, 0, psVeryWeak},
        {11, 1, psVeryWeak},      {25, 15, psVeryWeak},
        {26, 16, psWeak},         {40, 30, psWeak},
        {41, 31, psMedium},       {70, 60, psMedium},
        {71, 61, psStrong},       {90, 80, psStrong},
        {91, 81, psVeryStrong},   {110, 100, psVeryStrong},
        {111, 100, psVeryStrong}, {INT32_MAX, 100, psVeryStrong},
        {-5, 0, psVeryWeak},      {INT32_MIN, 0, psVeryWeak},
    };
    for (const auto& [entropy, progress, strength] : table) {
        const TPassStrength s = PassStrengthOf(entropy);
        EXPECT_EQ(s.Entropy, entropy);
        EXPECT_EQ(s.Progress, progress) << entropy;
        EXPECT_EQ(s.Strength, strength) << entropy;
    }
}

TEST(UPassRating, CrackSecondsAtTheEdges) {
    // Crack seconds are 2 raised to entropy minus 37, so 0 gives 2^-37, 37 gives one second, 38
    // gives two and 164 gives 2^127.
    EXPECT_EQ(GetCrackSeconds(QString()), std::ldexp(1.0L, -37));
    EXPECT_EQ(CrackSecondsOf(0), std::ldexp(1.0L, -37));
    EXPECT_EQ(CrackSecondsOf(37), 1.0L);
    EXPECT_EQ(GetCrackSeconds(QStringLiteral("abcdefgh")), 2.0L); // entropy 38
    EXPECT_EQ(CrackSecondsOf(164), std::ldexp(1.0L, 127));
    // Beyond the single-precision range: larger than any finite bound, and no failure.
    for (int32_t entropy : {165, 200, 1000, INT32_MAX}) {
        const long double secs = CrackSecondsOf(entropy);
        EXPECT_TRUE(std::isinf(secs)) << entropy;
        EXPECT_GT(secs, std::numeric_limits<long double>::max()) << entropy;
    }
    // 26 characters from all four classes: entropy 171.
    const QString p = QStringLiteral("Abcdefgh1!xyAbcdefgh1!xyAb");
    // 26 x 6.569855690002441 = 170.82, which rounds to 171, above the finite limit of 164.
    EXPECT_EQ(PasswordEntropy(p), 171);
    EXPECT_TRUE(std::isinf(GetCrackSeconds(p)));
}

TEST(UPassRating, CharacterClasses) {
    // Only printable ASCII has a class; tab, NUL, DEL, accented letters, a lone surrogate and any
    // code point above 0xFFFF get 0, and 0x10041 is not cut down to 'A'.
    const std::vector<std::pair<char32_t, uint8_t>> table = {
        {U'A', ccUpperCase}, {U'Z', ccUpperCase}, {U'a', ccLowerCase}, {U'z', ccLowerCase}, {U'0', ccDigits},
        {U'9', ccDigits},    {U'!', ccSpecial},   {U'~', ccSpecial},   {U'\\', ccSpecial},  {U'`', ccSpecial},
        {U' ', ccSpecial},   {U'(', ccBrackets},  {U'}', ccBrackets},  {U'<', ccBrackets},  {U'\t', 0},
        {U'\0', 0},          {U'\x7F', 0},        {U'é', 0},           {U'Ä', 0},           {0xD83D, 0},
        {0x1F600, 0},        {0x10041, 0}, // a code point whose low 16 bits are "A"
    };
    for (const auto& [c, cls] : table)
        EXPECT_EQ(CharClassOf(c), cls) << static_cast<uint32_t>(c);
    // The QChar overload gives the same class as the code-point one.
    EXPECT_EQ(CharClassOf(QChar(u'A')), ccUpperCase);

    // Over ASCII: every printable character has a class, and the pools have their sizes.
    std::map<uint8_t, int> counts;
    for (char32_t c = 0; c < 0x80; ++c) {
        counts[CharClassOf(c)]++;
        if (c >= 0x20 && c < 0x7F) {
            EXPECT_NE(CharClassOf(c), 0) << static_cast<uint32_t>(c);
        }
    }
    EXPECT_EQ(counts[ccUpperCase], 26);
    EXPECT_EQ(counts[ccLowerCase], 26);
    EXPECT_EQ(counts[ccDigits], 10);
    EXPECT_EQ(counts[ccSpecial], 25); // 24 punctuation characters and the blank
    // The eight brackets are ( ) [ ] { } < >; together with 26 + 26 + 10 + 25 they cover all 95
    // printable ASCII characters.
    EXPECT_EQ(counts[ccBrackets], 8);
    EXPECT_EQ(PassSpecialChars.size(), 24);

    // CharClassesOf ORs the class of every character, so an empty text gives 0.
    EXPECT_EQ(CharClassesOf(QString()), 0);
    EXPECT_EQ(CharClassesOf(QStringLiteral("aZ5 ")), ccUpperCase | ccLowerCase | ccDigits | ccSpecial);
    EXPECT_EQ(CharClassesOf(QStringLiteral("é\U0001F600")), 0);
    // In the UCS-4 form the emoji is one code point of class 0, so only the bracket's class
    // remains.
    EXPECT_EQ(CharClassesOf(Ucs4(QStringLiteral("[\U0001F600"))), ccBrackets);
}

TEST(UPassRating, AlphabetSizeAndBitCount) {
    const std::vector<std::pair<uint8_t, int32_t>> table = {
        {0, 0},     {ccDigits, 10}, {ccUpperCase, 26}, {ccLowerCase, 26}, {ccSpecial, 33}, {ccBrackets, 33}, {0x18, 33},
        {0x03, 52}, {0x07, 62},     {0x0F, 95},        {0x1F, 95},        {0x0C, 43},      {0x0A, 59},       {0x05, 36},
        {0x1D, 69}, {0x17, 95},     {0x0E, 69},        {0x13, 85},        {0xE0, 0}, // bits above the five classes
    };
    for (const auto& [bits, size] : table)
        EXPECT_EQ(AlphabetSize(bits), size) << int(bits);

    // All 32 combinations of the five class bits give only these twelve sizes.
    std::set<int32_t> sizes;
    for (int bits = 0; bits < 32; ++bits)
        sizes.insert(AlphabetSize(static_cast<uint8_t>(bits)));
    EXPECT_EQ(sizes, (std::set<int32_t>{0, 10, 26, 33, 36, 43, 52, 59, 62, 69, 85, 95}));

    for (const auto& [value, bits] :
         std::vector<std::pair<uint8_t, int>>{{0, 0}, {1, 1}, {0x15, 3}, {0x80, 1}, {0xFF, 8}})
        EXPECT_EQ(CountBits(value), bits) << int(value);
}

// ---------------------------------------------------------------------------------------------------------------------
// Alphabet

TEST(UPassAlphabet, BuiltFromTheChoices) {
    TPassSettings s;
    // The pools follow a fixed order: upper case, lower case and digits here, then special
    // characters, brackets and the blank.
    EXPECT_EQ(PassAlphabet(s), Ucs4(PassUpperChars + PassLowerChars + PassDigitChars));

    s = NoClasses();
    EXPECT_TRUE(PassAlphabet(s).empty());
    s.Special = s.Brackets = s.Space = true;
    EXPECT_EQ(PassAlphabet(s), Ucs4(PassSpecialChars + PassBracketChars + QStringLiteral(" ")));

    // Custom characters the chosen classes hold already add nothing; repeats of new ones all stay.
    s = TPassSettings();
    s.UpperCase = s.Digits = false;
    s.Custom = true;
    s.CustomVal = QStringLiteral("xyzéaéé");
    // x, y, z and a are already lower-case letters and are dropped, while the three é stay, so é
    // is drawn three times as often as any other entry.
    EXPECT_EQ(PassAlphabet(s), Ucs4(PassLowerChars + QStringLiteral("ééé")));

    // A character outside the Basic Multilingual Plane is one entry, not two halves.
    s = NoClasses();
    s.Custom = true;
    s.CustomVal = QStringLiteral("\U0001F600a\U0001F511");
    EXPECT_EQ(PassAlphabet(s), (TPassAlphabet{0x1F600, U'a', 0x1F511}));

    // Excluded characters go, the non-BMP ones too.
    s.Dubious = true;
    s.DubiousVal = QStringLiteral("\U0001F600");
    EXPECT_EQ(PassAlphabet(s), (TPassAlphabet{U'a', 0x1F511}));

    s = TPassSettings();
    s.Dubious = true;
    s.DubiousVal = QStringLiteral("0O");
    const TPassAlphabet a = PassAlphabet(s);
    // 62 minus 0 and O leaves 60; exclusion is case-sensitive, so o stays.
    EXPECT_EQ(a.size(), 60u);
    EXPECT_EQ(a.find(U'0'), TPassAlphabet::npos);
    EXPECT_EQ(a.find(U'O'), TPassAlphabet::npos);
    EXPECT_NE(a.find(U'o'), TPassAlphabet::npos);
}

TEST(UPassAlphabet, EmptyAlphabetGivesEmptyPassword) {
    std::vector<TPassSettings> cases;
    cases.push_back(NoClasses());
    TPassSettings s = NoClasses();
    // Each case yields an empty alphabet or length 0: no class, Custom on with empty text, every
    // digit excluded, and length 0.
    s.Custom = true; // with nothing in CustomVal
    cases.push_back(s);
    s = NoClasses();
    s.Digits = true;
    s.Dubious = true;
    s.DubiousVal = PassDigitChars;
    cases.push_back(s);
    s = TPassSettings();
    s.Length = 0;
    cases.push_back(s);
    for (const TPassSettings& c : cases) {
        int calls = 0;
        // The comma expression counts the call and returns 0; the count must stay 0 because an
        // empty result never draws.
        EXPECT_TRUE(GeneratePassword(c, [&](uint32_t) { return ++calls, 0u; }).isEmpty());
        EXPECT_EQ(calls, 0);
    }
    // An empty alphabet gives character 0 from RandomChar and an empty string from GenerateChars.
    EXPECT_EQ(RandomChar(TPassAlphabet()), 0u);
    EXPECT_TRUE(GenerateChars(TPassSettings(), TPassAlphabet()).isEmpty());
}

// ---------------------------------------------------------------------------------------------------------------------
// Generation over many draws of the system source

TEST(UPassGenerate, PropertiesOverManyDraws) {
    struct TCase {
        const char* Name;
        TPassSettings Settings;
    };
    std::vector<TCase> cases;
    cases.push_back({"defaults", TPassSettings()});
    TPassSettings s;
    s.Length = 2;
    cases.push_back({"too short for three classes", s});
    s = TPassSettings();
    s.Length = 1;
    cases.push_back({"one character", s});
    s = TPassSettings();
    s.Length = 99;
    s.Special = s.Brackets = s.Space = true;
    cases.push_back({"longest, every class", s});
    s = NoClasses();
    s.Brackets = true;
    cases.push_back({"brackets only", s});
    s = NoClasses();
    s.Space = true;
    s.Length = 5;
    cases.push_back({"blanks only", s});
    s = TPassSettings();
    s.Dubious = true;
    s.DubiousVal = QStringLiteral("0O");
    cases.push_back({"dubious 0 and O", s});
    s = TPassSettings();
    s.Dubious = true;
    s.DubiousVal = PassDigitChars + QStringLiteral("lI1");
    cases.push_back({"dubious every digit", s});
    s = TPassSettings();
    s.Custom = true;
    s.CustomVal = QStringLiteral("éé\U0001F600");
    s.Length = 20;
    cases.push_back({"custom with a non-BMP character", s});
    s = NoClasses();
    s.Custom = true;
    s.CustomVal = QStringLiteral("\U0001F600\U0001F511");
    s.Length = 8;
    cases.push_back({"non-BMP only", s});
    s = TPassSettings();
    s.Special = true;
    s.Length = 4;
    cases.push_back({"four classes in four characters", s});

    for (const TCase& c : cases) {
        const TPassAlphabet alphabet = PassAlphabet(c.Settings);
        // The target is the set of classes that survive in the alphabet, not the settings, so
        // excluding every digit removes the digit class from what is demanded.
        const uint8_t target = CharClassesOf(alphabet);
        for (int i = 0; i < 300; ++i) {
            const QString p = GeneratePassword(c.Settings);
            const std::u32string chars = Ucs4(p);
            // Length is counted in code points, so a non-BMP character counts once even though it
            // takes two UTF-16 units.
            ASSERT_EQ(chars.size(), size_t{c.Settings.Length}) << c.Name << ": " << p.toStdString();
            ASSERT_EQ(QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size())), p) << c.Name;
            for (char32_t ch : chars)
                ASSERT_NE(alphabet.find(ch), TPassAlphabet::npos) << c.Name << ": " << p.toStdString();
            const uint8_t classes = CharClassesOf(chars);
            // A password either holds every class of its alphabet or, when it is too short for
            // that, has one distinct class per character, e.g. 2 characters from 3 classes use 2
            // different classes.
            ASSERT_TRUE(classes == target || static_cast<size_t>(CountBits(classes)) == chars.size())
                << c.Name << ": " << p.toStdString();
        }
    }
}

TEST(UPassGenerate, DefaultsHoldEveryClassAndShortOnesDistinctClasses) {
    for (int i = 0; i < 500; ++i) {
        const QString p = GeneratePassword(TPassSettings());
        // Twelve UTF-16 units is the default length; the alphabet is plain ASCII, so this is also
        // twelve characters.
        ASSERT_EQ(p.size(), 12);
        ASSERT_EQ(CharClassesOf(p), ccUpperCase | ccLowerCase | ccDigits) << p.toStdString();
    }
    TPassSettings s;
    s.Length = 2;
    for (int i = 0; i < 500; ++i) {
        const QString p = GeneratePassword(s);
        ASSERT_EQ(p.size(), 2);
        ASSERT_NE(CharClassOf(p[0]), CharClassOf(p[1])) << p.toStdString();
    }
}

TEST(UPassGenerate, NonBmpCharacterIsDrawnWhole) {
    TPassSettings s = NoClasses();
    s.Custom = true;
    s.CustomVal = QStringLiteral("\U0001F600x");
    s.Length = 40;
    for (int i = 0; i < 50; ++i) {
        const QString p = GeneratePassword(s);
        for (qsizetype k = 0; k < p.size(); ++k) {
            // Every high surrogate must be followed by its low half, and no low half may stand
            // alone.
            if (p[k].isHighSurrogate()) {
                ASSERT_LT(k + 1, p.size());
                ASSERT_TRUE(p[k + 1].isLowSurrogate());
                ++k;
            } else {
                ASSERT_FALSE(p[k].isLowSurrogate()) << p.toStdString();
            }
        }
    }
}

TEST(UPassGenerate, PronounceableModesOverManyDraws) {
    TPassSettings s;
    s.Digits = false;
    s.Pronouncing = true;
    s.Length = 30;
    s.PronounceVal = 2;
    // Mode 2 with only letters must alternate consonant and vowel at every step.
    for (int i = 0; i < 200; ++i) {
        const std::u32string p = Ucs4(GeneratePassword(s));
        for (size_t k = 1; k < p.size(); ++k)
            ASSERT_NE(KindOf(p[k]), KindOf(p[k - 1])) << QString::fromUcs4(p.data(), p.size()).toStdString();
    }
    for (uint8_t mode : {0, 1, 3}) {
        s.PronounceVal = mode;
        s.Digits = mode == 3; // digits break a run
        for (int i = 0; i < 200; ++i) {
            const std::u32string p = Ucs4(GeneratePassword(s));
            for (size_t k = 2; k < p.size(); ++k) {
                const int kind = KindOf(p[k]);
                // Modes 0, 1 and 3 must never give three consonants or three vowels in a row; kind
                // 0 (a digit) is never part of a run.
                ASSERT_FALSE(kind != 0 && kind == KindOf(p[k - 1]) && kind == KindOf(p[k - 2]))
                    << int(mode) << ": " << QString::fromUcs4(p.data(), p.size()).toStdString();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Generation driven by a scripted index source

TEST(UPassScripted, RandomCharTakesTheDrawnPosition) {
    const TPassAlphabet a = Ucs4(QStringLiteral("ab\U0001F600"));
    TScript script{{2, 0, 7}};
    // The alphabet has three entries with the emoji as one, so the bounds are all 3 and index 7
    // becomes 7 mod 3 = 1, which is b.
    EXPECT_EQ(RandomChar(a, script.Source()), char32_t(0x1F600));
    EXPECT_EQ(RandomChar(a, script.Source()), U'a');
    EXPECT_EQ(RandomChar(a, script.Source()), U'b'); // an index out of range is folded back in
    EXPECT_EQ(script.Bounds, (std::vector<uint32_t>{3, 3, 3}));

    // The system source stays in range.
    for (uint32_t bound : {1u, 2u, 3u, 95u, 0x80000001u})
        for (int i = 0; i < 200; ++i)
            ASSERT_LT(SystemPassIndex(bound), bound);
    // A bound of 0 gives 0.
    EXPECT_EQ(SystemPassIndex(0), 0u);
}

TEST(UPassScripted, CustomRepeatsWeighMore) {
    TPassSettings s = NoClasses();
    s.LowerCase = true;
    s.Custom = true;
    s.CustomVal = QStringLiteral("ééé");
    const TPassAlphabet a = PassAlphabet(s);
    // 26 lower-case letters plus three é make 29 entries, and é fills three of the 29 positions.
    ASSERT_EQ(a.size(), 29u);
    int hits = 0;
    for (uint32_t i = 0; i < a.size(); ++i)
        hits += RandomChar(a, [i](uint32_t) { return i; }) == U'é';
    EXPECT_EQ(hits, 3);
}

TEST(UPassScripted, RetryUntilEveryClassIsPresent) {
    TPassSettings s = NoClasses();
    s.UpperCase = s.Digits = true;
    s.Length = 2;
    // "AB" lacks the digits and is no pair of distinct classes; "A0" holds both.
    TScript script{{0, 1, 0, 26}};
    EXPECT_EQ(GeneratePassword(s, script.Source()), QStringLiteral("A0"));
    EXPECT_EQ(script.Next, 4u);
    EXPECT_EQ(script.Bounds, (std::vector<uint32_t>{36, 36, 36, 36}));
}

TEST(UPassScripted, RetryLoopIsBounded) {
    TPassSettings s = NoClasses();
    s.UpperCase = s.Digits = true;
    s.Length = 3;
    int calls = 0;
    // A source stuck on "A" never brings a digit: the generator still ends.
    EXPECT_EQ(GeneratePassword(s, [&](uint32_t) { return ++calls, 0u; }), QStringLiteral("AAA"));
    // More than three calls shows that at least one retry took place before the bounded loop gave
    // up and returned its last attempt.
    EXPECT_GT(calls, 3);
}

TEST(UPassScripted, StrictAlternationDrawsAgain) {
    TPassSettings s = NoClasses();
    s.LowerCase = true;
    s.Pronouncing = true;
    s.PronounceVal = 2;
    s.Length = 3;
    // b; c and d follow a consonant, so drawn again up to a; e follows a vowel, drawn again to f.
    TScript script{{1, 2, 3, 0, 4, 5}};
    EXPECT_EQ(GenerateChars(s, PassAlphabet(s), script.Source()), QStringLiteral("baf"));
    // Six draws make three characters: three were rejected.
    EXPECT_EQ(script.Next, 6u);
}

TEST(UPassScripted, MiddleModeBreaksRunsOfThree) {
    TPassSettings s = NoClasses();
    s.LowerCase = true;
    s.Pronouncing = true;
    s.PronounceVal = 1;
    s.Length = 6;
    // b c, then d redrawn to a; e, then o and u redrawn to g; then i.
    TScript script{{1, 2, 3, 0, 4, 14, 20, 6, 8}};
    EXPECT_EQ(GenerateChars(s, PassAlphabet(s), script.Source()), QStringLiteral("bcaegi"));
    EXPECT_EQ(script.Next, 9u);

    // A digit breaks the run: b 0 c d needs no redraw.
    s.Digits = true;
    s.Length = 4;
    // Here the digits follow the 26 letters, so index 26 is '0'.
    TScript digits{{1, 26, 2, 3}};
    EXPECT_EQ(GenerateChars(s, PassAlphabet(s), digits.Source()), QStringLiteral("b0cd"));
    EXPECT_EQ(digits.Next, 4u);
}

TEST(UPassScripted, RuleAppliesOnlyWithLetters) {
    // Custom letters alone: the rule is off, so consonants may follow each other freely.
    TPassSettings s = NoClasses();
    s.Custom = true;
    s.CustomVal = QStringLiteral("bcd");
    s.Pronouncing = true;
    s.PronounceVal = 2;
    s.Length = 3;
    // No letter class is chosen, so the pronounceable rule is off and the script is taken as
    // drawn.
    TScript script{{0, 1, 2}};
    EXPECT_EQ(GenerateChars(s, PassAlphabet(s), script.Source()), QStringLiteral("bcd"));
}

TEST(UPassScripted, UnmeetableRuleIsGivenUp) {
    // Only consonants are left: nothing can follow a consonant, so the rule yields instead of hanging.
    TPassSettings s = NoClasses();
    s.UpperCase = true;
    s.Dubious = true;
    s.DubiousVal = QStringLiteral("AEIOUY");
    s.Pronouncing = true;
    for (uint8_t mode : {1, 2}) {
        s.PronounceVal = mode;
        s.Length = 5;
        int calls = 0;
        // Excluding the six vowels leaves 20 consonants, so index 0 is B; exactly five calls for
        // five characters means the rule never redraws.
        EXPECT_EQ(GenerateChars(s, PassAlphabet(s), [&](uint32_t) { return ++calls, 0u; }), QStringLiteral("BBBBB"));
        EXPECT_EQ(calls, 5);
    }
}

TEST(UPassScripted, EndlessRedrawFallsBackToAllowedCharacters) {
    TPassSettings s = NoClasses();
    s.LowerCase = true;
    s.Pronouncing = true;
    s.PronounceVal = 2;
    s.Length = 3;
    // A source stuck on "b": after a bounded number of redraws the vowels are drawn from directly.
    TScript script{{1}};
    // The second character falls back to a draw from the 6 allowed vowels, where index 1 is e; the
    // third needs a consonant, so b is accepted from the full 26.
    EXPECT_EQ(GenerateChars(s, PassAlphabet(s), script.Source()), QStringLiteral("beb"));
    ASSERT_GE(script.Bounds.size(), 4u);
    EXPECT_LT(script.Bounds.size(), 200u);
    EXPECT_EQ(script.Bounds[script.Bounds.size() - 2], 6u); // "aeiouy"
    EXPECT_EQ(script.Bounds.back(), 26u);
}

// ---------------------------------------------------------------------------------------------------------------------
// Settings, names and colours

class UPassFiles : public ::testing::Test {
protected:
    // The global paths and language are saved before they are changed and restored in TearDown;
    // settings go to the temporary folder, the install path is cleared so the English band names
    // apply, and the cached names are reset both ways.
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        FUSetPath = PrgUSetPath;
        FInstPath = PrgInstPath;
        FLanguage = PrgLanguage;
        FSetIni = PrgSetIni;
        PrgUSetPath = FDir.path() + QLatin1Char('/');
        PrgSetIni = QStringLiteral("Settings.ini");
        PrgInstPath.clear();
        TPassStrengthValueHelper::ResetStr();
    }
    void TearDown() override {
        PrgUSetPath = FUSetPath;
        PrgInstPath = FInstPath;
        PrgLanguage = FLanguage;
        PrgSetIni = FSetIni;
        TPassStrengthValueHelper::ResetStr();
    }

    QString SettingsFile() const { return PrgUSetPath + PrgSetIni; }

    // Parent folders are created first, and the file is truncated so each write replaces what was
    // there.
    void WriteFile(const QString& APath, const QByteArray& AData) {
        QDir().mkpath(QFileInfo(APath).path());
        QFile f(APath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(AData);
    }

    QByteArray ReadFile(const QString& APath) {
        QFile f(APath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir FDir;
    QString FUSetPath, FInstPath, FLanguage, FSetIni;
};

TEST_F(UPassFiles, MissingFileGivesDefaults) {
    TPassSettings s;
    s.Length = 50;
    s.Special = true;
    s.CustomVal = QStringLiteral("x");
    // Loading from a missing file resets every field to its default instead of keeping the
    // caller's values, and it does not create the file.
    LoadPassSettings(s);
    const TPassSettings d;
    EXPECT_EQ(s.Length, 12);
    EXPECT_EQ(s.Special, false);
    EXPECT_EQ(s.CustomVal, d.CustomVal);
    EXPECT_TRUE(s.LowerCase && s.UpperCase && s.Digits);
    EXPECT_EQ(s.PronounceVal, 0);
    EXPECT_FALSE(QFile::exists(SettingsFile()));
}

TEST_F(UPassFiles, SaveAndLoadRoundTrip) {
    WriteFile(SettingsFile(), "[Client]\n; kept\nCompact=1\n");
    TPassSettings s;
    s.Length = 20;
    s.LowerCase = false;
    s.UpperCase = true;
    s.Digits = false;
    s.Special = true;
    s.Brackets = true;
    s.Space = true;
    s.Custom = true;
    s.CustomVal = QStringLiteral("äß\U0001F600");
    s.Dubious = true;
    s.DubiousVal = QStringLiteral("0O1l");
    s.Pronouncing = true;
    s.PronounceVal = 2;
    ASSERT_TRUE(SavePassSettings(s));

    const QByteArray bytes = ReadFile(SettingsFile());
    // The file is written as UTF-8 with a byte order mark; the existing section and its comment
    // line are kept, the [Password] section follows after a blank line, and flags are written as 0
    // or 1.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(QStringLiteral("[Client]\n; kept\nCompact=1\n\n[Password]\nLength=20\nLowerCase=0\n"
                                             "UpperCase=1\nDigits=0\nSpecial=1\nBrackets=1\nSpace=1\nCustom=1\n"
                                             "CustomVal=äß\U0001F600\nDubious=1\nDubiousVal=0O1l\nPronouncing=1\n"
                                             "PronounceVal=2")))
        << text.toStdString();

    TPassSettings r;
    LoadPassSettings(r);
    EXPECT_EQ(r.Length, s.Length);
    EXPECT_EQ(r.LowerCase, s.LowerCase);
    EXPECT_EQ(r.UpperCase, s.UpperCase);
    EXPECT_EQ(r.Digits, s.Digits);
    EXPECT_EQ(r.Special, s.Special);
    EXPECT_EQ(r.Brackets, s.Brackets);
    EXPECT_EQ(r.Space, s.Space);
    EXPECT_EQ(r.Custom, s.Custom);
    EXPECT_EQ(r.CustomVal, s.CustomVal);
    EXPECT_EQ(r.Dubious, s.Dubious);
    EXPECT_EQ(r.DubiousVal, s.DubiousVal);
    EXPECT_EQ(r.Pronouncing, s.Pronouncing);
    EXPECT_EQ(r.PronounceVal, s.PronounceVal);

    // Saving again replaces the values in place.
    s.Length = 7;
    ASSERT_TRUE(SavePassSettings(s));
    LoadPassSettings(r);
    EXPECT_EQ(r.Length, 7);
    // Only one Length line is left after saving twice.
    EXPECT_EQ(QString::fromUtf8(ReadFile(SettingsFile())).count(QStringLiteral("Length=")), 1);
}

TEST_F(UPassFiles, StoredLengthIsClampedAndPronounceValKeepsItsLowByte) {
    const std::vector<std::tuple<const char*, int, const char*, int>> table = {
        {"300", 99, "258", 2}, {"0", 1, "1", 1},    {"-5", 1, "-1", 255},  {"99", 99, "2", 2},
        {"1", 1, "0", 0},      {"100", 99, "x", 0}, {"0x10", 16, "$3", 3}, {"abc", 12, "", 0},
    };
    for (const auto& [length, expLength, pron, expPron] : table) {
        WriteFile(SettingsFile(), QByteArray("[Password]\nLength=") + length + "\nPronounceVal=" + pron + "\n");
        TPassSettings s;
        LoadPassSettings(s);
        EXPECT_EQ(s.Length, expLength) << length;
        EXPECT_EQ(s.PronounceVal, expPron) << pron;
    }
}

TEST_F(UPassFiles, DefaultPasswordFollowsTheSavedSettings) {
    TPassSettings s = NoClasses();
    s.Digits = true;
    s.Length = 7;
    ASSERT_TRUE(SavePassSettings(s));
    // GenerateDefaultPassword reads the saved settings, so only digits and length 7 apply.
    const QString p = GenerateDefaultPassword();
    EXPECT_EQ(p.size(), 7);
    EXPECT_EQ(CharClassesOf(p), ccDigits) << p.toStdString();
}

TEST_F(UPassFiles, SaveReportsAFileThatCannotBeWritten) {
    PrgUSetPath = FDir.path() + QStringLiteral("/missing/folder/");
    // Saving into a folder that does not exist reports failure.
    EXPECT_FALSE(SavePassSettings(TPassSettings()));
}

TEST_F(UPassFiles, BandNamesComeFromTheLanguageAndAreCached) {
    const std::vector<std::pair<TPassStrengthValue, QString>> english = {
        {psVeryWeak, QStringLiteral("Very Weak")},     {psWeak, QStringLiteral("Weak")},
        {psMedium, QStringLiteral("Medium")},          {psStrong, QStringLiteral("Strong")},
        {psVeryStrong, QStringLiteral("Very Strong")},
    };
    for (const auto& [v, name] : english)
        EXPECT_EQ(TPassStrengthValueHelper::ToStr(v), name);

    PrgInstPath = FDir.path() + QStringLiteral("/inst/");
    PrgLanguage = QStringLiteral("Test");
    // Names come from Languages/<PrgLanguage>.lng under the install path, section [Password], keys
    // such as sWeak; a key the file lacks keeps its English name, as Medium shows.
    const QString lng = PrgInstPath + QStringLiteral("Languages/Test.lng");
    WriteFile(lng, "[Password]\nsWeak=Schwach\nsStrong=Stark\n");
    // Cached until reset.
    EXPECT_EQ(TPassStrengthValueHelper::ToStr(psWeak), QStringLiteral("Weak"));
    TPassStrengthValueHelper::ResetStr();
    EXPECT_EQ(TPassStrengthValueHelper::ToStr(psWeak), QStringLiteral("Schwach"));
    EXPECT_EQ(TPassStrengthValueHelper::ToStr(psStrong), QStringLiteral("Stark"));
    EXPECT_EQ(TPassStrengthValueHelper::ToStr(psMedium), QStringLiteral("Medium"));
    WriteFile(lng, "[Password]\nsWeak=Faible\n");
    // The cache is not refreshed when the file changes on disk, only by ResetStr.
    EXPECT_EQ(TPassStrengthValueHelper::ToStr(psWeak), QStringLiteral("Schwach"));
    TPassStrengthValueHelper::ResetStr();
    EXPECT_EQ(TPassStrengthValueHelper::ToStr(psWeak), QStringLiteral("Faible"));
}

TEST(UPassBands, Colours) {
    // The colours run from red for the weakest band to green for the strongest.
    const std::vector<std::pair<TPassStrengthValue, QColor>> table = {
        {psVeryWeak, QColor(255, 0, 0)},  {psWeak, QColor(255, 69, 0)},        {psMedium, QColor(255, 215, 0)},
        {psStrong, QColor(173, 255, 47)}, {psVeryStrong, QColor(50, 205, 50)},
    };
    for (const auto& [v, colour] : table)
        EXPECT_EQ(TPassStrengthValueHelper::Color(v), colour) << int(v);
}
