/*
 * Wraps the ordered JSON values of nlohmann as an object type and an array type with typed getters
 * and setters that convert loosely between kinds, plus ISO-8601 and Unix date conversions. Whole
 * texts are parsed by the library after a depth check; ReadObjects instead validates a text in one
 * pass with TJsonCheck and then walks an array of objects with TObjectsScan, handing each member
 * to a visitor without building the whole tree. Every error surfaces as ESuperObjectError with a
 * message that never quotes the text. The compiled ISO pattern is the only state shared between
 * calls.
 */
#include "core/uJson.h"

#include "core/uProcs.h"

// PCRE2 needs the code-unit width defined before its header; 8 selects the byte API that takes the
// UTF-8 texts passed below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

using JValue = nlohmann::ordered_json;

namespace {

// Received texts nest no deeper than this; deeper ones would exhaust the stack when written or copied.
constexpr int kMaxDepth = 512;

std::string Utf8(const QString& s) {
    // toStdString gives UTF-8, the encoding the JSON library expects.
    return s.toStdString();
}
QString FromUtf8(const std::string& s) {
    // The explicit size keeps embedded NUL characters.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Nesting depth of a JSON text, counted in one pass outside strings. Exact for any text the parser accepts;
// for others the parser reports the error. Checked before the parse: a depth callback in the parser makes it
// rescan each array as its elements close, quadratic in the array's length.
bool NestsTooDeeply(const std::string& text) {
    int depth = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            // To the closing quote; a backslash takes the next character with it.
            for (++i; i < n && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
        } else if (c == '[' || c == '{') {
            // Counting stops at the first container past the limit: the 513th nested bracket
            // returns true.
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

JValue ParseText(const QString& AJson) {
    const std::string text = Utf8(AJson);
    // Refused before the parse, so the recursive parser never descends past the limit.
    if (NestsTooDeeply(text)) throw ESuperObjectError("JSON text nested too deeply");
    try {
        // ordered_json keeps members in the order of the text, so written output follows the input
        // order.
        return JValue::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // Never the library's own message: it quotes the text around the fault, which may be part of a password.
        throw ESuperObjectError("JSON parse error " + std::to_string(e.id) + " at byte " + std::to_string(e.byte));
    } catch (const nlohmann::json::exception& e) {
        // Any other library error is reported by its id alone, for the same reason.
        throw ESuperObjectError("JSON error " + std::to_string(e.id));
    }
}

QString WriteText(const JValue& j) {
    // Control characters as \b \t \n \f \r or \u00xx (lowercase), backslash before '"' and '\';
    // "/" and non-ASCII stay as they are (UTF-8).
    return FromUtf8(j.dump(-1, ' ', false, JValue::error_handler_t::replace));
}

// --- conversions of a stored value to each kind; null, objects and arrays give the empty value ---

bool ToBool(const JValue& j) {
    // Numbers are true when non-zero; strings are true for "true" in any case or a non-zero
    // number: " 2.5 " is true, "yes" and "0" are false.
    switch (j.type()) {
    case JValue::value_t::boolean:
        return j.get<bool>();
    case JValue::value_t::number_integer:
        return j.get<int64_t>() != 0;
    case JValue::value_t::number_unsigned:
        return j.get<uint64_t>() != 0;
    case JValue::value_t::number_float:
        return j.get<double>() != 0.0;
    case JValue::value_t::string: {
        const QString s = FromUtf8(j.get_ref<const std::string&>()).trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && d != 0.0;
    }
    default:
        return false;
    }
}

int64_t FloatToInt(double d) {
    // Out of range (or not a number) has no integer: give 0 rather than undefined behaviour.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return 0;
    // Truncates toward zero: -2.7 gives -2.
    return static_cast<int64_t>(std::trunc(d));
}

// A number written as text: an integer, else a float cut to one; anything else 0.
int64_t TextToInt(std::string_view text) {
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    bool ok = false;
    // Tried as an integer first so a long integer keeps every digit instead of passing through a
    // double.
    const qlonglong v = s.toLongLong(&ok);
    if (ok) return v;
    const double d = s.toDouble(&ok);
    // "12.9" gives 12 and "abc" gives 0.
    return ok ? FloatToInt(d) : 0;
}

int64_t ToInt(const JValue& j) {
    switch (j.type()) {
    case JValue::value_t::boolean:
        return j.get<bool>() ? 1 : 0;
    case JValue::value_t::number_integer:
        return j.get<int64_t>();
    case JValue::value_t::number_unsigned:
        // Wraps above the signed range: the low 32 bits stay intact for the 32-bit readers.
        return static_cast<int64_t>(j.get<uint64_t>());
    case JValue::value_t::number_float:
        return FloatToInt(j.get<double>());
    case JValue::value_t::string:
        return TextToInt(j.get_ref<const std::string&>());
    default:
        return 0;
    }
}

double ToFloat(const JValue& j) {
    switch (j.type()) {
    case JValue::value_t::boolean:
        return j.get<bool>() ? 1.0 : 0.0;
    case JValue::value_t::number_integer:
        return static_cast<double>(j.get<int64_t>());
    case JValue::value_t::number_unsigned:
        // Above 2^53 the double loses the low digits.
        return static_cast<double>(j.get<uint64_t>());
    case JValue::value_t::number_float:
        return j.get<double>();
    case JValue::value_t::string: {
        bool ok = false;
        const double d = FromUtf8(j.get_ref<const std::string&>()).trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    default:
        return 0.0;
    }
}

QString ToStr(const JValue& j) {
    // Strings come back unquoted and null as empty; anything else is written as compact JSON, so
    // true gives "true" and an object gives its JSON text.
    if (j.is_string()) return FromUtf8(j.get_ref<const std::string&>());
    if (j.is_null()) return {};
    return WriteText(j);
}

// --- ISO-8601 date-time texts ---

// Date, optional time with fraction, optional zone: "Z" or an offset. Extended or basic form.
constexpr const char* kIsoPattern = "^(\\d{4})-?(\\d{2})-?(\\d{2})"
                                    "(?:[Tt ](\\d{2}):?(\\d{2})(?::?(\\d{2})(?:[.,](\\d+))?)?)?"
                                    "(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?$";

class IsoRegex {
public:
    IsoRegex() {
        int err = 0;
        PCRE2_SIZE offset = 0;
        // A failed compile leaves FCode null, and Match then refuses every text.
        FCode =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kIsoPattern), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
    }
    ~IsoRegex() { pcre2_code_free(FCode); }
    IsoRegex(const IsoRegex&) = delete;
    IsoRegex& operator=(const IsoRegex&) = delete;

    // The captured groups of a full match (unmatched groups empty); false when the text does not match.
    bool Match(const std::string& text, std::string (&groups)[12]) const {
        if (!FCode) return false;
        // Match data per call: the compiled pattern is shared, the match state is not.
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(FCode, nullptr);
        if (!md) return false;
        // rc is the number of groups set, counting group 0; groups at or past rc stay empty.
        const int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
        if (rc > 0) {
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            for (int i = 0; i < 12; ++i) {
                groups[i].clear();
                // Eleven capture groups plus the whole match make the twelve slots: date parts,
                // time parts, fraction, "Z", sign and the two offset parts.
                if (i < rc && ov[2 * i] != PCRE2_UNSET) groups[i] = text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
            }
        }
        pcre2_match_data_free(md);
        return rc > 0;
    }

private:
    pcre2_code* FCode = nullptr;
};

const IsoRegex& Iso() {
    // Compiled once; the initialisation of a function-local static is thread-safe.
    static const IsoRegex re;
    return re;
}

int Num(const std::string& s) {
    // An absent group counts as 0, so a time without seconds has second 0; groups hold only
    // digits, so stoi does not fail.
    return s.empty() ? 0 : std::stoi(s);
}

// The local wall-clock date-time as a Qt value; invalid outside the representable range.
QDateTime LocalToQt(TDateTime AValue) {
    return DateTimeToQDateTime(AValue);
}

// The local date-time as universal time, "YYYY-MM-DDTHH:NN:SS.ZZZZ".
QString DateToIso(TDateTime AValue) {
    // Converted to UTC, so the written text ends in "Z" whatever the local zone.
    const QDateTime utc = LocalToQt(AValue).toUTC();
    if (!utc.isValid()) return {};
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Three fraction digits: 12:34:56.789 UTC writes its time part as T12:34:56.789Z.
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

// "Z" is universal time, an offset is converted from, no designator is the local clock.
bool IsoToDate(const QString& AText, TDateTime& AResult) {
    std::string g[12];
    // The pattern is anchored at both ends, so trailing text refuses the match.
    if (!Iso().Match(Utf8(AText.trimmed()), g)) return false;
    const QDate date(Num(g[1]), Num(g[2]), Num(g[3]));
    // QDate refuses month 13 or day 31 of a 30-day month; year 0000 is refused as well.
    if (!date.isValid() || date.year() < 1) return false;
    const bool hasTime = !g[4].empty();
    const int h = Num(g[4]), mi = Num(g[5]), s = Num(g[6]);
    // 24:00 is the end of the day; second 60 is a leap second.
    const bool endOfDay = h == 24 && mi == 0 && s == 0 && g[7].find_first_not_of('0') == std::string::npos;
    // An hour of 24 is accepted only as the end of the day; seconds run up to 60.
    if ((h > 23 && !endOfDay) || mi > 59 || s > 60) return false;
    // Milliseconds from the fraction, rounded at the fourth digit.
    int64_t ms = 0;
    if (!g[7].empty()) {
        std::string f = g[7] + "0000";
        // The fraction is padded and cut: "5" gives 500 ms, "1234" gives 123, and "9996" rounds to
        // 1000, which addMSecs carries into the next second.
        ms = std::stoi(f.substr(0, 3)) + (f[3] >= '5' ? 1 : 0);
    }

    QDateTime dt;
    // Hour 24 starts at 0 and gets a day added below; second 60 starts at 59 and gets 1000 ms
    // added, so 23:59:60 lands on the next minute.
    const QTime base(endOfDay ? 0 : h, mi, s == 60 ? 59 : s);
    if (!g[8].empty()) {
        dt = QDateTime(date, base, Qt::UTC);
    } else if (!g[9].empty()) {
        const int oh = Num(g[10]), om = Num(g[11]);
        if (oh > 23 || om > 59) return false;
        // The sign applies to the whole offset: "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
        const int offset = (g[9] == "-" ? -1 : 1) * (oh * 3600 + om * 60);
        dt = QDateTime(date, base, Qt::OffsetFromUTC, offset);
    } else {
        // A date alone with no zone is midnight of that day, built without going through Qt.
        if (!hasTime) return TryEncodeDateTime(date.year(), date.month(), date.day(), 0, 0, 0, 0, AResult);
        dt = QDateTime(date, base, Qt::LocalTime);
    }
    // A date-time Qt cannot represent is refused.
    if (!dt.isValid()) return false;
    if (endOfDay) dt = dt.addDays(1);
    // Milliseconds are added after the day shift, so a fraction on 24:00 is already refused above.
    dt = dt.addMSecs(ms + (s == 60 ? 1000 : 0));
    // The success of the final conversion to TDateTime is the result.
    return TryQDateTimeToDateTime(dt, AResult);
}

TDateTime ToDate(const JValue& j) {
    TDateTime result = 0;
    // Non-strings and text that does not parse give 0 rather than an error.
    if (!j.is_string() || !IsoToDate(FromUtf8(j.get_ref<const std::string&>()), result)) return 0;
    return result;
}

TDateTime ToUnixDate(const JValue& j) {
    // Goes through ToInt, so a numeric string is accepted and a float is truncated.
    return UnixTimeToDateTime(ToInt(j));
}

JValue FromDate(TDateTime AValue) {
    // Stored as ISO text; a date-time Qt cannot represent is stored as the empty string.
    return Utf8(DateToIso(AValue));
}
JValue FromUnixDate(TDateTime AValue) {
    return DateTimeToUnixTime(AValue);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// TJsonMember

QString TJsonMember::S() const {
    // A member holds either a parsed value or, from ReadObjects, a string's raw text; with no
    // value the text is returned as is.
    return FValue ? ToStr(*FValue) : QString::fromUtf8(FText.data(), static_cast<qsizetype>(FText.size()));
}
int64_t TJsonMember::I() const {
    // Text members are read by the same rule as string values: "42" gives 42 and "4.9" gives 4.
    return FValue ? ToInt(*FValue) : TextToInt(FText);
}
TDateTime TJsonMember::U() const {
    return FValue ? ToUnixDate(*FValue) : UnixTimeToDateTime(TextToInt(FText));
}

// ---------------------------------------------------------------------------------------------------------------------
// TSuperObjectExt

void TSuperObjectExt::VisitMembers(const JValue& AObject, TJsonVisitFn AVisit, void* AContext) {
    // Visited in stored order, which is the text's order.
    for (auto it = AObject.begin(); it != AObject.end(); ++it)
        AVisit(AContext, TJsonMember(it.key(), it.value()));
}

TSuperObjectExt::TSuperObjectExt(const QString& AJson) : FJson(std::make_unique<JValue>(ParseText(AJson))) {
    // Any valid JSON other than an object is refused after the parse, so "[1]" throws.
    if (!FJson->is_object()) throw ESuperObjectError("JSON text is not an object");
}

TSuperObjectExt::TSuperObjectExt(FromValue, const JValue& AValue) : FJson(std::make_unique<JValue>(AValue)) {}

TSuperObjectExt::TSuperObjectExt(const TSuperObjectExt& other) : FJson(std::make_unique<JValue>(*other.FJson)) {}

TSuperObjectExt& TSuperObjectExt::operator=(const TSuperObjectExt& other) {
    // Deep copy; the self-assignment guard avoids replacing the value with a copy of itself.
    if (this != &other) FJson = std::make_unique<JValue>(*other.FJson);
    return *this;
}

// The source is left holding an empty object instead of null, so a moved-from object can still be
// read and written.
TSuperObjectExt::TSuperObjectExt(TSuperObjectExt&& other) noexcept : FJson(std::make_unique<JValue>(JValue::object())) {
    std::swap(FJson, other.FJson);
}

TSuperObjectExt& TSuperObjectExt::operator=(TSuperObjectExt&& other) noexcept {
    // The source receives this object's old contents.
    std::swap(FJson, other.FJson);
    return *this;
}

TSuperObjectExt::~TSuperObjectExt() = default;

ISuperObjectExt TSuperObjectExt::Create(const QString& AJson) {
    return std::make_shared<TSuperObjectExt>(AJson);
}

const JValue* TSuperObjectExt::Find(const QString& AName) const {
    const auto it = FJson->find(Utf8(AName));
    // The pointer refers into FJson and lasts only until that member is changed or erased.
    return it == FJson->end() ? nullptr : &*it;
}

TSuperObjectExt& TSuperObjectExt::SetValue(const QString& AName, JValue&& AValue) {
    // Replacing keeps the member's place; a new member goes to the end.
    (*FJson)[Utf8(AName)] = std::move(AValue);
    return *this;
}

TSuperObjectExt& TSuperObjectExt::SetSigned(const QString& AName, int64_t AValue) {
    // Signed and unsigned are set apart so the stored number keeps its kind.
    return SetValue(AName, AValue);
}
TSuperObjectExt& TSuperObjectExt::SetUnsigned(const QString& AName, uint64_t AValue) {
    return SetValue(AName, AValue);
}

bool TSuperObjectExt::Defined(const QString& AName) const {
    return Find(AName) != nullptr;
}

void TSuperObjectExt::Del(const QString& AName) {
    // Erasing a name that is absent does nothing.
    FJson->erase(Utf8(AName));
}

// B
TSuperObjectExt& TSuperObjectExt::BGet(const QString& AName, bool& AValue) {
    AValue = BGet(AName);
    return *this;
}
bool TSuperObjectExt::BGet(const QString& AName) const {
    const JValue* j = Find(AName);
    // A missing member reads as false.
    return j ? ToBool(*j) : false;
}
bool TSuperObjectExt::BGetIfDef(const QString& AName, bool& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = ToBool(*j);
    // AValue is left unchanged when the member is missing; the result says whether it was found.
    return j != nullptr;
}
TSuperObjectExt& TSuperObjectExt::BSet(const QString& AName, bool AValue) {
    return SetValue(AName, AValue);
}

// D
TSuperObjectExt& TSuperObjectExt::DGet(const QString& AName, TDateTime& AValue) {
    AValue = DGet(AName);
    return *this;
}
TDateTime TSuperObjectExt::DGet(const QString& AName) const {
    const JValue* j = Find(AName);
    // Missing and unparsable members both give 0.
    return j ? ToDate(*j) : 0;
}
bool TSuperObjectExt::DGetIfDef(const QString& AName, TDateTime& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = ToDate(*j);
    return j != nullptr;
}
TSuperObjectExt& TSuperObjectExt::DSet(const QString& AName, TDateTime AValue) {
    // Stored as ISO text in UTC, read back by DGet through the zone designator.
    return SetValue(AName, FromDate(AValue));
}

// F
TSuperObjectExt& TSuperObjectExt::FGet(const QString& AName, double& AValue) {
    AValue = FGet(AName);
    return *this;
}
double TSuperObjectExt::FGet(const QString& AName) const {
    const JValue* j = Find(AName);
    return j ? ToFloat(*j) : 0.0;
}
bool TSuperObjectExt::FGetIfDef(const QString& AName, double& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = ToFloat(*j);
    return j != nullptr;
}
TSuperObjectExt& TSuperObjectExt::FSet(const QString& AName, double AValue) {
    return SetValue(AName, AValue);
}

// I
int64_t TSuperObjectExt::IGet(const QString& AName) const {
    const JValue* j = Find(AName);
    return j ? ToInt(*j) : 0;
}
TSuperObjectExt& TSuperObjectExt::IGet(const QString& AName, int32_t& AValue) {
    // Keeps the low 32 bits: 4294967295 gives -1 and 2^32 + 5 gives 5.
    AValue = static_cast<int32_t>(static_cast<uint32_t>(IGet(AName)));
    return *this;
}
TSuperObjectExt& TSuperObjectExt::IGet(const QString& AName, int64_t& AValue) {
    AValue = IGet(AName);
    return *this;
}
TSuperObjectExt& TSuperObjectExt::IGet(const QString& AName, uint32_t& AValue) {
    // Keeps the low 32 bits: -1 gives 4294967295.
    AValue = static_cast<uint32_t>(IGet(AName));
    return *this;
}
bool TSuperObjectExt::IGetIfDef(const QString& AName, int32_t& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = static_cast<int32_t>(static_cast<uint32_t>(ToInt(*j)));
    return j != nullptr;
}
bool TSuperObjectExt::IGetIfDef(const QString& AName, uint32_t& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = static_cast<uint32_t>(ToInt(*j));
    return j != nullptr;
}
bool TSuperObjectExt::IGetIfDef(const QString& AName, int64_t& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = ToInt(*j);
    return j != nullptr;
}

// S
TSuperObjectExt& TSuperObjectExt::SGet(const QString& AName, QString& AValue) {
    AValue = SGet(AName);
    return *this;
}
QString TSuperObjectExt::SGet(const QString& AName) const {
    const JValue* j = Find(AName);
    return j ? ToStr(*j) : QString();
}
bool TSuperObjectExt::SGetIfDef(const QString& AName, QString& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = ToStr(*j);
    return j != nullptr;
}
TSuperObjectExt& TSuperObjectExt::SSet(const QString& AName, const QString& AValue) {
    // Stored as a UTF-8 JSON string.
    return SetValue(AName, Utf8(AValue));
}

// U
TSuperObjectExt& TSuperObjectExt::UGet(const QString& AName, TDateTime& AValue) {
    AValue = UGet(AName);
    return *this;
}
TDateTime TSuperObjectExt::UGet(const QString& AName) const {
    const JValue* j = Find(AName);
    // A missing member gives the Unix epoch, not the date-time 0 that DGet gives.
    return j ? ToUnixDate(*j) : UnixTimeToDateTime(0);
}
bool TSuperObjectExt::UGetIfDef(const QString& AName, TDateTime& AValue) const {
    const JValue* j = Find(AName);
    if (j) AValue = ToUnixDate(*j);
    return j != nullptr;
}
TSuperObjectExt& TSuperObjectExt::USet(const QString& AName, TDateTime AValue) {
    return SetValue(AName, FromUnixDate(AValue));
}

TSuperObjectExt& TSuperObjectExt::OAdd(const QString& AName, const TSuperObjectExt& AValue) {
    // Copied whole, so later changes to AValue do not reach this object.
    return SetValue(AName, JValue(*AValue.FJson));
}

TSuperObjectExt& TSuperObjectExt::AAdd(const QString& AName, const TSuperArrayExt& AValue) {
    return SetValue(AName, JValue(AValue.Json()));
}

QString TSuperObjectExt::ToJson() const {
    return WriteText(*FJson);
}

// ---------------------------------------------------------------------------------------------------------------------
// TSuperArrayExt

TSuperArrayExt::TSuperArrayExt(const QString& AJson) : FJson(std::make_unique<JValue>(ParseText(AJson))) {
    // Any valid JSON other than an array is refused, so "{}" throws.
    if (!FJson->is_array()) throw ESuperObjectError("JSON text is not an array");
}

TSuperArrayExt::TSuperArrayExt(const TSuperArrayExt& other) : FJson(std::make_unique<JValue>(*other.FJson)) {}

TSuperArrayExt& TSuperArrayExt::operator=(const TSuperArrayExt& other) {
    if (this != &other) FJson = std::make_unique<JValue>(*other.FJson);
    return *this;
}

// The source is left holding an empty array instead of null.
TSuperArrayExt::TSuperArrayExt(TSuperArrayExt&& other) noexcept : FJson(std::make_unique<JValue>(JValue::array())) {
    std::swap(FJson, other.FJson);
}

TSuperArrayExt& TSuperArrayExt::operator=(TSuperArrayExt&& other) noexcept {
    std::swap(FJson, other.FJson);
    return *this;
}

TSuperArrayExt::~TSuperArrayExt() = default;

ISuperArrayExt TSuperArrayExt::Create(const QString& AJson) {
    return std::make_shared<TSuperArrayExt>(AJson);
}

int TSuperArrayExt::Count() const {
    return static_cast<int>(FJson->size());
}

const JValue* TSuperArrayExt::At(int AIndex) const {
    // Out of range gives null: the getters then return their empty values and the setters do
    // nothing.
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FJson->size()) return nullptr;
    return &(*FJson)[static_cast<size_t>(AIndex)];
}

JValue* TSuperArrayExt::At(int AIndex) {
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FJson->size()) return nullptr;
    return &(*FJson)[static_cast<size_t>(AIndex)];
}

bool TSuperArrayExt::BGet(int AIndex) const {
    const JValue* j = At(AIndex);
    return j ? ToBool(*j) : false;
}
void TSuperArrayExt::BSet(int AIndex, bool AValue) {
    // Replaces the element whatever its kind; the array's length is unchanged.
    if (JValue* j = At(AIndex)) *j = AValue;
}
TDateTime TSuperArrayExt::DGet(int AIndex) const {
    const JValue* j = At(AIndex);
    return j ? ToDate(*j) : 0;
}
void TSuperArrayExt::DSet(int AIndex, TDateTime AValue) {
    if (JValue* j = At(AIndex)) *j = FromDate(AValue);
}
double TSuperArrayExt::FGet(int AIndex) const {
    const JValue* j = At(AIndex);
    return j ? ToFloat(*j) : 0.0;
}
void TSuperArrayExt::FSet(int AIndex, double AValue) {
    if (JValue* j = At(AIndex)) *j = AValue;
}
int64_t TSuperArrayExt::IGet(int AIndex) const {
    const JValue* j = At(AIndex);
    return j ? ToInt(*j) : 0;
}
void TSuperArrayExt::ISet(int AIndex, int64_t AValue) {
    if (JValue* j = At(AIndex)) *j = AValue;
}
ISuperObjectExt TSuperArrayExt::OGet(int AIndex) const {
    const JValue* j = At(AIndex);
    if (!j) return nullptr;
    if (!j->is_object()) throw ESuperObjectError("JSON array element is not an object");
    // The element is copied; later changes to it do not reach the returned object.
    return std::shared_ptr<TSuperObjectExt>(new TSuperObjectExt(TSuperObjectExt::FromValue{}, *j));
}
namespace {

// One pass over a JSON text that checks all the library's parser checks: the grammar with nothing after the value,
// a leading byte-order mark, well-formed UTF-8, escapes with their surrogates paired, numbers that fit a double; and
// the nesting depth. What passes can then be read without a check.
class TJsonCheck {
public:
    enum TResult { Ok, Invalid, TooDeep };
    explicit TJsonCheck(std::string_view AText) : FBegin(AText.data()), FP(AText.data()), FEnd(FBegin + AText.size()) {}

    TResult Run() {
        // A leading 0xEF must start the full byte-order mark EF BB BF, which is then skipped; a
        // partial mark is invalid.
        if (FP != FEnd && static_cast<uint8_t>(*FP) == 0xEF) {
            if (FEnd - FP < 3 || static_cast<uint8_t>(FP[1]) != 0xBB || static_cast<uint8_t>(FP[2]) != 0xBF)
                return Invalid;
            FP += 3;
        }
        Ws();
        // FTooDeep tells a depth failure apart from bad grammar.
        if (!Value(0)) return FTooDeep ? TooDeep : Invalid;
        Ws();
        // Anything but whitespace after the value is invalid: "[1] x" fails here.
        return FP == FEnd ? Ok : Invalid;
    }
    // Where the fault was found.
    size_t Offset() const { return static_cast<size_t>(FP - FBegin); }

private:
    void Ws() {
        while (FP != FEnd && (*FP == ' ' || *FP == '\n' || *FP == '\r' || *FP == '\t'))
            ++FP;
    }
    // Consumes the character only when it matches.
    bool Take(char c) {
        if (FP == FEnd || *FP != c) return false;
        ++FP;
        return true;
    }
    bool Word(std::string_view w) {
        if (static_cast<size_t>(FEnd - FP) < w.size() || std::string_view(FP, w.size()) != w) return false;
        FP += w.size();
        return true;
    }

    bool Value(int ADepth) {
        if (FP == FEnd) return false;
        switch (*FP) {
        case '{':
        case '[': {
            // The top value is at depth 0, so 512 nested containers pass and the 513th is refused.
            if (ADepth + 1 > kMaxDepth) {
                FTooDeep = true;
                return false;
            }
            const bool object = *FP++ == '{';
            Ws();
            // An empty container ends at once.
            if (Take(object ? '}' : ']')) return true;
            for (;;) {
                if (object) {
                    // Object keys must be strings.
                    if (FP == FEnd || *FP != '"' || !String()) return false;
                    Ws();
                    if (!Take(':')) return false;
                    Ws();
                }
                if (!Value(ADepth + 1)) return false;
                Ws();
                if (Take(',')) {
                    Ws();
                    continue;
                }
                // After an element only a comma or the closing bracket may follow; a trailing
                // comma as in "[1,]" fails because Value then sees "]".
                return Take(object ? '}' : ']');
            }
        }
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            // Anything else must be a number, so a bare letter fails there.
            return Number();
        }
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Four hex digits after "\u"; -1 when there are not four.
    int Code() {
        // Fewer than four bytes left means there are not four hex digits.
        if (FEnd - FP < 4) return -1;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(FP[i]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        FP += 4;
        return v;
    }
    bool Cont(int n, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
        // The first continuation byte is limited to lo..hi and the rest to 0x80..0xBF; the narrow
        // ranges below exclude overlong forms, surrogates and code points past U+10FFFF.
        if (FEnd - FP < n) return false;
        for (int i = 0; i < n; ++i) {
            const auto c = static_cast<uint8_t>(FP[i]);
            if (c < (i == 0 ? lo : 0x80) || c > (i == 0 ? hi : 0xBF)) return false;
        }
        FP += n;
        return true;
    }

    bool String() {
        ++FP; // the opening quote
        for (;;) {
            // The common run: printable ASCII without a quote or a backslash.
            while (FP != FEnd) {
                const auto c = static_cast<uint8_t>(*FP);
                // Stops on a control character, a quote, a backslash or the first byte of a
                // multi-byte sequence.
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++FP;
            }
            if (FP == FEnd) return false;
            const auto c = static_cast<uint8_t>(*FP++);
            if (c == '"') return true;
            // Raw control characters are not allowed inside a string.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (FP == FEnd) return false;
                switch (*FP++) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    const int u = Code();
                    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        if (!Take('\\') || !Take('u')) return false;
                        const int low = Code();
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                    }
                    break;
                }
                default:
                    return false;
                }
                continue;
            }
            // A multi-byte sequence of well-formed UTF-8.
            bool ok;
            if (c >= 0xC2 && c <= 0xDF)
                ok = Cont(1);
            else if (c == 0xE0)
                ok = Cont(2, 0xA0, 0xBF);
            else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
                ok = Cont(2);
            else if (c == 0xED)
                ok = Cont(2, 0x80, 0x9F);
            else if (c == 0xF0)
                ok = Cont(3, 0x90, 0xBF);
            else if (c >= 0xF1 && c <= 0xF3)
                ok = Cont(3);
            else if (c == 0xF4)
                ok = Cont(3, 0x80, 0x8F);
            else
                ok = false;
            if (!ok) return false;
        }
    }

    bool Digits() {
        const char* from = FP;
        while (FP != FEnd && *FP >= '0' && *FP <= '9')
            ++FP;
        // True only when at least one digit was read.
        return FP != from;
    }

    bool Number() {
        const char* start = FP;
        Take('-');
        if (FP == FEnd) return false;
        // A leading zero stands alone: in "01" the "1" is left over and the caller refuses it.
        if (*FP == '0')
            ++FP;
        else if (*FP >= '1' && *FP <= '9')
            Digits();
        else
            return false;
        bool plain = true;
        if (Take('.')) {
            plain = false;
            if (!Digits()) return false;
        }
        if (FP != FEnd && (*FP == 'e' || *FP == 'E')) {
            ++FP;
            plain = false;
            // The exponent sign is optional.
            if (!Take('+')) Take('-');
            if (!Digits()) return false;
        }
        // Integers that fit 64 bits are taken as they are; the rest become doubles, which must be finite.
        const size_t digits = static_cast<size_t>(FP - start) - (*start == '-' ? 1 : 0);
        // Up to 18 digits always fit int64, so such integers skip the range check; longer ones,
        // and every float, go to FitsDouble.
        if (plain && digits < 19) return true;
        return FitsDouble(start, FP);
    }

    static bool FitsDouble(const char* AFrom, const char* ATo) {
        double d = 0;
        const auto r = std::from_chars(AFrom, ATo, d);
        // Only an out-of-range result is examined further; the grammar has already been checked.
        if (r.ec != std::errc::result_out_of_range) return true;
        // Out of range either way: too small (it reads as zero, which is fine) or too large (an error).
        const char* p = AFrom + (*AFrom == '-' ? 1 : 0);
        int64_t magnitude = 0; // the decimal exponent of the first significant digit, before the exponent part
        bool seen = false, fraction = false;
        for (; p != ATo && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                fraction = true;
                continue;
            }
            if (*p != '0') seen = true;
            // magnitude counts integer digits from the first non-zero one, or minus the leading
            // zeros of the fraction: "120.5" gives 3 and "0.001" gives -2.
            if (!fraction && seen) ++magnitude;
            if (fraction && !seen) --magnitude;
        }
        // A number of zeros only, such as "0e999999", reads as zero.
        if (!seen) return true;
        if (p != ATo) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '-' || *p == '+') ++p;
            int64_t e = 0;
            for (; p != ATo; ++p)
                e = std::min<int64_t>(e * 10 + (*p - '0'), int64_t(1) << 40);
            magnitude += negative ? -e : e;
        }
        // At or below 0 the value is under 1 and underflowed, which is accepted; above, it
        // overflowed: "1e400" gives 401 and is refused, "1e-400" gives -399 and passes.
        return magnitude <= 0;
    }

