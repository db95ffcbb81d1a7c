// Listing: the one-pass reader of a listing's bytes (TSuperArrayExt::ReadObjects, TRec::ReadList) against the JSON
// library's parse of the same bytes. Both accept or both refuse, with the reader's own rules: a text nesting
// deeper than 512 containers is refused, a text that is not an array is refused, and so is a NUL byte anywhere. A
// refused text reaches the visitor not at all and its error quotes nothing of it. On accept the members come in the
// same order with the same values, as every getter of a member sees them; a key given twice in one object is one member
// to the library, at the place of its first and with the value of its last, and the reader gives each in turn, so that
// the last wins. The records read in one pass equal those built from the library's array (OGet, then TRec's
// constructor), the creation time the clock gives a record without one aside.
#include "fuzz/FuzzTargets.h"

#include "core/uJson.h"
#include "model/uPrgClasses.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* T = "listing";
constexpr int kMaxDepth = 512;

using JValue = nlohmann::ordered_json;

struct TMember {
    std::string Key;
    QString S;
    int64_t I = 0;
    TDateTime U = 0;
    bool operator==(const TMember&) const = default;
};

TMember Seen(const TJsonMember& AMember) {
    return {std::string(AMember.Key()), AMember.S(), AMember.I(), AMember.U()};
}

// One element of the array: its members, or none for an element that is not an object.
struct TElement {
    bool Object = false;
    std::vector<TMember> Members;
    bool operator==(const TElement&) const = default;
};

class TLog : public TJsonObjectsVisitor {
public:
    std::vector<TElement> Elements;
    int Calls = 0;
    void BeginObject(int AIndex) override {
        ++Calls;
        FUZZ_CHECK(T, AIndex == static_cast<int>(Elements.size()) && !FOpen);
        Elements.push_back({true, {}});
        FOpen = true;
    }
    void Member(const TJsonMember& AMember) override {
        ++Calls;
        FUZZ_CHECK(T, FOpen);
        // A key seen before in this object: the library keeps its first place and takes the last value.
        TMember m = Seen(AMember);
        for (TMember& earlier : Elements.back().Members)
            if (earlier.Key == m.Key) {
                earlier = std::move(m);
                return;
            }
        Elements.back().Members.push_back(std::move(m));
    }
    void EndObject(int AIndex) override {
        ++Calls;
        FUZZ_CHECK(T, FOpen && AIndex + 1 == static_cast<int>(Elements.size()));
        FOpen = false;
    }
    void NotObject(int AIndex) override {
        ++Calls;
        FUZZ_CHECK(T, AIndex == static_cast<int>(Elements.size()) && !FOpen);
        Elements.push_back({false, {}});
    }

private:
    bool FOpen = false;
};

// More than ALevels containers nest in AValue; the recursion goes no deeper than ALevels.
bool Deeper(const JValue& AValue, int ALevels) {
    if (!AValue.is_structured()) return false;
    if (ALevels == 0) return true;
    for (const JValue& v : AValue)
        if (Deeper(v, ALevels - 1)) return true;
    return false;
}

// The refusals the reader may give: none quotes the text.
bool KnownError(const std::string& AWhat, size_t ASize) {
    if (AWhat == "JSON text nested too deeply" || AWhat == "JSON text is not an array") return true;
    const std::string_view prefix = "JSON parse error at byte ";
    if (AWhat.rfind(prefix, 0) != 0 || AWhat.size() == prefix.size()) return false;
    size_t at = 0;
    for (size_t i = prefix.size(); i < AWhat.size(); ++i) {
        if (AWhat[i] < '0' || AWhat[i] > '9') return false;
        at = at * 10 + static_cast<size_t>(AWhat[i] - '0');
        if (at > ASize) return false;
    }
    return true;
}

