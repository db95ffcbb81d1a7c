#pragma once
// JSON object and array wrappers: typed access by kind letter (B Boolean, D date-time as ISO-8601 text,
// F float, I integer, S string, U date-time as Unix seconds) over an order-keeping JSON value.
// Held through ISuperObjectExt / ISuperArrayExt, which keep them alive; Free does nothing.

#include "platform/DateTime.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// A JSON text that does not parse, or that is not of the expected kind (object or array).
class ESuperObjectError : public std::runtime_error {
public:
    explicit ESuperObjectError(const std::string& msg) : std::runtime_error(msg) {}
};

class TSuperObjectExt;
class TSuperArrayExt;
using ISuperObjectExt = std::shared_ptr<TSuperObjectExt>;
using ISuperArrayExt = std::shared_ptr<TSuperArrayExt>;

// A member of a parsed object, read in place during a visit (ForEach, ReadObjects); the same conversions as the
// getters of each kind.
class TJsonMember {
public:
    // The name as UTF-8.
    std::string_view Key() const { return FKey; }
    QString S() const;
    int64_t I() const;
    TDateTime U() const;

    // Made by the JSON layer, which holds the value for the visit's length; a string member may come as its UTF-8
    // text alone, without a value made for it.
    TJsonMember(std::string_view AKey, const nlohmann::ordered_json& AValue) : FKey(AKey), FValue(&AValue) {}
    TJsonMember(std::string_view AKey, std::string_view AText) : FKey(AKey), FText(AText) {}

private:
    std::string_view FKey;
    const nlohmann::ordered_json* FValue = nullptr;
    std::string_view FText;
};

// A visit of the members in place, without copying the object.
using TJsonVisitFn = void (*)(void* AContext, const TJsonMember& AMember);

// Receives a JSON array of objects as it is read, without the array being built (TSuperArrayExt::ReadObjects).
class TJsonObjectsVisitor {
public:
    virtual ~TJsonObjectsVisitor() = default;
    virtual void BeginObject(int AIndex) = 0;
    // A member of the current object; nested objects and arrays arrive whole.
    virtual void Member(const TJsonMember& AMember) = 0;
    virtual void EndObject(int AIndex) = 0;
    // An element that is not an object; its content is not reported.
    virtual void NotObject(int AIndex) = 0;
};

// Integer kinds accepted by the I setters; bool is its own kind.
template <typename T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool>;

class TSuperObjectExt {
public:
    // "{}" builds a new object; any other text is parsed and must be an object, else ESuperObjectError.
    explicit TSuperObjectExt(const QString& AJson = QStringLiteral("{}"));
    TSuperObjectExt(const TSuperObjectExt& other);
    TSuperObjectExt& operator=(const TSuperObjectExt& other);
    TSuperObjectExt(TSuperObjectExt&&) noexcept;
    TSuperObjectExt& operator=(TSuperObjectExt&&) noexcept;
    ~TSuperObjectExt();

    static ISuperObjectExt Create(const QString& AJson = QStringLiteral("{}"));

    bool Defined(const QString& AName) const;
    void Del(const QString& AName);

    // Add and Set create or replace the member; both give the object back for chaining.
    TSuperObjectExt& BAdd(const QString& AName, bool AValue) { return BSet(AName, AValue); }
    TSuperObjectExt& BGet(const QString& AName, bool& AValue);
    bool BGet(const QString& AName) const;
    bool BGetIfDef(const QString& AName, bool& AValue) const;
    TSuperObjectExt& BSet(const QString& AName, bool AValue);
    // A text literal would silently turn into true.
    TSuperObjectExt& BAdd(const QString&, const char*) = delete;
    TSuperObjectExt& BSet(const QString&, const char*) = delete;

    TSuperObjectExt& DAdd(const QString& AName, TDateTime AValue) { return DSet(AName, AValue); }
    TSuperObjectExt& DGet(const QString& AName, TDateTime& AValue);
    TDateTime DGet(const QString& AName) const;
    bool DGetIfDef(const QString& AName, TDateTime& AValue) const;
    TSuperObjectExt& DSet(const QString& AName, TDateTime AValue);