    const char* FBegin;
    const char* FP;
    const char* FEnd;
    bool FTooDeep = false;
};


// Reads a text that TJsonCheck passed as an array of objects into a visitor: the members' strings go out as their
// UTF-8 text where they hold no escape (else unescaped into a buffer), numbers and literals as values, nested
// containers whole.
class TObjectsScan {
public:
    TObjectsScan(std::string_view AText, TJsonObjectsVisitor& AVisitor)
        : FP(AText.data()), FEnd(AText.data() + AText.size()), FVisitor(AVisitor) {}

    void Run() {
        // The check has already confirmed the full three-byte mark.
        if (FP != FEnd && static_cast<uint8_t>(*FP) == 0xEF) FP += 3;
        Ws();
        // Valid JSON that is not an array, such as "{}", is refused here, before the visitor sees
        // anything.
        if (*FP != '[') throw ESuperObjectError("JSON text is not an array");
        ++FP;
        Ws();
        // An empty array reaches the visitor not at all.
        if (*FP == ']') return;
        for (int index = 0;; ++index) {
            Ws();
            if (*FP == '{') {
                Object(index);
            } else {
                // Non-object elements are reported by index, then skipped whole.
                FVisitor.NotObject(index);
                Skip();
            }
            Ws();
            // After an element comes either a comma, consumed to go on, or the closing bracket.
            if (*FP++ == ']') return;
        }
    }

private:
    void Ws() {
        while (FP != FEnd && (*FP == ' ' || *FP == '\n' || *FP == '\r' || *FP == '\t'))
            ++FP;
    }