bool SameRecord(const TRec& ARead, const TRec& ABuilt, TDateTime AFrom, TDateTime ATo) {
    static constexpr QString TRec::*texts[] = {
        &TRec::Name,      &TRec::Login,    &TRec::Domain,    &TRec::Password, &TRec::Url,       &TRec::Ssh,
        &TRec::SshParams, &TRec::SshLogin, &TRec::SshPass,   &TRec::Prg,      &TRec::PrgParams, &TRec::PrgLogin,
        &TRec::PrgPass,   &TRec::Fld,      &TRec::FldParams, &TRec::FldLogin, &TRec::FldPass,   &TRec::Addit,
        &TRec::Custom1,   &TRec::Custom2,  &TRec::Custom3,   &TRec::Comment,  &TRec::Creator,   &TRec::Editor,
        &TRec::Att,       &TRec::S};
    static constexpr uint32_t TRec::*numbers[] = {&TRec::Icon, &TRec::F,    &TRec::Id, &TRec::Parent, &TRec::Child,
                                                  &TRec::Prev, &TRec::Next, &TRec::F2, &TRec::Sec};
    for (const auto f : texts)
        if (ARead.*f != ABuilt.*f) return false;
    for (const auto f : numbers)
        if (ARead.*f != ABuilt.*f) return false;
    if (ARead.Created == ABuilt.Created) return ARead.Edited == ABuilt.Edited && ARead.Expires == ABuilt.Expires;
    // Without a creation time each side took the clock's, at its own moment; the dates left empty took that.
    const auto clock = [&](TDateTime d) { return d >= AFrom && d <= ATo; };
    if (!clock(ARead.Created) || !clock(ABuilt.Created)) return false;
    const auto same = [&](TDateTime a, TDateTime b) { return a == b || (a == ARead.Created && b == ABuilt.Created); };
    return same(ARead.Edited, ABuilt.Edited) && same(ARead.Expires, ABuilt.Expires);
}

void CheckRecords(std::string_view ABytes, const JValue& AValue) {
    const TDateTime from = Now();
    std::vector<std::unique_ptr<TRec>> read;
    const bool complete = TRec::ReadList(ABytes, [&read](TRecRef&& ARec) { read.push_back(ARec.Take()); });
    const TSuperArrayExt built(QString::fromStdString(AValue.dump()));
    std::vector<std::unique_ptr<TRec>> expected;
    bool allObjects = true;
    for (int i = 0; i < built.Count(); ++i) {
        if (!built.Json()[static_cast<size_t>(i)].is_object()) {
            allObjects = false;
            break;
        }
        expected.push_back(std::make_unique<TRec>(built.OGet(i)));
    }
    const TDateTime to = Now();
    FUZZ_CHECK(T, complete == allObjects);
    FUZZ_CHECK(T, read.size() == expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        FUZZ_CHECK(T, SameRecord(*read[i], *expected[i], from, to));
}

} // namespace

int FuzzListing(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    const std::string_view bytes(reinterpret_cast<const char*>(AData), ASize);
    const JValue value = JValue::parse(bytes.begin(), bytes.end(), nullptr, false);
    const bool parsed = !value.is_discarded();
    // The library ends its input at a NUL byte outside a string ("[]\0x" parses); the reader takes every byte and
    // refuses a NUL anywhere.
    const bool nul = bytes.find('\0') != std::string_view::npos;

    TLog log;
    bool accepted = true;
    try {
        TSuperArrayExt::ReadObjects(bytes, log);
    } catch (const ESuperObjectError& e) {
        accepted = false;
        FUZZ_CHECK(T, log.Calls == 0);
        FUZZ_CHECK(T, KnownError(e.what(), ASize));
        if (parsed && value.is_array() && !nul)
            FUZZ_CHECK(T, std::strcmp(e.what(), "JSON text nested too deeply") == 0);
    }
    if (nul) {
        FUZZ_CHECK(T, !accepted);
        return 0;
    }
    if (!parsed || !value.is_array()) {
        FUZZ_CHECK(T, !accepted);
        return 0;
    }
    FUZZ_CHECK(T, accepted == !Deeper(value, kMaxDepth));
    if (!accepted) return 0;

    std::vector<TElement> expected;
    for (const JValue& element : value) {
        TElement e{element.is_object(), {}};
        if (e.Object)
            for (auto it = element.begin(); it != element.end(); ++it)
                e.Members.push_back(Seen(TJsonMember(it.key(), it.value())));
        expected.push_back(std::move(e));
    }
    FUZZ_CHECK(T, log.Elements == expected);
    CheckRecords(bytes, value);
    return 0;
}
