// JSON object and array wrappers: kinds, member order, the writer's escapes, dates under several time zones.
#include "core/uJson.h"
#include "core/uProcs.h"
#include "platform/DateTime.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvntest::ScopedTZ;

// "YYYY-MM-DD hh:nn:ss.zzz" of a date-time, for readable comparisons.
QString Fmt(TDateTime v) {
    // Breaks the value into calendar fields and zero-pads them, so a failed comparison prints a
    // date instead of a day count.
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", y, mo, d, h, mi, s, ms);
}

// Every date check runs under these zones: one without an offset, one east of UTC and one west,
// the last two with daylight saving.
const char* const kZones[] = {"UTC", "Europe/Berlin", "America/New_York"};

} // namespace

// --- writer ---

TEST(uJsonWriter, EscapesAreByteExact) {
    struct Case {
        QString value;
        QByteArray json;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), R"({"k":"plain"})"},
        {QStringLiteral("a\"b"), R"({"k":"a\"b"})"},
        {QStringLiteral("a\\b"), R"({"k":"a\\b"})"},
        {QStringLiteral("a/b"), R"({"k":"a/b"})"},
        {QStringLiteral("\b\t\n\f\r"), R"({"k":"\b\t\n\f\r"})"},
        {QString(QChar(0x01)) + QChar(0x1F) + QChar(0x0B), R"({"k":"\u0001\u001f\u000b"})"},
        {QString(QChar(0)), R"({"k":"\u0000"})"},
        {QString(QChar(0x7F)), "{\"k\":\"\x7F\"}"},
        {QStringLiteral("Grüße €"), "{\"k\":\"Gr\xC3\xBC\xC3\x9F"
                                    "e \xE2\x82\xAC\"}"},
        {QString::fromUtf8("\xF0\x9F\x94\x91"), "{\"k\":\"\xF0\x9F\x94\x91\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        // SO() without text gives an empty object, and SAdd returns that object, so ToJson chains
        // directly.
        EXPECT_EQ(SO()->SAdd(QStringLiteral("k"), c.value).ToJson().toUtf8(), c.json);
        // And it reads back unchanged.
        EXPECT_EQ(SO(QString::fromUtf8(c.json))->SGet(QStringLiteral("k")), c.value);
    }
}

TEST(uJsonWriter, KeysAreEscapedToo) {
    // Keys go through the same escaping as values.
    EXPECT_EQ(SO()->IAdd(QStringLiteral("a\"\n"), 1).ToJson(), QStringLiteral(R"({"a\"\n":1})"));
}

TEST(uJsonWriter, EscapedInputIsDecoded) {
    const auto x = SO(QStringLiteral(R"({"k":"\u00e9\/\ud83d\udd11\u0041"})"));
    EXPECT_EQ(x->SGet(QStringLiteral("k")), QString::fromUtf8("\xC3\xA9/\xF0\x9F\x94\x91"
                                                              "A"));
    EXPECT_EQ(x->ToJson().toUtf8(), QByteArray("{\"k\":\"\xC3\xA9/\xF0\x9F\x94\x91"
                                               "A\"}"));
}

TEST(uJsonWriter, NestedValuesRoundTrip) {
    const QString text = QStringLiteral(R"({"a":[1,{"b":null},"x"],"c":{"d":1.5,"e":[]},"f":{}})");
    // Whitespace around the text is accepted, and the output is compact. Nested arrays, null, and
    // empty containers are written back exactly.
    EXPECT_EQ(SO(QStringLiteral(" \n") + text + QStringLiteral("\t"))->ToJson(), text);
}

// --- member order ---