    void Object(int AIndex) {
        // Every object, the empty one included, gets a BeginObject and an EndObject with the same
        // index.
        FVisitor.BeginObject(AIndex);
        ++FP;
        Ws();
        if (*FP == '}') {
            ++FP;
            FVisitor.EndObject(AIndex);
            return;
        }
        for (;;) {
            Ws();
            // Keys unescape into FKey and string values into FText, so a key's view stays valid
            // while its value is read.
            const std::string_view key = String(FKey);
            Ws();
            // The colon is guaranteed by the check.
            ++FP; // ':'
            Ws();
            Member(key);
            Ws();
            if (*FP++ == '}') break;
        }
        FVisitor.EndObject(AIndex);
    }

    void Member(std::string_view AKey) {
        switch (*FP) {
        case '"':
            // String members go as their raw text; the member's getters convert from it.
            FVisitor.Member(TJsonMember(AKey, String(FText)));
            return;
        case '{':
        case '[': {
            const char* from = FP;
            Skip();
            // A nested container is parsed whole by the library from its exact byte range; its
            // depth was already limited by the check.
            const JValue nested = JValue::parse(from, FP);
            FVisitor.Member(TJsonMember(AKey, nested));
            return;
        }
        case 't':
            // Literals advance by their length: four bytes for true and null, five for false.
            FP += 4;
            FVisitor.Member(TJsonMember(AKey, JValue(true)));
            return;
        case 'f':
            FP += 5;
            FVisitor.Member(TJsonMember(AKey, JValue(false)));
            return;
        case 'n':
            FP += 4;
            FVisitor.Member(TJsonMember(AKey, JValue()));
            return;
        default:
            FVisitor.Member(TJsonMember(AKey, Number()));
            return;
        }
    }