    TSuperObjectExt& FAdd(const QString& AName, double AValue) { return FSet(AName, AValue); }
    TSuperObjectExt& FGet(const QString& AName, double& AValue);
    double FGet(const QString& AName) const;
    bool FGetIfDef(const QString& AName, double& AValue) const;
    TSuperObjectExt& FSet(const QString& AName, double AValue);

    // Any integer type keeps its value (an unsigned 32-bit rights word stays positive).
    template <JsonInteger T> TSuperObjectExt& IAdd(const QString& AName, T AValue) { return ISet(AName, AValue); }
    template <JsonInteger T> TSuperObjectExt& ISet(const QString& AName, T AValue) {
        if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(uint64_t))
            return SetUnsigned(AName, static_cast<uint64_t>(AValue));
        else
            return SetSigned(AName, static_cast<int64_t>(AValue));
    }
    int64_t IGet(const QString& AName) const;
    // The 32-bit forms keep the low 32 bits.
    TSuperObjectExt& IGet(const QString& AName, int32_t& AValue);
    TSuperObjectExt& IGet(const QString& AName, int64_t& AValue);
    TSuperObjectExt& IGet(const QString& AName, uint32_t& AValue);
    bool IGetIfDef(const QString& AName, int32_t& AValue) const;
    bool IGetIfDef(const QString& AName, uint32_t& AValue) const;
    bool IGetIfDef(const QString& AName, int64_t& AValue) const;

    TSuperObjectExt& SAdd(const QString& AName, const QString& AValue) { return SSet(AName, AValue); }
    TSuperObjectExt& SGet(const QString& AName, QString& AValue);
    QString SGet(const QString& AName) const;
    bool SGetIfDef(const QString& AName, QString& AValue) const;
    TSuperObjectExt& SSet(const QString& AName, const QString& AValue);

    TSuperObjectExt& UAdd(const QString& AName, TDateTime AValue) { return USet(AName, AValue); }
    TSuperObjectExt& UGet(const QString& AName, TDateTime& AValue);
    // An absent member gives 0 seconds, that is 1970-01-01 00:00 (25569).
    TDateTime UGet(const QString& AName) const;
    bool UGetIfDef(const QString& AName, TDateTime& AValue) const;
    TSuperObjectExt& USet(const QString& AName, TDateTime AValue);

    // Members holding a whole object or array (written as nested JSON, not as text).
    TSuperObjectExt& OAdd(const QString& AName, const TSuperObjectExt& AValue);
    TSuperObjectExt& AAdd(const QString& AName, const TSuperArrayExt& AValue);

    // Lifetime is by reference; kept so that callers may release explicitly.
    void Free() {}
    // Compact text: no blanks, members in insertion order, non-ASCII as UTF-8, "/" unescaped.
    QString ToJson() const;
    QString ToJsonAndFree() const { return ToJson(); }
    QString ShowParser() const { return QStringLiteral("XSuperObject"); }

    // Each member in order, once.
    template <class F> void ForEach(F&& AVisit) const {
        VisitMembers(*FJson, &CallVisitor<std::remove_reference_t<F>>, &AVisit);
    }

    const nlohmann::ordered_json& Json() const { return *FJson; }

private:
    friend class TSuperArrayExt;
    template <class F> static void CallVisitor(void* AContext, const TJsonMember& AMember) {
        (*static_cast<F*>(AContext))(AMember);
    }
    static void VisitMembers(const nlohmann::ordered_json& AObject, TJsonVisitFn AVisit, void* AContext);
    struct FromValue {};
    TSuperObjectExt(FromValue, const nlohmann::ordered_json& AValue);

    const nlohmann::ordered_json* Find(const QString& AName) const;
    TSuperObjectExt& SetValue(const QString& AName, nlohmann::ordered_json&& AValue);
    TSuperObjectExt& SetSigned(const QString& AName, int64_t AValue);
    TSuperObjectExt& SetUnsigned(const QString& AName, uint64_t AValue);

    std::unique_ptr<nlohmann::ordered_json> FJson;
};