TEST(uJsonObject, MemberOrderIsKept) {
    auto x = SO();
    // Passing {} to SAdd stores an empty string, which is written as "".
    x->SAdd(QStringLiteral("Na"), QStringLiteral("n")).SAdd(QStringLiteral("Lo"), {}).IAdd(QStringLiteral("I"), 3);
    x->BAdd(QStringLiteral("A"), true);
    EXPECT_EQ(x->ToJson(), QStringLiteral(R"({"Na":"n","Lo":"","I":3,"A":true})"));

    // Replacing keeps the member's place.
    x->ISet(QStringLiteral("Na"), 7);
    EXPECT_EQ(x->ToJson(), QStringLiteral(R"({"Na":7,"Lo":"","I":3,"A":true})"));

    // Deleted and added again: at the end.
    x->Del(QStringLiteral("Lo"));
    // Deleting a key that is not there changes nothing.
    x->Del(QStringLiteral("missing"));
    x->SAdd(QStringLiteral("Lo"), QStringLiteral("l"));
    EXPECT_EQ(x->ToJson(), QStringLiteral(R"({"Na":7,"I":3,"A":true,"Lo":"l"})"));

    // Parsed texts keep their order.
    const QString parsed = QStringLiteral(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    // Members keep the order of the parsed text, nested objects included, rather than being
    // sorted.
    EXPECT_EQ(SO(parsed)->ToJson(), parsed);
}

// --- kinds ---

TEST(uJsonObject, KindsWriteAndReadBack) {
    auto x = SO();
    x->BAdd(QStringLiteral("B1"), true)
        .BAdd(QStringLiteral("B0"), false)
        .IAdd(QStringLiteral("I32"), int32_t{-5})
        .IAdd(QStringLiteral("I64"), int64_t{9007199254740993})
        .IAdd(QStringLiteral("U32"), uint32_t{4294967295u})
        .IAdd(QStringLiteral("Min"), INT64_MIN)
        .FAdd(QStringLiteral("F"), 1.5)
        .FAdd(QStringLiteral("F2"), 0.1)
        .SAdd(QStringLiteral("S"), QStringLiteral("text"))
        .UAdd(QStringLiteral("U"), EncodeDateTime(1970, 1, 2, 0, 0, 0, 0));
    EXPECT_EQ(x->ToJson(), QStringLiteral(R"({"B1":true,"B0":false,"I32":-5,"I64":9007199254740993,)"
                                          R"("U32":4294967295,"Min":-9223372036854775808,"F":1.5,"F2":0.1,)"
                                          R"("S":"text","U":86400})"));

    const auto y = SO(x->ToJson());
    EXPECT_TRUE(y->BGet(QStringLiteral("B1")));
    EXPECT_FALSE(y->BGet(QStringLiteral("B0")));
    EXPECT_EQ(y->IGet(QStringLiteral("I32")), -5);
    EXPECT_EQ(y->IGet(QStringLiteral("I64")), 9007199254740993);
    EXPECT_EQ(y->IGet(QStringLiteral("U32")), 4294967295);
    EXPECT_EQ(y->IGet(QStringLiteral("Min")), INT64_MIN);
    EXPECT_DOUBLE_EQ(y->FGet(QStringLiteral("F")), 1.5);
    EXPECT_DOUBLE_EQ(y->FGet(QStringLiteral("F2")), 0.1);
    EXPECT_EQ(y->SGet(QStringLiteral("S")), QStringLiteral("text"));
    // UGet turns the seconds back into the same date-time.
    EXPECT_EQ(Fmt(y->UGet(QStringLiteral("U"))), QStringLiteral("1970-01-02 00:00:00.000"));
}

TEST(uJsonObject, AbsentMembersGiveEmptyValues) {
    auto x = SO(QStringLiteral(R"({"other":1})"));
    const QString n = QStringLiteral("absent");
    EXPECT_FALSE(x->Defined(n));
    EXPECT_FALSE(x->BGet(n));
    EXPECT_EQ(x->IGet(n), 0);
    EXPECT_EQ(x->FGet(n), 0.0);
    EXPECT_EQ(x->SGet(n), QString());
    EXPECT_EQ(x->DGet(n), 0.0);
    // U counts seconds from 1970: absent is the epoch, not the date-time 0.
    EXPECT_EQ(x->UGet(n), 25569.0);

    // The out forms overwrite the variable.
    bool b = true;
    int32_t i32 = 9;
    uint32_t u32 = 9;
    int64_t i64 = 9;
    double f = 9;
    QString s = QStringLiteral("keep");
    TDateTime d = 9, u = 9;
    // The out forms return the object, so they chain. Each one overwrites its variable with the
    // empty value of its kind.
    x->BGet(n, b).IGet(n, i32).IGet(n, u32).IGet(n, i64).FGet(n, f).SGet(n, s).DGet(n, d).UGet(n, u);
    EXPECT_FALSE(b);
    EXPECT_EQ(i32, 0);
    EXPECT_EQ(u32, 0u);
    EXPECT_EQ(i64, 0);
    EXPECT_EQ(f, 0.0);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(u, 25569.0);
}

TEST(uJsonObject, GetIfDefLeavesTheVariableWhenAbsent) {
    const auto x = SO(QStringLiteral(R"({"B":true,"I":4294967301,"F":2.5,"S":"s","D":"2024-03-18T10:20:30Z",)"
                                     R"("U":86400,"N":null})"));
    bool b = false;
    int32_t i32 = 77;
    uint32_t u32 = 77;
    int64_t i64 = 77;
    double f = 7.7;
    QString s = QStringLiteral("keep");
    TDateTime d = 7.7, u = 7.7;

    const QString n = QStringLiteral("absent");
    // The IfDef forms return whether the member exists and write the variable only when it does.
    EXPECT_FALSE(x->BGetIfDef(n, b));
    EXPECT_FALSE(x->IGetIfDef(n, i32));
    EXPECT_FALSE(x->IGetIfDef(n, u32));
    EXPECT_FALSE(x->IGetIfDef(n, i64));
    EXPECT_FALSE(x->FGetIfDef(n, f));
    EXPECT_FALSE(x->SGetIfDef(n, s));
    EXPECT_FALSE(x->DGetIfDef(n, d));
    EXPECT_FALSE(x->UGetIfDef(n, u));
    EXPECT_FALSE(b);
    EXPECT_EQ(i32, 77);
    EXPECT_EQ(u32, 77u);
    EXPECT_EQ(i64, 77);
    EXPECT_EQ(f, 7.7);
    EXPECT_EQ(s, QStringLiteral("keep"));
    EXPECT_EQ(d, 7.7);
    EXPECT_EQ(u, 7.7);

    EXPECT_TRUE(x->BGetIfDef(QStringLiteral("B"), b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(x->IGetIfDef(QStringLiteral("I"), i32));
    // 4294967301 is 2^32 + 5, so both 32-bit targets receive 5, while the 64-bit target gets the
    // full value.
    EXPECT_EQ(i32, 5); // low 32 bits
    EXPECT_TRUE(x->IGetIfDef(QStringLiteral("I"), u32));
    EXPECT_EQ(u32, 5u);
    EXPECT_TRUE(x->IGetIfDef(QStringLiteral("I"), i64));
    EXPECT_EQ(i64, 4294967301);
    EXPECT_TRUE(x->FGetIfDef(QStringLiteral("F"), f));
    EXPECT_EQ(f, 2.5);
    EXPECT_TRUE(x->SGetIfDef(QStringLiteral("S"), s));
    EXPECT_EQ(s, QStringLiteral("s"));
    EXPECT_TRUE(x->UGetIfDef(QStringLiteral("U"), u));
    EXPECT_EQ(Fmt(u), QStringLiteral("1970-01-02 00:00:00.000"));
    {
        // DGetIfDef turns a "Z" time into the local clock, so fixing the zone to UTC makes the
        // expected clock predictable.
        ScopedTZ tz("UTC");
        EXPECT_TRUE(x->DGetIfDef(QStringLiteral("D"), d));
        EXPECT_EQ(Fmt(d), QStringLiteral("2024-03-18 10:20:30.000"));
    }
    // A null member is there: it reads as the empty value.
    EXPECT_TRUE(x->Defined(QStringLiteral("N")));
    // Null is present, so the IfDef form returns true, yet it writes the empty string.
    EXPECT_TRUE(x->SGetIfDef(QStringLiteral("N"), s));
    EXPECT_TRUE(s.isEmpty());
}

TEST(uJsonObject, ThirtyTwoBitReadersKeepTheLowBits) {
    const auto x = SO(QStringLiteral(R"({"a":4294967301,"b":4294967295,"c":-1,"d":18446744073709551615})"));
    uint32_t u = 0;
    int32_t i = 0;
    x->IGet(QStringLiteral("a"), u).IGet(QStringLiteral("b"), i);
    EXPECT_EQ(u, 5u);
    // 4294967295 is 2^32 - 1, whose low 32 bits are all ones, which reads as -1 in an int32.
    EXPECT_EQ(i, -1);
    x->IGet(QStringLiteral("c"), u);
    // -1 keeps all ones in its low 32 bits, which read as 4294967295 in a uint32.
    EXPECT_EQ(u, 4294967295u);
    x->IGet(QStringLiteral("d"), u);
    // 18446744073709551615 is 2^64 - 1, and its low 32 bits are again all ones.
    EXPECT_EQ(u, 4294967295u);
}

TEST(uJsonObject, OtherKindsConvert) {
    const auto x =
        SO(QStringLiteral(R"({"s5":"5","sT":"TRUE","sX":"abc","n0":0,"n2":2,"f":2.9,"fNeg":-2.9,)"
                          R"("fBig":1e300,"t":true,"o":{"a":[1,"x"]},"a":[1,2],"nul":null,"u":18446744073709551615})"));
    struct Case {
        const char* name;
        bool b;
        int64_t i;
        double f;
        QString s;
    };
    // Notable rows: "TRUE" is true as a bool but 0 as an integer, while "5" gives 5. Fractions
    // truncate toward zero, so -2.9 becomes -2. 1e300 gives integer 0 and the text "1e+300".
    // Objects and arrays read as compact JSON text and as false. 2^64 - 1 reads back as -1 through
    // IGet.
    const Case cases[] = {
        {"s5", true, 5, 5.0, QStringLiteral("5")},
        {"sT", true, 0, 0.0, QStringLiteral("TRUE")},
        {"sX", false, 0, 0.0, QStringLiteral("abc")},
        {"n0", false, 0, 0.0, QStringLiteral("0")},
        {"n2", true, 2, 2.0, QStringLiteral("2")},
        {"f", true, 2, 2.9, QStringLiteral("2.9")},
        {"fNeg", true, -2, -2.9, QStringLiteral("-2.9")},
        {"fBig", true, 0, 1e300, QStringLiteral("1e+300")},
        {"t", true, 1, 1.0, QStringLiteral("true")},
        {"o", false, 0, 0.0, QStringLiteral(R"({"a":[1,"x"]})")},
        {"a", false, 0, 0.0, QStringLiteral("[1,2]")},
        {"nul", false, 0, 0.0, QString()},
        {"u", true, -1, 18446744073709551615.0, QStringLiteral("18446744073709551615")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString n = QString::fromLatin1(c.name);
        EXPECT_EQ(x->BGet(n), c.b);
        EXPECT_EQ(x->IGet(n), c.i);
        EXPECT_DOUBLE_EQ(x->FGet(n), c.f);
        EXPECT_EQ(x->SGet(n), c.s);
        EXPECT_EQ(x->DGet(n), 0.0); // none is a date text
    }
}

TEST(uJsonObject, AddAndSetChain) {
    // 0x400 is written in decimal as 1024.
    EXPECT_EQ(SO()->SAdd(QStringLiteral("S"), QStringLiteral("S-1-5")).IAdd(QStringLiteral("F"), 0x400).ToJson(),
              QStringLiteral(R"({"S":"S-1-5","F":1024})"));

    auto x = SO();
    TSuperObjectExt& same =
        x->BSet(QStringLiteral("a"), true).FSet(QStringLiteral("b"), 1).SSet(QStringLiteral("c"), {});
    EXPECT_EQ(&same, x.get());
    QString s;
    int64_t i = 0;
    // The out-parameter getters also return the object itself, so reads chain as well.
    EXPECT_EQ(&x->SGet(QStringLiteral("c"), s).IGet(QStringLiteral("b"), i), x.get());
    EXPECT_EQ(i, 1);
}

TEST(uJsonObject, NestedObjectsAndArraysAsMembers) {
    auto x = SO();
    // auto drops the reference IAdd returns, so inner holds its own copy of the object. OAdd takes
    // that copy, whereas AAdd takes the array by value through *arr.
    auto inner = SO()->IAdd(QStringLiteral("i"), 1);
    auto arr = SA();
    arr->IAdd(1).IAdd(2);
    x->OAdd(QStringLiteral("o"), inner).AAdd(QStringLiteral("a"), *arr);
    EXPECT_EQ(x->ToJson(), QStringLiteral(R"({"o":{"i":1},"a":[1,2]})"));
}

TEST(uJsonObject, FreeAndToJsonAndFreeChangeNothing) {
    // x is a copy for the same reason, and *y = x copies its members into y's object.
    auto x = SO()->SAdd(QStringLiteral("a"), QStringLiteral("b"));
    auto y = SO();
    *y = x;
    // Free and both ToJsonAndFree calls leave the members in place, so each call writes the same
    // text.
    y->Free();
    const QString first = y->ToJsonAndFree();
    EXPECT_EQ(first, QStringLiteral(R"({"a":"b"})"));
    EXPECT_EQ(y->ToJsonAndFree(), first);
    EXPECT_EQ(y->ShowParser(), QStringLiteral("XSuperObject"));
}

// --- parsing ---

TEST(uJsonParse, BadTextsRaise) {
    // SO accepts only an object as the whole text. An array, string, number or null at the top is
    // refused, as are trailing text, trailing commas, single quotes and a raw control character.
    const char* const objects[] = {"",     " ",   "{",     "}", "{\"a\":}", "{\"a\" 1}",  "{'a':1}",         "nul",
                                   "{} x", "[1]", "\"s\"", "1", "null",     "{\"a\":1,}", "{\"a\":\"\x01\"}"};
    for (const char* t : objects) {
        SCOPED_TRACE(t);
        EXPECT_THROW(SO(QString::fromUtf8(t)), ESuperObjectError);
        // Constructing the object straight from text refuses the same texts as SO.
        EXPECT_THROW(TSuperObjectExt{QString::fromUtf8(t)}, ESuperObjectError);
    }
    // SA accepts only an array, so "{}" is refused here.
    const char* const arrays[] = {"", "[", "{}", "[1,]", "[1] [2]"};
    for (const char* t : arrays) {
        SCOPED_TRACE(t);
        EXPECT_THROW(SA(QString::fromUtf8(t)), ESuperObjectError);
    }
    // Errors are runtime errors, for the request boundary to catch.
    EXPECT_THROW(SO(QStringLiteral("{")), std::runtime_error);
}

// The error names the kind and the byte, never the text around the fault: it may be part of a password.
TEST(uJsonParse, ErrorsQuoteNothingOfTheText) {
    const char* const password = "Zq7-wombat-Kx9";
    const char* const texts[] = {
        R"({"Na":"x","Pa":"Zq7-wombat-Kx9)",        // unterminated string
        R"({"Pa":"Zq7-wombat-Kx9" "Lo":"a"})",      // missing comma
        R"({"Pa":Zq7-wombat-Kx9})",                 // not a value
        R"({"Pa":"Zq7-wombat-Kx9\u12"})",           // bad escape
        "{\"Pa\":\"Zq7-wombat-Kx9\x01\"}",          // control character
        R"({"Pa":"Zq7-wombat-Kx9"}Zq7-wombat-Kx9)", // trailing text
    };
    // Each message must give a byte position, and no three-character slice of the password may
    // appear in it. For its 14 characters, that checks 12 slices.
    const auto quotesNothing = [password](const std::string& what) {
        EXPECT_NE(what.find("at byte "), std::string::npos) << what;
        for (size_t i = 0; i + 3 <= std::strlen(password); ++i)
            EXPECT_EQ(what.find(std::string(password + i, 3)), std::string::npos) << what;
    };
    // This visitor discards every event, since only the error message matters here.
    class TIgnore : public TJsonObjectsVisitor {
        void BeginObject(int) override {}
        void Member(const TJsonMember&) override {}
        void EndObject(int) override {}
        void NotObject(int) override {}
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        try {
            SO(QString::fromUtf8(t));
            ADD_FAILURE() << "no error";
        } catch (const ESuperObjectError& e) {
            quotesNothing(e.what());
        }
        // The same fault in a listing, read in one pass from its bytes or its text.
        const std::string listing = std::string(R"([{"Na":"a","Pa":"b"},)") + t + "]";
        TIgnore ignore;
        try {
            TSuperArrayExt::ReadObjects(std::string_view(listing), ignore);
            ADD_FAILURE() << "no error";
        } catch (const ESuperObjectError& e) {
            quotesNothing(e.what());
        }
        try {
            TSuperArrayExt::ReadObjects(QString::fromStdString(listing), ignore);
            ADD_FAILURE() << "no error";
        } catch (const ESuperObjectError& e) {
            quotesNothing(e.what());
        }
    }
}

TEST(uJsonParse, DeepNestingIsRefused) {
    // 100000 nested arrays must raise the parse error rather than be parsed.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    EXPECT_THROW(SA(deep), ESuperObjectError);
    const QString fine = QString(100, QLatin1Char('[')) + QString(100, QLatin1Char(']'));
    EXPECT_EQ(SA(fine)->ToJson(), fine);
    // The limit is 512 containers, objects and arrays alike; brackets inside strings, escaped quotes included,
    // do not count.
    const auto nest = [](int n, const QString& inner) {
        QString t = inner;
        for (int i = 0; i < n; ++i)
            t = ((n - i) % 2 == 0 ? QStringLiteral("{\"k\":") : QStringLiteral("[")) + t +
                ((n - i) % 2 == 0 ? QStringLiteral("}") : QStringLiteral("]"));
        return t;
    };
    // 512 containers parse and 513 raise, so the limit counts the 512th container as allowed.
    EXPECT_NO_THROW(SA(nest(512, QStringLiteral("1"))));
    EXPECT_THROW(SA(nest(513, QStringLiteral("1"))), ESuperObjectError);
    // The brackets and the escaped quote in this string value must not count toward the depth. The
    // 511 wrappers leave one element in the outermost array.
    const QString brackets = QStringLiteral(R"("[[{{\"[[")");
    EXPECT_EQ(SA(nest(511, brackets))->Count(), 1);
    // "\\" is a complete escape, so the "\"" that follows is still inside the string and the
    // brackets after it are text.
    EXPECT_NO_THROW(SO(QStringLiteral(R"({"a":"\\[[[\"]]]{{{"})")));
    // Arrays long enough to show a quadratic parse still parse whole.
    QString many = QStringLiteral("[");
    for (int i = 0; i < 50000; ++i)
        many += QStringLiteral(R"({"I":%1,"Na":"n[%1]"},)").arg(i);
    // Replaces the trailing comma with the closing bracket.
    many.back() = QLatin1Char(']');
    EXPECT_EQ(SA(many)->Count(), 50000);
}

// Reading an array of objects in one pass reports what the built array holds: members in order with the same
// conversions, nested values whole, elements that are not objects by index; bad texts raise.
TEST(uJsonParse, ObjectsReadInOnePassMatchTheBuiltArray) {
    class TLog : public TJsonObjectsVisitor {
    public:
        QStringList Events;
        // Events are recorded as "{i" for the start of object i, "key=text" for each member read
        // through S, "}i" for its end, and "!i" for an element that is not an object.
        void BeginObject(int i) override { Events << QStringLiteral("{%1").arg(i); }
        void Member(const TJsonMember& m) override {
            Events << QString::fromStdString(std::string(m.Key())) + QLatin1Char('=') + m.S();
        }
        void EndObject(int i) override { Events << QStringLiteral("}%1").arg(i); }
        void NotObject(int i) override { Events << QStringLiteral("!%1").arg(i); }
    };
    // Element 2 is an array that contains objects, yet it is reported once as not an object and
    // never entered. Element 4's duplicate keys are both reported, in order.
    const QString text = QStringLiteral(
        R"([{"a":"x","b":12,"c":1.5,"d":true,"e":null,"f":[1,{"g":[2,3],"h":{}},[]],"i":{"j":{"k":"l"},"m":[]}},)"
        R"(7,[{"n":1},[2]],{},{"a":"dup","a":"last","o":"\u00e9[]{}"}])");
    TLog log;
    TSuperArrayExt::ReadObjects(text, log);
    // Null gives empty text, and nested values arrive whole as compact JSON.
    EXPECT_EQ(log.Events, (QStringList{"{0", "a=x", "b=12", "c=1.5", "d=true", "e=", R"(f=[1,{"g":[2,3],"h":{}},[]])",
                                       R"(i={"j":{"k":"l"},"m":[]})", "}0", "!1", "!2", "{3", "}3", "{4", "a=dup",
                                       "a=last", QStringLiteral("o=") + QChar(0xE9) + QStringLiteral("[]{}"), "}4"}));
    // The members' texts are those of the built array's getters.
    const ISuperArrayExt built = SA(text);
    // Entries 6 and 7 of the log are the f and i members, and they must match the built array's
    // SGet text exactly.
    EXPECT_EQ(log.Events.mid(6, 2), (QStringList{QStringLiteral("f=") + built->OGet(0)->SGet(QStringLiteral("f")),
                                                 QStringLiteral("i=") + built->OGet(0)->SGet(QStringLiteral("i"))}));

    // Text that is not an array, a trailing comma, a bad member, trailing text or an unclosed
    // array must each raise.
    for (const char* bad : {"", "{}", "1", "[1,]", "[{\"a\":}]", "[{}] [1]", "[{\"a\":1}"}) {
        SCOPED_TRACE(bad);
        TLog ignored;
        EXPECT_THROW(TSuperArrayExt::ReadObjects(QString::fromUtf8(bad), ignored), ESuperObjectError);
    }
    TLog deep;
    // 600 levels exceed the limit. The empty log shows that the error comes before even the "!0"
    // event for the outer array.
    EXPECT_THROW(TSuperArrayExt::ReadObjects(QString(600, QLatin1Char('[')) + QString(600, QLatin1Char(']')), deep),
                 ESuperObjectError);
    EXPECT_TRUE(deep.Events.isEmpty());
}

// The one-pass reading from UTF-8 bytes accepts exactly the texts the library accepts (checked whole before the first
// object is reported) and gives each member as the built array's getters do.
TEST(uJsonParse, ObjectsReadFromBytesAgreeWithTheLibrary) {
    class TLog : public TJsonObjectsVisitor {
    public:
        QStringList Events;
        void BeginObject(int i) override { Events << QStringLiteral("{%1").arg(i); }
        void Member(const TJsonMember& m) override {
            Events << QString::fromStdString(std::string(m.Key())) + QLatin1Char('=') + m.S() + QLatin1Char('|') +
                          QString::number(m.I());
        }
        void EndObject(int i) override { Events << QStringLiteral("}%1").arg(i); }
        void NotObject(int i) override { Events << QStringLiteral("!%1").arg(i); }
    };
    // The values cover every escape, raw UTF-8, integers at and just past the 64-bit bounds,
    // exponents, an underflowing 1e-400, a 30-digit integer, the literals, nested values and
    // numeric strings.
    const char* values[] = {R"("plain")", R"("q\"b\\s\/b\bf\fn\nr\rt\t")", R"("\u00e9\u20AC\ud83d\ude00")",
                            "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "0", "-0", "12", "-12", "18446744073709551615",
                            "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1.5", "-1.5e3",
                            "1E+2", "1e-400", "123456789012345678901234567890", "true", "false", "null",
                            R"([1,"a",{"b":[]}])", R"({"x":{"y":1},"z":[]})", R"("12")", R"(" 7 ")"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // Each value is followed by a number and an empty object, so every kind of visitor event
        // appears.
        const std::string text = std::string("[{\"k\":") + value + "},7,{}]";
        TLog log;
        TSuperArrayExt::ReadObjects(std::string_view(text), log);
        const ISuperObjectExt built = SA(QString::fromStdString(text))->OGet(0);
        EXPECT_EQ(log.Events,
                  (QStringList{"{0",
                               QStringLiteral("k=") + built->SGet(QStringLiteral("k")) + QLatin1Char('|') +
                                   QString::number(built->IGet(QStringLiteral("k"))),
                               "}0", "!1", "{2", "}2"}));
    }
    // Leading mark bytes, spaces and CR LF around an empty array are accepted.
    EXPECT_NO_THROW({
        TLog log;
        TSuperArrayExt::ReadObjects(std::string_view("\xEF\xBB\xBF [ ]\r\n"), log);
    });

    // Mutations of a valid text, one byte at a time: accepted exactly when the library accepts them, and a refused
    // text reaches the visitor not at all.
    const std::string seed = "\xEF\xBB\xBF[{\"Na\":\"a\\u00e9\\ud83d\\ude00\xC3\xA9\",\"I\":-12,\"X\":1.5e3,\"F\":true,"
                             "\"N\":null,\"A\":[1,{\"b\":[]}],\"E\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"},7,\"x\",[]]";
    // The alphabet mixes structural characters, digits, letters of the literals, and some
    // non-ASCII and control bytes.
    const char alphabet[] = "[]{}\",:\\-+.eE0123456789 \tuafnlrtsx\xC3\xA9\xED\xA0\xF4\x90\xEF\x01";
    // A fixed seed makes the 20000 mutations identical on every run, so a failure repeats.
    uint32_t random = 12345;
    // This is a linear congruential step. Shifting right by 8 drops the low bits, whose periods
    // are short in such a generator.
    const auto next = [&random] { return random = random * 1103515245u + 12345u, random >> 8; };
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = seed;
        // One to three edits are made per text, each replacing, inserting or erasing one byte at a
        // random position.
        for (int k = 0, n = 1 + static_cast<int>(next() % 3); k < n; ++k) {
            const size_t at = next() % text.size();
            const char c = alphabet[next() % (sizeof alphabet - 1)];
            switch (next() % 3) {
            case 0:
                text[at] = c;
                break;
            case 1:
                text.insert(at, 1, c);
                break;
            default:
                text.erase(at, 1);
                break;
            }
        }
        // nlohmann's accept is the reference. ReadObjects must succeed exactly when the text is
        // valid JSON whose top value is an array.
        const bool valid = nlohmann::ordered_json::accept(text);
        const bool isArray = valid && nlohmann::ordered_json::parse(text).is_array();
        TLog log;
        bool read = true;
        try {
            TSuperArrayExt::ReadObjects(std::string_view(text), log);
        } catch (const ESuperObjectError&) {
            read = false;
        }
        ASSERT_EQ(read, isArray) << text;
        // For invalid text, not one event may reach the visitor. For valid texts whose top value
        // is not an array, the events are not checked.
        if (!valid) {
            ASSERT_TRUE(log.Events.isEmpty()) << text;
        }
        accepted += read;
    }
    EXPECT_GT(accepted, 1000) << "the mutations keep enough texts valid to compare what is read";
    // Every text here must be refused by both the library and ReadObjects. They cover out-of-range
    // numbers, lone surrogate escapes, a raw control byte, malformed UTF-8 sequences, malformed
    // numbers, a partial literal, a bad hex escape, an unclosed string and stray leading bytes.
    for (const char* bad : {"[1e400]", "[-1e400]", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]",
                            "[\"\x01\"]", "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[01]",
                            "[1.]", "[.5]", "[-]", "[+1]", "[1e]", "[tru]", "[\"\\u12G4\"]", "[\"abc]",
                            "\xEF\xBB[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(nlohmann::ordered_json::accept(std::string(bad)));
        TLog log;
        EXPECT_THROW(TSuperArrayExt::ReadObjects(std::string_view(bad), log), ESuperObjectError);
    }
}

// Members are visited in place, in order, with the getters' conversions.
TEST(uJsonParse, MembersVisitedInPlace) {
    const ISuperObjectExt o = SO(QStringLiteral(R"({"S":"t","I":"42","U":86400,"N":null,"O":{"x":1}})"));
    std::vector<std::string> keys;
    QStringList texts;
    int64_t i = 0;
    TDateTime u = 0;
    o->ForEach([&](const TJsonMember& m) {
        keys.emplace_back(m.Key());
        texts << m.S();
        if (m.Key() == "I") i = m.I();
        if (m.Key() == "U") u = m.U();
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"S", "I", "U", "N", "O"}));
    EXPECT_EQ(texts, (QStringList{"t", "42", "86400", QString(), R"({"x":1})"}));
    EXPECT_EQ(i, 42);
    EXPECT_EQ(u, UnixTimeToDateTime(86400));
    int count = 0;
    // On an empty object the callback is never called.
    SO()->ForEach([&count](const TJsonMember&) { ++count; });
    EXPECT_EQ(count, 0);
}

// --- dates ---

// D writes universal time with "Z" and reads "Z" and offsets as the moments they name.
TEST(uJsonDate, ReadsUnderSeveralTimeZones) {
    struct Case {
        const char* text;
        const char* local[3]; // UTC, Europe/Berlin, America/New_York; nullptr = does not parse (0)
    };
    // A "Z" or an offset, half-hour offsets included, names one moment, and the expected clock
    // shifts with each zone. Rounding carries .9996 on the last day of a year into the next year,
    // and 24:00 reads as the next midnight. At the range ends, 00:00Z on 0001-01-01 falls before
    // the first value in Berlin, and 23:59:59.999Z on 9999-12-31 falls after the last.
    const Case cases[] = {
        {"2024-03-18T10:20:30.123Z", {"2024-03-18 10:20:30.123", "2024-03-18 11:20:30.123", "2024-03-18 06:20:30.123"}},
        {"2024-03-18T12:20:30+02:00",
         {"2024-03-18 10:20:30.000", "2024-03-18 11:20:30.000", "2024-03-18 06:20:30.000"}},
        {"2024-03-18T05:50:30-04:30",
         {"2024-03-18 10:20:30.000", "2024-03-18 11:20:30.000", "2024-03-18 06:20:30.000"}},
        {"2024-07-01T00:00:00Z", {"2024-07-01 00:00:00.000", "2024-07-01 02:00:00.000", "2024-06-30 20:00:00.000"}},
        {"20240701T000000Z", {"2024-07-01 00:00:00.000", "2024-07-01 02:00:00.000", "2024-06-30 20:00:00.000"}},
        {"2024-07-01T00:00:00+0000", {"2024-07-01 00:00:00.000", "2024-07-01 02:00:00.000", "2024-06-30 20:00:00.000"}},
        {"2024-07-01 00:00z", {"2024-07-01 00:00:00.000", "2024-07-01 02:00:00.000", "2024-06-30 20:00:00.000"}},
        // No zone: the local clock as written.
        {"2024-03-18T10:20:30.5", {"2024-03-18 10:20:30.500", "2024-03-18 10:20:30.500", "2024-03-18 10:20:30.500"}},
        {"2024-03-18", {"2024-03-18 00:00:00.000", "2024-03-18 00:00:00.000", "2024-03-18 00:00:00.000"}},
        // Fractions round to the millisecond, carrying into the next day.
        {"2024-03-18T10:20:30.1235Z",
         {"2024-03-18 10:20:30.124", "2024-03-18 11:20:30.124", "2024-03-18 06:20:30.124"}},
        {"2024-12-31T23:59:59.9996Z",
         {"2025-01-01 00:00:00.000", "2025-01-01 01:00:00.000", "2024-12-31 19:00:00.000"}},
        {"2024-12-31T24:00:00Z", {"2025-01-01 00:00:00.000", "2025-01-01 01:00:00.000", "2024-12-31 19:00:00.000"}},
        {"1899-12-30T00:00:00.000Z", {"1899-12-30 00:00:00.000", "1899-12-30 01:00:00.000", "1899-12-29 19:00:00.000"}},
        {"", {nullptr, nullptr, nullptr}},
        {"not a date", {nullptr, nullptr, nullptr}},
        {"2024-13-01T00:00:00Z", {nullptr, nullptr, nullptr}},
        {"2024-02-30T00:00:00Z", {nullptr, nullptr, nullptr}},
        {"2024-03-18T25:00:00Z", {nullptr, nullptr, nullptr}},
        {"2024-03-18T10:60:00Z", {nullptr, nullptr, nullptr}},
        {"2024-03-18T10:20:30+24:00", {nullptr, nullptr, nullptr}},
        {"2024-03-18T10:20:30Zjunk", {nullptr, nullptr, nullptr}},
        {"0000-01-01T00:00:00Z", {nullptr, nullptr, nullptr}},
        // The first instant (0001-01-01 00:00) and the last (9999-12-31 23:59:59.999) on the local clock are dates,
        // nothing beyond them; on 0001-01-01 any time after midnight lies below the first value.
        {"0001-01-01T00:00:00", {"0001-01-01 00:00:00.000", "0001-01-01 00:00:00.000", "0001-01-01 00:00:00.000"}},
        {"0001-01-01T01:00:00+01:00", {"0001-01-01 00:00:00.000", nullptr, nullptr}},
        {"0001-01-01T00:00:00.001", {nullptr, nullptr, nullptr}},
        {"0001-01-01T00:00:09", {nullptr, nullptr, nullptr}},
        {"0001-01-01T12:00:00", {nullptr, nullptr, nullptr}},
        {"0001-01-01T00:00:09+01:00", {nullptr, nullptr, nullptr}},
        {"0001-01-01T00:00:00Z", {"0001-01-01 00:00:00.000", nullptr, nullptr}},
        {"0001-01-01T00:00:00.001Z", {nullptr, nullptr, nullptr}},
        {"9999-12-31T23:59:59.999", {"9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"}},
        {"9999-12-31T23:59:59.999Z", {"9999-12-31 23:59:59.999", nullptr, "9999-12-31 18:59:59.999"}},
        {"9999-12-31T23:59:59.9995Z", {nullptr, nullptr, "9999-12-31 19:00:00.000"}},
        {"9999-12-31T24:00:00Z", {nullptr, nullptr, "9999-12-31 19:00:00.000"}},
    };
    for (int z = 0; z < 3; ++z) {
        ScopedTZ tz(kZones[z]);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kZones[z]) + " " + c.text);
            auto x = SO();
            x->SAdd(QStringLiteral("D"), QString::fromLatin1(c.text));
            const TDateTime got = x->DGet(QStringLiteral("D"));
            // Under this zone, nullptr means DGet must return 0, which covers both text that does
            // not parse and results outside the range.
            if (c.local[z])
                EXPECT_EQ(Fmt(got), QString::fromLatin1(c.local[z]));
            else
                EXPECT_EQ(got, 0.0);
        }
    }
}

TEST(uJsonDate, WritesUniversalTimeAndReadsItBack) {
    struct Case {
        TDateTime local;
        const char* utc[3];
    };
    // DAdd converts the local clock to UTC and always writes three fraction digits. Berlin is one
    // hour earlier in March and two in July, while New York is five and four hours later.
    const Case cases[] = {
        {EncodeDateTime(2024, 3, 18, 10, 20, 30, 123),
         {"2024-03-18T10:20:30.123Z", "2024-03-18T09:20:30.123Z", "2024-03-18T14:20:30.123Z"}},
        {EncodeDateTime(2024, 7, 1, 0, 30, 0, 0),
         {"2024-07-01T00:30:00.000Z", "2024-06-30T22:30:00.000Z", "2024-07-01T04:30:00.000Z"}},
        {EncodeDateTime(2000, 1, 1, 0, 0, 0, 999),
         {"2000-01-01T00:00:00.999Z", "1999-12-31T23:00:00.999Z", "2000-01-01T05:00:00.999Z"}},
        {0.0, {"1899-12-30T00:00:00.000Z", "1899-12-29T23:00:00.000Z", "1899-12-30T05:00:00.000Z"}},
    };
    // A value no calendar holds writes an empty text, which reads back as 0.
    EXPECT_EQ(SO()->DAdd(QStringLiteral("D"), std::nan("")).ToJson(), QStringLiteral(R"({"D":""})"));
    // 1e12 days lies past the year 9999, so the written text is empty and reads back as 0.
    EXPECT_EQ(SO()->DAdd(QStringLiteral("D"), 1e12).DGet(QStringLiteral("D")), 0.0);
    for (int z = 0; z < 3; ++z) {
        ScopedTZ tz(kZones[z]);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kZones[z]) + " " + c.utc[0]);
            auto x = SO();
            x->DAdd(QStringLiteral("D"), c.local);
            EXPECT_EQ(x->ToJson(), QStringLiteral(R"({"D":")") + QString::fromLatin1(c.utc[z]) + QStringLiteral("\"}"));
            // Reading back under the same zone restores exactly the local value that was written.
            EXPECT_EQ(Fmt(x->DGet(QStringLiteral("D"))), Fmt(c.local));
            auto a = SA();
            a->DAdd(c.local);
            // The same round trip goes through an array's DAdd and its indexed DGet.
            EXPECT_EQ(Fmt(SA(a->ToJson())->DGet(0)), Fmt(c.local));
        }
    }
}