    // The string at FP; its bytes in place when it holds no escape, else unescaped into ABuffer.
    std::string_view String(std::string& ABuffer) {
        const char* from = ++FP;
        while (*FP != '"' && *FP != '\\')
            ++FP;
        // With no escape the view points into the original text, with no copy.
        if (*FP == '"') return {from, static_cast<size_t>(FP++ - from)};
        // The run before the first backslash is copied, then the rest is unescaped after it.
        ABuffer.assign(from, FP);
        while (*FP != '"') {
            if (*FP != '\\') {
                ABuffer += *FP++;
                continue;
            }
            ++FP;
            const char c = *FP++;
            switch (c) {
            case 'b':
                ABuffer += '\b';
                break;
            case 'f':
                ABuffer += '\f';
                break;
            case 'n':
                ABuffer += '\n';
                break;
            case 'r':
                ABuffer += '\r';
                break;
            case 't':
                ABuffer += '\t';
                break;
            case 'u': {
                uint32_t cp = Code();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    FP += 2; // "\u" of the low surrogate
                    // A pair combines as 0x10000 + (high - 0xD800) * 1024 + (low - 0xDC00): D83D
                    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (Code() - 0xDC00);
                }
                AppendUtf8(ABuffer, cp);
                break;
            }
            default: // '"', '\\', '/'
                ABuffer += c;
                break;
            }
        }
        ++FP;
        return ABuffer;
    }

    uint32_t Code() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *FP++;
            // OR-ing 0x20 lowercases a hex letter; digits are valid by the check.
            v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return v;
    }

    static void AppendUtf8(std::string& AOut, uint32_t ACode) {
        // One to four bytes by range: 0x41 gives 41, 0xE9 gives C3 A9.
        if (ACode < 0x80) {
            AOut += static_cast<char>(ACode);
        } else if (ACode < 0x800) {
            AOut += static_cast<char>(0xC0 | (ACode >> 6));
            AOut += static_cast<char>(0x80 | (ACode & 0x3F));
        } else if (ACode < 0x10000) {
            AOut += static_cast<char>(0xE0 | (ACode >> 12));
            AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
            AOut += static_cast<char>(0x80 | (ACode & 0x3F));
        } else {
            AOut += static_cast<char>(0xF0 | (ACode >> 18));
            AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
            AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
            AOut += static_cast<char>(0x80 | (ACode & 0x3F));
        }
    }

    // As the library reads a number: an integer that fits 64 bits (unsigned unless negative), else a double.
    JValue Number() {
        const char* from = FP;
        bool plain = true;
        while (FP != FEnd) {
            const char c = *FP;
            // Any dot or exponent marks the number as a float; signs and digits are taken in any
            // position since the check has already vouched for the form.
            if (c == '.' || c == 'e' || c == 'E')
                plain = false;
            else if (!((c >= '0' && c <= '9') || c == '-' || c == '+'))
                break;
            ++FP;
        }
        if (plain) {
            if (*from == '-') {
                int64_t v = 0;
                // Negative integers go to int64 and the rest to uint64; an integer that fits
                // neither, such as 2^64, falls through to the double.
                if (std::from_chars(from, FP, v).ec == std::errc()) return JValue(v);
            } else {
                uint64_t v = 0;
                if (std::from_chars(from, FP, v).ec == std::errc()) return JValue(v);
            }
        }
        double d = 0;
        // from_chars reports underflow as out of range; the check has refused overflow, so this is
        // a subnormal or zero.
        if (std::from_chars(from, FP, d).ec == std::errc::result_out_of_range) {
            // Too small (TJsonCheck refused the too large): as the library reads it, a subnormal or zero.
            static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
            d = ::strtod_l(std::string(from, FP).c_str(), nullptr, c);
        }
        return JValue(d);
    }

    // Past one value, strings and nesting included.
    void Skip() {
        int depth = 0;
        do {
            const char c = *FP;
            // Strings are skipped with their escapes, so brackets and quotes inside them do not
            // count.
            if (c == '"') {
                for (++FP; *FP != '"'; ++FP)
                    if (*FP == '\\') ++FP;
                ++FP;
            } else if (c == '{' || c == '[') {
                ++depth;
                ++FP;
            } else if (c == '}' || c == ']') {
                --depth;
                ++FP;
            } else if (depth == 0) {
                // A scalar element: up to the separator.
                while (FP != FEnd && *FP != ',' && *FP != ']' && *FP != '}' && *FP != ' ' && *FP != '\n' &&
                       *FP != '\r' && *FP != '\t')
                    ++FP;
            } else {
                // Inside a container other bytes are passed one at a time.
                ++FP;
            }
        } while (depth > 0);
    }

    const char* FP;
    const char* FEnd;
    TJsonObjectsVisitor& FVisitor;
    std::string FKey;
    std::string FText;
};

} // namespace