class TSuperArrayExt {
public:
    // "[]" builds a new array; any other text is parsed and must be an array, else ESuperObjectError.
    explicit TSuperArrayExt(const QString& AJson = QStringLiteral("[]"));
    TSuperArrayExt(const TSuperArrayExt& other);
    TSuperArrayExt& operator=(const TSuperArrayExt& other);
    TSuperArrayExt(TSuperArrayExt&&) noexcept;
    TSuperArrayExt& operator=(TSuperArrayExt&&) noexcept;
    ~TSuperArrayExt();

    static ISuperArrayExt Create(const QString& AJson = QStringLiteral("[]"));

    int Count() const;

    // Indexed access: outside 0..Count-1 a Get gives the empty value of its kind (0 for D and U)
    // and a Set does nothing.
    bool BGet(int AIndex) const;
    void BSet(int AIndex, bool AValue);
    TDateTime DGet(int AIndex) const;
    void DSet(int AIndex, TDateTime AValue);
    double FGet(int AIndex) const;
    void FSet(int AIndex, double AValue);
    int64_t IGet(int AIndex) const;
    void ISet(int AIndex, int64_t AValue);
    // A copy of the element: changes to it do not reach the array. Null outside the range;
    // ESuperObjectError when the element is not an object.
    ISuperObjectExt OGet(int AIndex) const;
    // Reads an array of objects into AVisitor without building it. A text that does not parse or nests too deeply
    // raises ESuperObjectError before any call to the visitor, so a caller may act on each object as it comes; one
    // that is not an array raises too. The visitor's own exceptions pass through.
    static void ReadObjects(const QString& AJson, TJsonObjectsVisitor& AVisitor);
    // The same straight from UTF-8 bytes (a reply as it came), without a UTF-16 copy.
    static void ReadObjects(std::string_view AUtf8, TJsonObjectsVisitor& AVisitor);
    QString SGet(int AIndex) const;
    void SSet(int AIndex, const QString& AValue);
    TDateTime UGet(int AIndex) const;
    void USet(int AIndex, TDateTime AValue);

    // Appending; each gives the array back for chaining.
    TSuperArrayExt& BAdd(bool AValue);
    TSuperArrayExt& DAdd(TDateTime AValue);
    TSuperArrayExt& FAdd(double AValue);
    template <JsonInteger T> TSuperArrayExt& IAdd(T AValue) {
        if constexpr (std::unsigned_integral<T> && sizeof(T) >= sizeof(uint64_t))
            return AddUnsigned(static_cast<uint64_t>(AValue));
        else
            return AddSigned(static_cast<int64_t>(AValue));
    }
    TSuperArrayExt& SAdd(const QString& AValue);
    TSuperArrayExt& UAdd(TDateTime AValue);
    TSuperArrayExt& OAdd(const TSuperObjectExt& AValue);
    // A null reference adds nothing.
    TSuperArrayExt& OAdd(const ISuperObjectExt& AValue);

    QString ToJson() const;
    void Free() {}

    const nlohmann::ordered_json& Json() const { return *FJson; }

private:
    const nlohmann::ordered_json* At(int AIndex) const;
    nlohmann::ordered_json* At(int AIndex);
    TSuperArrayExt& AddSigned(int64_t AValue);
    TSuperArrayExt& AddUnsigned(uint64_t AValue);

    std::unique_ptr<nlohmann::ordered_json> FJson;
};

// New objects from JSON text; a text that does not parse raises ESuperObjectError.
inline ISuperObjectExt SO(const QString& AJson = QStringLiteral("{}")) {
    return TSuperObjectExt::Create(AJson);
}
inline ISuperArrayExt SA(const QString& AJson = QStringLiteral("[]")) {
    return TSuperArrayExt::Create(AJson);
}