// U is the local clock counted as if it were UTC: the same number in every zone.
TEST(uJsonDate, UnixSecondsIgnoreTheTimeZone) {
    for (const char* zone : kZones) {
        ScopedTZ tz(zone);
        SCOPED_TRACE(zone);
        auto x = SO();
        x->UAdd(QStringLiteral("a"), EncodeDateTime(1970, 1, 2, 0, 0, 0, 0))
            .UAdd(QStringLiteral("b"), EncodeDateTime(2024, 3, 18, 10, 20, 30, 0))
            .UAdd(QStringLiteral("c"), 25569.5);
        // 25569.5 is noon of 1970-01-01, which gives 43200 seconds. The numbers are the same in
        // every zone.
        EXPECT_EQ(x->ToJson(), QStringLiteral(R"({"a":86400,"b":1710757230,"c":43200})"));
        EXPECT_EQ(Fmt(x->UGet(QStringLiteral("b"))), QStringLiteral("2024-03-18 10:20:30.000"));
        // An absent member reads as 25569 under every zone.
        EXPECT_EQ(x->UGet(QStringLiteral("absent")), 25569.0);
    }
}

TEST(uJsonDate, ConcurrentReadersShareThePattern) {
    ScopedTZ tz("UTC");
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    // Four threads each parse and read the same date 500 times. Each writes only its own slot of
    // bad, so the counts need no lock.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            const auto x = SO(QStringLiteral(R"({"D":"2024-03-18T10:20:30.123Z"})"));
            const TDateTime want = EncodeDateTime(2024, 3, 18, 10, 20, 30, 123);
            for (int i = 0; i < 500; ++i)
                if (std::abs(x->DGet(QStringLiteral("D")) - want) > 1e-9) ++bad[t];
        });
    }
    // All threads are joined before their counts are read.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(bad[t], 0);
}