void TSuperArrayExt::ReadObjects(const QString& AJson, TJsonObjectsVisitor& AVisitor) {
    // Converted to UTF-8, then read by the byte version.
    const std::string text = Utf8(AJson);
    ReadObjects(std::string_view(text), AVisitor);
}

void TSuperArrayExt::ReadObjects(std::string_view AUtf8, TJsonObjectsVisitor& AVisitor) {
    // Checked whole first: the visitor sees nothing of a text that fails, so a caller may act on each object as it
    // comes. Never the library's own messages: they quote the text around the fault.
    TJsonCheck check(AUtf8);
    switch (check.Run()) {
    case TJsonCheck::TooDeep:
        throw ESuperObjectError("JSON text nested too deeply");
    case TJsonCheck::Invalid:
        // The offset is where the check stopped, with no text quoted.
        throw ESuperObjectError("JSON parse error at byte " + std::to_string(check.Offset()));
    case TJsonCheck::Ok:
        break;
    }
    try {
        TObjectsScan(AUtf8, AVisitor).Run();
    } catch (const nlohmann::json::exception& e) {
        // Errors from parsing nested containers are reported by id only.
        throw ESuperObjectError("JSON error " + std::to_string(e.id));
    }
}

QString TSuperArrayExt::SGet(int AIndex) const {
    const JValue* j = At(AIndex);
    return j ? ToStr(*j) : QString();
}
void TSuperArrayExt::SSet(int AIndex, const QString& AValue) {
    // Stored as a UTF-8 JSON string; out of range nothing changes.
    if (JValue* j = At(AIndex)) *j = Utf8(AValue);
}
TDateTime TSuperArrayExt::UGet(int AIndex) const {
    // Outside the range the date-time 0, not the Unix epoch.
    const JValue* j = At(AIndex);
    return j ? ToUnixDate(*j) : 0;
}
void TSuperArrayExt::USet(int AIndex, TDateTime AValue) {
    if (JValue* j = At(AIndex)) *j = FromUnixDate(AValue);
}

