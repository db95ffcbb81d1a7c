// JSON: a text parses as an object or an array or raises ESuperObjectError; every getter on every member gives a
// value of its kind without raising; the compact text parses back to itself; a record read from the text and
// written back reads back to the same record.
#include "fuzz/FuzzTargets.h"

#include "core/uJson.h"
#include "model/uPrgClasses.h"

#include <nlohmann/json.hpp>

namespace {

constexpr const char* T = "json";

bool InRange(TDateTime AValue) {
    return AValue >= MinDateTime && AValue <= MaxDateTime;
}

void ReadEveryMember(TSuperObjectExt& AObj) {
    QStringList names;
    for (auto it = AObj.Json().begin(); it != AObj.Json().end(); ++it) names << QString::fromStdString(it.key());
    names << QStringLiteral("absent");
    for (const QString& n : names) {
        (void)AObj.Defined(n);
        bool b = false;
        double f = 0;
        int32_t i32 = 0;
        uint32_t u32 = 0;
        int64_t i64 = 0;
        QString s;
        TDateTime d = 0;
        (void)AObj.BGet(n);
        (void)AObj.BGetIfDef(n, b);
        f = AObj.FGet(n);
        (void)AObj.FGetIfDef(n, f);
        (void)AObj.IGet(n);
        (void)AObj.IGetIfDef(n, i32);
        (void)AObj.IGetIfDef(n, u32);
        (void)AObj.IGetIfDef(n, i64);
        AObj.IGet(n, i32).IGet(n, u32).IGet(n, i64);
        s = AObj.SGet(n);
        (void)AObj.SGetIfDef(n, s);
        // The date getters stay inside the range a date-time can hold.
        d = AObj.DGet(n);
        FUZZ_CHECK(T, InRange(d));
        if (AObj.DGetIfDef(n, d)) FUZZ_CHECK(T, InRange(d));
        d = AObj.UGet(n);
        FUZZ_CHECK(T, InRange(d));
        if (AObj.UGetIfDef(n, d)) FUZZ_CHECK(T, InRange(d));
    }
}

void ReadEveryElement(const TSuperArrayExt& AArr) {
    const int n = AArr.Count();
    for (int i = -1; i <= n; ++i) {
        (void)AArr.BGet(i);
        (void)AArr.DGet(i);
        (void)AArr.FGet(i);
        (void)AArr.IGet(i);
        (void)AArr.SGet(i);
        (void)AArr.UGet(i);
        try {
            ISuperObjectExt o = AArr.OGet(i);
            FUZZ_CHECK(T, (o == nullptr) == (i < 0 || i >= n));
            if (o) ReadEveryMember(*o);
        } catch (const ESuperObjectError&) {
            FUZZ_CHECK(T, i >= 0 && i < n && !AArr.Json()[static_cast<size_t>(i)].is_object());
        }
    }
}

void CheckRecord(const QString& AText) {
    std::unique_ptr<TRec> rec;
    try {
        rec = std::make_unique<TRec>(AText);
    } catch (const ESuperObjectError&) {
        return;
    }
    const QString once = rec->ToJson(RecFieldsAll);
    TRec again(once);
    const QString twice = again.ToJson(RecFieldsAll);
    FUZZ_CHECK(T, once == twice);
    // Assign from another record copies what the text form holds.
    TRec copy;
    copy.Assign(*rec, true);
    FUZZ_CHECK(T, copy.ToJson(RecFieldsAll) == once);
}

} // namespace

int FuzzJson(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    try {
        TSuperObjectExt obj(text);
        ReadEveryMember(obj);
        const QString once = obj.ToJson();
        TSuperObjectExt back(once);
        FUZZ_CHECK(T, back.ToJson() == once);
        ReadEveryMember(back);
    } catch (const ESuperObjectError&) {
    }
    try {
        TSuperArrayExt arr(text);
        ReadEveryElement(arr);
        const QString once = arr.ToJson();
        TSuperArrayExt back(once);
        FUZZ_CHECK(T, back.ToJson() == once);
    } catch (const ESuperObjectError&) {
    }
    CheckRecord(text);
    return 0;
}