// --- arrays ---

TEST(uJsonArray, ObjectsAreReadAsCopies) {
    // The F member of the second object is 2^32 - 1, which must come back whole through a uint32.
    const auto a = SA(QStringLiteral(R"([{"S":"a","F":1},{"S":"b","F":4294967295},7])"));
    ASSERT_EQ(a->Count(), 3);
    const auto o = a->OGet(1);
    ASSERT_TRUE(o);
    uint32_t f = 0;
    o->IGet(QStringLiteral("F"), f);
    EXPECT_EQ(f, 4294967295u);
    EXPECT_EQ(o->SGet(QStringLiteral("S")), QStringLiteral("b"));

    // Changing the copy leaves the array alone.
    o->SSet(QStringLiteral("S"), QStringLiteral("changed"));
    EXPECT_EQ(a->OGet(1)->SGet(QStringLiteral("S")), QStringLiteral("b"));

    // An index outside the range gives nullptr, while an element that exists but is not an object,
    // here the 7 at index 2, raises.
    EXPECT_EQ(a->OGet(-1), nullptr);
    EXPECT_EQ(a->OGet(a->Count()), nullptr);
    EXPECT_THROW(a->OGet(2), ESuperObjectError);
    EXPECT_EQ(a->OGet(0)->ToJson(), QStringLiteral(R"({"S":"a","F":1})"));
}