TSuperArrayExt& TSuperArrayExt::BAdd(bool AValue) {
    // Each Add appends at the end and returns the array for chaining.
    FJson->push_back(AValue);
    return *this;
}
TSuperArrayExt& TSuperArrayExt::DAdd(TDateTime AValue) {
    FJson->push_back(FromDate(AValue));
    return *this;
}
TSuperArrayExt& TSuperArrayExt::FAdd(double AValue) {
    FJson->push_back(AValue);
    return *this;
}
TSuperArrayExt& TSuperArrayExt::AddSigned(int64_t AValue) {
    FJson->push_back(AValue);
    return *this;
}
TSuperArrayExt& TSuperArrayExt::AddUnsigned(uint64_t AValue) {
    FJson->push_back(AValue);
    return *this;
}
TSuperArrayExt& TSuperArrayExt::SAdd(const QString& AValue) {
    FJson->push_back(Utf8(AValue));
    return *this;
}
TSuperArrayExt& TSuperArrayExt::UAdd(TDateTime AValue) {
    FJson->push_back(FromUnixDate(AValue));
    return *this;
}
TSuperArrayExt& TSuperArrayExt::OAdd(const TSuperObjectExt& AValue) {
    // The object is copied into the array.
    FJson->push_back(AValue.Json());
    return *this;
}
TSuperArrayExt& TSuperArrayExt::OAdd(const ISuperObjectExt& AValue) {
    // A null pointer adds nothing.
    if (AValue) OAdd(*AValue);
    return *this;
}

QString TSuperArrayExt::ToJson() const {
    // Written compactly, with the same escaping as objects.
    return WriteText(*FJson);
}