TEST(uJsonArray, IndexOutsideTheRangeGivesEmptyValuesAndSetsNothing) {
    auto a = SA(QStringLiteral(R"([true,"2024-03-18T10:20:30Z",2.5,3,"s",86400])"));
    const QString before = a->ToJson();
    // -1, Count() and a large index are all outside the range, and every getter and setter is
    // tried on each.
    for (int i : {-1, a->Count(), 1000}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(a->BGet(i));
        EXPECT_EQ(a->DGet(i), 0.0);
        EXPECT_EQ(a->FGet(i), 0.0);
        EXPECT_EQ(a->IGet(i), 0);
        EXPECT_TRUE(a->SGet(i).isEmpty());
        EXPECT_EQ(a->UGet(i), 0.0); // the date-time 0 here, not the epoch
        a->BSet(i, true);
        a->DSet(i, 1.0);
        a->FSet(i, 1.0);
        a->ISet(i, 1);
        a->SSet(i, QStringLiteral("x"));
        a->USet(i, 1.0);
    }
    // The text is unchanged, which proves that none of the setters wrote anything for an index
    // outside the range.
    EXPECT_EQ(a->ToJson(), before);

    EXPECT_TRUE(a->BGet(0));
    EXPECT_EQ(a->FGet(2), 2.5);
    EXPECT_EQ(a->IGet(3), 3);
    EXPECT_EQ(a->SGet(4), QStringLiteral("s"));
    EXPECT_EQ(Fmt(a->UGet(5)), QStringLiteral("1970-01-02 00:00:00.000"));

    a->BSet(0, false);
    a->FSet(2, -1.25);
    // INT64_MAX is written exactly, without passing through a double.
    a->ISet(3, INT64_MAX);
    a->SSet(4, QStringLiteral("t\""));
    // 25569.5 is written as 43200 seconds.
    a->USet(5, 25569.5);
    {
        ScopedTZ tz("UTC");
        // In UTC, DSet writes the same clock with "Z" and three fraction digits.
        a->DSet(1, EncodeDateTime(2001, 2, 3, 4, 5, 6, 7));
    }
    EXPECT_EQ(a->ToJson(),
              QStringLiteral(R"([false,"2001-02-03T04:05:06.007Z",-1.25,9223372036854775807,"t\"",43200])"));
}

TEST(uJsonArray, BuiltByAppending) {
    auto a = SA();
    EXPECT_EQ(a->ToJson(), QStringLiteral("[]"));
    // 0x80000000 passed as uint32 is written unsigned, as 2147483648.
    a->OAdd(SO()->SAdd(QStringLiteral("S"), QStringLiteral("u1")).IAdd(QStringLiteral("F"), uint32_t{0x80000000u}));
    // An empty object pointer adds no element. The count of 7 confirms this: one object plus six
    // values.
    a->OAdd(ISuperObjectExt{}); // nothing
    // The largest uint64 is written unsigned, and 25570 is one day after the epoch, so UAdd writes
    // 86400.
    a->IAdd(uint64_t{18446744073709551615u}).IAdd(-3).SAdd(QStringLiteral("x")).BAdd(true).FAdd(0.5).UAdd(25570.0);
    EXPECT_EQ(a->Count(), 7);
    EXPECT_EQ(a->ToJson(), QStringLiteral(R"([{"S":"u1","F":2147483648},18446744073709551615,-3,"x",true,0.5,86400])"));
}
