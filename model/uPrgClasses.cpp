/*
 * Maps records, access entries, search scopes and group answers to and from their JSON and text
 * forms, and keeps a cache of group-membership answers that a pool thread refreshes. A JSON
 * member's key becomes a TRF value through FieldOfKey, and StrField, IntField or DateField then
 * gives the member of TRec that holds it; ToX walks the same TRF values back to keys through
 * kRecKeys. TRecRef shares one TRec between holders and copies it on the first Edit while it is
 * shared. TCache answers InGroup from a map guarded by FCCS, takes queued questions through FQueue
 * guarded by FQCS, and its task refreshes or evicts entries between waits until the destructor
 * cancels it.
 */
#include "model/uPrgClasses.h"

#include "core/uLogs.h"
#include "core/uTypes.h"
#include "platform/Ticks.h"

#include <QThreadPool>

#include <array>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string_view>

namespace {

// One right: its flag bit, its letter in the text form, and the weight ToVal adds up to rank
// grants.
struct TRight {
    TSecFlags Bit;
    char Letter;
    uint32_t Weight; // 0: not a right (the group mark)
};

// In the order of the letter form; the weights read as nine decimal digits in the same order.
constexpr std::array<TRight, 10> kRights{{
    {0x1, 'G', 0},
    {0x100, 'P', 100000000},
    {0x40, 'O', 10000000},
    {0x100000, 'S', 1000000},
    {0x80, 'C', 100000},
    {0x400, 'D', 10000},
    {0x20, 'W', 1000},
    {0x800, 'p', 100},
    {0x10, 'R', 10},
    {0x200, 'N', 1},
}};

// Key of each TRF value at its position, read by TRFHelper::ToStr; FieldOfKey maps the same keys
// back to the values.
constexpr std::array<std::string_view, TRFCount> kRecKeys{
    "Na", "Lo", "Do", "Pa", "Ur", "Ss", "S0", "SL", "SP", "Pr", "P0", "PL", "PP",
    "Fd", "F0", "FL", "FP", "A",  "C1", "C2", "C3", "Cm", "Ic", "R",  "Co", "D",
    "Eo", "X",  "F",  "I",  "O",  "C",  "P",  "N",  "F2", "Fs", "S",  "Sc", "Ph",
};

// Name of each TSearchScope value at its position; TSearchScopeHelper::Assign turns a found
// position back into the value.
constexpr std::array<const char*, 14> kScopeNames{
    "Anywhere", "Name",    "Login",  "Password", "Url",       "Comment",  "Star",
    "Security", "Created", "Edited", "Expires",  "WithFiles", "WeakPass", "Erased",
};

// The TRF value of a member's key; Path (also for "Ph") when the key names no field.
TRF FieldOfKey(std::string_view AKey) {
    // One-letter keys; an unknown letter falls through to Path, which AssignMember ignores.
    if (AKey.size() == 1) {
        switch (AKey[0]) {
        case 'A':
            return TRF::Addit;
        case 'R':
            return TRF::Created;
        case 'D':
            return TRF::Edited;
        case 'X':
            return TRF::Expires;
        case 'F':
            return TRF::F;
        case 'I':
            return TRF::Id;
        case 'O':
            return TRF::Parent;
        case 'C':
            return TRF::Child;
        case 'P':
            return TRF::Prev;
        case 'N':
            return TRF::Next;
        case 'S':
            return TRF::S;
        default:
            return TRF::Path;
        }
    }
    // Keys longer than two characters name no field.
    if (AKey.size() != 2) return TRF::Path;
    // Both characters go into one switch value, the first in the high byte, so "Fd" and "dF" are
    // different cases.
    switch (AKey[0] << 8 | AKey[1]) {
    case 'N' << 8 | 'a':
        return TRF::Name;
    case 'L' << 8 | 'o':
        return TRF::Login;
    case 'D' << 8 | 'o':
        return TRF::Domain;
    case 'P' << 8 | 'a':
        return TRF::Pass;
    case 'U' << 8 | 'r':
        return TRF::Url;
    case 'S' << 8 | 's':
        return TRF::Ssh;
    case 'S' << 8 | '0':
        return TRF::SshParams;
    case 'S' << 8 | 'L':
        return TRF::SshLogin;
    case 'S' << 8 | 'P':
        return TRF::SshPass;
    case 'P' << 8 | 'r':
        return TRF::Prg;
    case 'P' << 8 | '0':
        return TRF::PrgParams;
    case 'P' << 8 | 'L':
        return TRF::PrgLogin;
    case 'P' << 8 | 'P':
        return TRF::PrgPass;
    case 'F' << 8 | 'd':
        return TRF::Fld;
    case 'F' << 8 | '0':
        return TRF::FldParams;
    case 'F' << 8 | 'L':
        return TRF::FldLogin;
    case 'F' << 8 | 'P':
        return TRF::FldPass;
    case 'C' << 8 | '1':
        return TRF::Custom1;
    case 'C' << 8 | '2':
        return TRF::Custom2;
    case 'C' << 8 | '3':
        return TRF::Custom3;
    case 'C' << 8 | 'm':
        return TRF::Comment;
    case 'I' << 8 | 'c':
        return TRF::Icon;
    case 'C' << 8 | 'o':
        return TRF::Creator;
    case 'E' << 8 | 'o':
        return TRF::Editor;
    case 'F' << 8 | '2':
        return TRF::F2;
    case 'F' << 8 | 's':
        return TRF::Files;
    case 'S' << 8 | 'c':
        return TRF::Sec;
    default:
        return TRF::Path;
    }
}

// Equal texts, ASCII letters matched in either case and every other character exactly.
bool SameTextAscii(const QString& a, const QString& b) {
    // Texts of different lengths can never match, so the loop only compares same-sized texts.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        // Only A to Z are folded, by adding 32 to their codes; any other letter must match
        // exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Rights and entries

QString TSecFlagsHelper::ToStr(TSecFlags AFlags) {
    // Letters come out in kRights order whatever the bit order, e.g. flags 0x1 | 0x20 give "GW".
    QString result;
    for (const TRight& r : kRights)
        if (AFlags & r.Bit) result += QLatin1Char(r.Letter);
    return result;
}

// Sums the weights of the set rights, e.g. P and R give 100000010; G weighs 0, so it changes
// nothing. With AIncUser a non-group entry gains 1, so a user with W (1001) ranks above a group
// with W (1000).
uint32_t TSecFlagsHelper::ToVal(TSecFlags AFlags, bool AIncUser) {
    uint32_t result = 0;
    for (const TRight& r : kRights)
        if (AFlags & r.Bit) result += r.Weight;
    if (AIncUser && !IsGroup(AFlags)) ++result;
    return result;
}

// A null object leaves the entry as it was; the keys are the same "S" and "F" that ToX writes.
void TSec::Assign(const ISuperObjectExt& AX) {
    if (!AX) return;
    AX->SGetIfDef(QStringLiteral("S"), Sid);
    AX->IGetIfDef(QStringLiteral("F"), F);
}

void TSec::Assign(const TSec& ASec) {
    Sid = ASec.Sid;
    F = ASec.F;
}

ISuperObjectExt TSec::ToX() const {
    ISuperObjectExt x = SO();
    x->SAdd(QStringLiteral("S"), Sid).IAdd(QStringLiteral("F"), F);
    return x;
}

QString TSec::ToJson() const {
    return ToX()->ToJson();
}

// ---------------------------------------------------------------------------------------------------------------------
// Access lists

int TSecListHelper::IndexOf(const TFastList<TSec>& AList, const QString& ASid) {
    for (int i = 0; i < AList.Count(); ++i) {
        const TSec* sec = AList.Items[i];
        if (sec && sec->Sid == ASid) return i;
    }
    return -1;
}

TSec* TSecListHelper::Search(const TFastList<TSec>& AList, const QString& ASid) {
    const int i = IndexOf(AList, ASid);
    return i < 0 ? nullptr : AList.Items[i];
}

// True when ASid was already listed (and merged into it), false when a new entry was appended.
// E.g. an entry with W (1000) given R (10) keeps W, since the comparison leaves out the user
// bonus.
bool TSecListHelper::SetItem(TFastList<TSec>& AList, const QString& ASid, TSecFlags AF) {
    if (TSec* sec = Search(AList, ASid)) {
        // An equal or weaker grant keeps the rights already there.
        if (TSecFlagsHelper::ToVal(AF, false) > TSecFlagsHelper::ToVal(sec->F, false)) sec->F = AF;
        return true;
    }
    AList.Add(new TSec(ASid, AF));
    return false;
}

void TSecListHelper::Sort(TFastList<TSec>& AList) {
    // Ranks by ToVal with the user bonus; a null item weighs -1 and so goes after every real
    // entry.
    auto weight = [](const TSec* s) { return s ? static_cast<int64_t>(TSecFlagsHelper::ToVal(s->F, true)) : -1; };
    // Descending order; the stable sort keeps the list order among entries of equal weight.
    std::stable_sort(AList.Items.begin(), AList.Items.begin() + AList.Count(),
                     [&](const TSec* a, const TSec* b) { return weight(a) > weight(b); });
}

// Null items are left out of the array.
QString TSecListHelper::ToJson(const TFastList<TSec>& AList) {
    ISuperArrayExt a = SA();
    for (int i = 0; i < AList.Count(); ++i)
        if (const TSec* sec = AList.Items[i]) a->OAdd(sec->ToX());
    return a->ToJson();
}

bool TSecListHelper::FromJson(TFastList<TSec>& AList, const QString& AJson) {
    // Read everything first: a text that fails leaves the list as it was.
    ISuperArrayExt a = SA(AJson.isEmpty() ? QStringLiteral("[]") : AJson);
    std::vector<TSec> entries;
    entries.reserve(static_cast<size_t>(a->Count()));
    for (int i = 0; i < a->Count(); ++i) {
        ISuperObjectExt x = a->OGet(i);
        TSec sec;
        x->IGet(QStringLiteral("F"), sec.F);
        x->SGet(QStringLiteral("S"), sec.Sid);
        entries.push_back(std::move(sec));
    }

    // The list is emptied only after every item was read, so duplicates are resolved against the
    // new entries alone.
    AList.Clear();
    AList.BeginUpdate();
    bool merged = false;
    for (const TSec& sec : entries)
        if (SetItem(AList, sec.Sid, sec.F)) merged = true;
    AList.EndUpdate();
    return merged;
}

// ---------------------------------------------------------------------------------------------------------------------
// Record ids and field keys

QString TRecIdHelper::ToAtt(TRecId AId, const QString& AName) {
    // E.g. an id whose text is "12" and name "a" give "/12_a.att"; NameFromAtt gets "a" back.
    return QLatin1Char('/') + ToStr(AId) + QLatin1Char('_') + AName + QStringLiteral(".att");
}

QString TRecIdHelper::ToFileOld(TRecId AId, int AIndex) {
    return QLatin1Char('/') + ToStr(AId) + QLatin1Char('_') + QString::number(AIndex) + QStringLiteral(".dat");
}

QString TRecIdHelper::ToHist(TRecId AId) {
    return QLatin1Char('/') + ToStr(AId) + QStringLiteral("_H.dat");
}

QString TRecIdHelper::ToRecPath(TRecId AId) {
    return QLatin1Char('/') + ToStr(AId) + QStringLiteral(".rec");
}

QString TRecIdHelper::ToSecPath(TRecId AId) {
    return QLatin1Char('/') + ToStr(AId) + QStringLiteral(".sec");
}

QString TRecIdHelper::ToAccPath(TRecId AId) {
    return QStringLiteral("/Users/") + ToStr(AId) + QStringLiteral(".acc");
}

// Cuts at the first "_", so a name holding "_" survives: "/12_a_b.att" gives "a_b". The last four
// characters are dropped whatever they are.
QString TRecIdHelper::NameFromAtt(const QString& APath) {
    // No "_" takes the whole text; a name shorter than the extension gives the empty text.
    const QString name = APath.mid(APath.indexOf(QLatin1Char('_')) + 1);
    return name.left(std::max<qsizetype>(0, name.size() - 4));
}

// A value past the table gives the empty text.
QString TRFHelper::ToStr(TRF AValue) {
    const auto i = static_cast<size_t>(AValue);
    return i < kRecKeys.size() ? QString(QLatin1String(kRecKeys[i].data(), static_cast<qsizetype>(kRecKeys[i].size())))
                               : QString();
}

// ---------------------------------------------------------------------------------------------------------------------
// TRec

TRec::TRec() {
    AfterConstruction();
}

TRec::TRec(TRecFlags AFlags, const QString& AName) : Name(AName), F(AFlags) {
    AfterConstruction();
}

// Fields come from the JSON first, so AfterConstruction sees a Created the JSON gave.
TRec::TRec(const ISuperObjectExt& AX) {
    Assign(AX);
    AfterConstruction();
}

TRec::TRec(const QString& AJson) {
    Assign(AJson);
    AfterConstruction();
}

void TRec::AfterConstruction() {
    // Now is read only when no Created time was set.
    ApplyDefaults(Created == 0 ? Now() : Created);
}

// Created is filled first because Edited and Expires copy it: a record with only Created set gets
// Edited = Expires = Created.
void TRec::ApplyDefaults(TDateTime ANow) {
    if (Created == 0) Created = ANow;
    if (Edited == 0) Edited = Created;
    if (Expires == 0) Expires = Created;
}

// Pointer to the string member behind a field, null for fields that are not strings; Files is kept
// in Att.
QString* TRec::StrField(TRF AField) {
    switch (AField) {
    case TRF::Name:
        return &Name;
    case TRF::Login:
        return &Login;
    case TRF::Domain:
        return &Domain;
    case TRF::Pass:
        return &Password;
    case TRF::Url:
        return &Url;
    case TRF::Ssh:
        return &Ssh;
    case TRF::SshParams:
        return &SshParams;
    case TRF::SshLogin:
        return &SshLogin;
    case TRF::SshPass:
        return &SshPass;
    case TRF::Prg:
        return &Prg;
    case TRF::PrgParams:
        return &PrgParams;
    case TRF::PrgLogin:
        return &PrgLogin;
    case TRF::PrgPass:
        return &PrgPass;
    case TRF::Fld:
        return &Fld;
    case TRF::FldParams:
        return &FldParams;
    case TRF::FldLogin:
        return &FldLogin;
    case TRF::FldPass:
        return &FldPass;
    case TRF::Addit:
        return &Addit;
    case TRF::Custom1:
        return &Custom1;
    case TRF::Custom2:
        return &Custom2;
    case TRF::Custom3:
        return &Custom3;
    case TRF::Comment:
        return &Comment;
    case TRF::Creator:
        return &Creator;
    case TRF::Editor:
        return &Editor;
    case TRF::Files:
        return &Att;
    case TRF::S:
        return &S;
    default:
        return nullptr;
    }
}

uint32_t* TRec::IntField(TRF AField) {
    switch (AField) {
    case TRF::Icon:
        return &Icon;
    case TRF::F:
        return &F;
    case TRF::Id:
        return &Id;
    case TRF::Parent:
        return &Parent;
    case TRF::Child:
        return &Child;
    case TRF::Prev:
        return &Prev;
    case TRF::Next:
        return &Next;
    case TRF::F2:
        return &F2;
    case TRF::Sec:
        return &Sec;
    default:
        return nullptr;
    }
}

TDateTime* TRec::DateField(TRF AField) {
    switch (AField) {
    case TRF::Created:
        return &Created;
    case TRF::Edited:
        return &Edited;
    case TRF::Expires:
        return &Expires;
    default:
        return nullptr;
    }
}

// Fields the object does not name keep their values; false only for a null object.
bool TRec::Assign(const ISuperObjectExt& AX) {
    if (!AX) return false;
    AX->ForEach([this](const TJsonMember& m) { AssignMember(m); });
    return true;
}

void TRec::AssignMember(const TJsonMember& AMember) {
    const TRF f = FieldOfKey(AMember.Key());
    if (f == TRF::Path) return;
    // The field's kind, not the JSON value's type, decides whether the member is read as text,
    // integer or date.
    if (QString* s = StrField(f))
        *s = AMember.S();
    else if (uint32_t* n = IntField(f))
        *n = static_cast<uint32_t>(AMember.I());
    else if (TDateTime* d = DateField(f))
        *d = AMember.U();
}

bool TRec::Assign(const QString& AJson) {
    return Assign(SO(AJson));
}

// Copies every field before Path through the three pointer getters; a field with none of them is
// skipped.
bool TRec::Assign(const TRec& ARec, bool AWithSecList) {
    if (&ARec == this) return true;
    for (int i = 0; i < static_cast<int>(TRF::Path); ++i) {
        const TRF f = static_cast<TRF>(i);
        if (QString* s = StrField(f))
            *s = *ARec.StrField(f);
        else if (uint32_t* n = IntField(f))
            *n = *ARec.IntField(f);
        else if (TDateTime* d = DateField(f))
            *d = *ARec.DateField(f);
    }
    // SecList receives ARec's first Count() pointers through its own Assign.
    if (AWithSecList)
        SecList.Assign(
            std::vector<TSec*>(ARec.SecList.Items.begin(), ARec.SecList.Items.begin() + ARec.SecList.Count()));
    return true;
}

// Strings are swapped, so ARec ends with this record's old texts; numbers and dates are copied and
// SecList is left alone.
void TRec::MoveFrom(TRec& ARec) {
    if (&ARec == this) return;
    for (int i = 0; i < static_cast<int>(TRF::Path); ++i) {
        const TRF f = static_cast<TRF>(i);
        if (QString* s = StrField(f))
            s->swap(*ARec.StrField(f));
        else if (uint32_t* n = IntField(f))
            *n = *ARec.IntField(f);
        else if (TDateTime* d = DateField(f))
            *d = *ARec.DateField(f);
    }
}

// Zero dates stay zero in the copy, and SecList is not copied.
std::unique_ptr<TRec> TRec::Clone() const {
    std::unique_ptr<TRec> rec(new TRec(NoDefaults{}));
    rec->Assign(*this, false);
    return rec;
}

TRec::TList TRec::ListFromJson(const QString& AJson) {
    TList list;
    // The UTF-8 text is kept alive for the whole read, since ReadList takes only a view of it.
    const std::string text = AJson.toStdString();
    // Complete is false when an array item was not an object.
    list.Complete = ReadList(text, [&list](TRecRef&& ARec) { list.Recs.push_back(ARec.Take()); });
    return list;
}

// Builds one record per JSON object and hands each to AEach as it is finished; the result is false
// once any item was not an object.
bool TRec::ReadList(std::string_view AUtf8, const std::function<void(TRecRef&&)>& AEach) {
    class TReader : public TJsonObjectsVisitor {
    public:
        explicit TReader(const std::function<void(TRecRef&&)>& AEach) : FEach(AEach) {}
        bool Complete = true;
        void BeginObject(int) override {
            // After a non-object item, later objects are skipped, since FRaw stays null for them.
            if (!Complete) return;
            FRec = TRecRef::Blank();
            // The blank reference is not shared, so Edit gives its record without a copy.
            FRaw = &FRec.Edit();
        }
        void Member(const TJsonMember& AMember) override {
            if (FRaw) FRaw->AssignMember(AMember);
        }
        void EndObject(int) override {
            if (!FRaw) return;
            // Now is read at most once per list, at the first record lacking Created, so every
            // such record in the list gets the same time.
            if (FRaw->Created == 0 && FNow == 0) FNow = Now();
            FRaw->ApplyDefaults(FNow);
            FRaw = nullptr;
            FEach(std::move(FRec));
            // Cleared so that FRec holds nothing between objects.
            FRec.reset();
        }
        void NotObject(int) override { Complete = false; }

    private:
        const std::function<void(TRecRef&&)>& FEach;
        TRecRef FRec;
        TRec* FRaw = nullptr; // FRec's record while it is read
        TDateTime FNow = 0;
    };
    TReader reader(AEach);
    TSuperArrayExt::ReadObjects(AUtf8, reader);
    return reader.Complete;
}

// A record without defaults that this reference alone holds after Hold.
TRecRef TRecRef::Blank() {
    TRecRef ref;
    ref.FRec = new TRec(TRec::NoDefaults{});
    ref.Hold();
    return ref;
}

// Edit first gives this reference its own record if it was shared; the count is then zeroed and
// the unique_ptr owns it, leaving the reference empty. Null when empty.
std::unique_ptr<TRec> TRecRef::Take() {
    if (!FRec) return nullptr;
    Edit();
    TRec* own = std::exchange(FRec, nullptr);
    own->FRefs.store(0, std::memory_order_relaxed);
    return std::unique_ptr<TRec>(own);
}

// Copy-on-write: a shared record is copied, with its SecList, into a fresh blank one that replaces
// this reference, and the other holders keep the old record.
TRec& TRecRef::Edit() {
    if (Shared()) {
        TRecRef own = Blank();
        own.FRec->Assign(*FRec, true);
        *this = std::move(own);
    }
    return *FRec;
}

// Writes each field in ARecFields. Name, Login and Pass are written even when empty; Files only
// when not empty and not "[]"; Icon and F only when not zero; Expires only with the F bit 0x20
// that IsExpired also tests; other strings only when not empty, other numbers and dates always.
ISuperObjectExt TRec::ToX(TRecFields ARecFields, const QString& APath) const {
    ISuperObjectExt x = SO();
    for (int i = 0; i < TRFCount; ++i) {
        const TRF f = static_cast<TRF>(i);
        if (!ARecFields.Contains(f)) continue;
        const QString key = TRFHelper::ToStr(f);
        switch (f) {
        case TRF::Name:
        case TRF::Login:
        case TRF::Pass:
            x->SAdd(key, *StrField(f));
            break;
        case TRF::Files:
            if (!Att.isEmpty() && Att != QLatin1String("[]")) x->SAdd(key, Att);
            break;
        case TRF::Icon:
        case TRF::F:
            if (*IntField(f) != 0) x->IAdd(key, *IntField(f));
            break;
        case TRF::Expires:
            if (F & 0x20u) x->UAdd(key, Expires);
            break;
        case TRF::Path:
            if (!APath.isEmpty()) x->SAdd(key, APath);
            break;
        default:
            if (const QString* s = StrField(f)) {
                if (!s->isEmpty()) x->SAdd(key, *s);
            } else if (const uint32_t* n = IntField(f)) {
                x->IAdd(key, *n);
            } else if (const TDateTime* d = DateField(f)) {
                x->UAdd(key, *d);
            }
            break;
        }
    }
    return x;
}

QString TRec::ToJson(TRecFields ARecFields, const QString& APath) const {
    return ToX(ARecFields, APath)->ToJson();
}

// A record without the F bit 0x20 never expires, whatever Expires holds.
bool TRec::IsExpired() const {
    return (F & 0x20u) != 0 && Now() > Expires;
}

// TRec() has already filled the dates before the account fields are set.
TAcc::TAcc(const QString& ALogin, const QString& ADomain, const QString& APassword) : TRec() {
    Login = ALogin;
    Domain = ADomain;
    Password = APassword;
}

// ---------------------------------------------------------------------------------------------------------------------
// Selection and search scope

void TRecSelected::SetRec(const TRec& ARec) {
    if (!Rec) Rec = std::make_unique<TRec>();
    Rec->Assign(ARec, false);
}

// A null record clears the selection.
void TRecSelected::SetRec(const TRec* ARec) {
    if (ARec)
        SetRec(*ARec);
    else
        Clear();
}

QString TSearchScopeHelper::ToStr(TSearchScope AValue) {
    const auto i = static_cast<size_t>(AValue);
    return i < kScopeNames.size() ? QString::fromLatin1(kScopeNames[i]) : QString();
}

// Matches in either ASCII case, e.g. "weakpass" gives WeakPass; an unknown text sets Anywhere and
// returns false.
bool TSearchScopeHelper::Assign(TSearchScope& AScope, const QString& AValue) {
    for (size_t i = 0; i < kScopeNames.size(); ++i)
        if (SameTextAscii(AValue, QString::fromLatin1(kScopeNames[i]))) {
            AScope = static_cast<TSearchScope>(i);
            return true;
        }
    AScope = TSearchScope::Anywhere;
    return false;
}

// ---------------------------------------------------------------------------------------------------------------------
// TGrpRec, TCache

TGrpRec::TGrpRec(const QString& AUser, const QString& ADomain, const QString& AGroup, bool AInGroup,
                 uint64_t ATimestamp)
    : User(AUser), Domain(ADomain), Group(AGroup), InGroup(AInGroup), Timestamp(ATimestamp) {}

// E.g. "bob", "D" and "S-1" give "bob:D:S-1"; both the map and the log messages use it.
QString TGrpRec::Key(const QString& AUser, const QString& ADomain, const QString& AGroup) {
    return AUser + QLatin1Char(':') + ADomain + QLatin1Char(':') + AGroup;
}

QString TGrpRec::ToLogText(const TSidToNameFunc& ASidToNameFunc) const {
    // With a lookup function the group shows as its name followed by the sid in parentheses.
    const QString group = ASidToNameFunc ? ASidToNameFunc(Group) + QStringLiteral(" (") + Group + QLatin1Char(')')
                                         : Group;
    return QStringLiteral("User: ") + Domain + QLatin1Char('\\') + User + QStringLiteral("; Group: ") + group +
           QStringLiteral("; InGroup=") + BoolStr[InGroup ? 1 : 0] + QStringLiteral("; AccessCount=") +
           QString::number(AccessCount);
}

void TGrpRec::ToLog(const TSidToNameFunc& ASidToNameFunc) const {
    AddLog(ToLogText(ASidToNameFunc), {lgInfo});
}

// Throws without a check function; a missing tick source falls back to GetTickCount64, and a
// negative cycle wait becomes 0.
TCache::TCache(int32_t AMaxSize, int32_t ATime, TGrpCheckProc AGrpCheckProc, TCacheOptions AOptions)
    : FMaxSize(AMaxSize), FTime(ATime), FGrpCheckProc(std::move(AGrpCheckProc)), FTicks(std::move(AOptions.Ticks)),
      FCycleWaitMs(std::max(0, AOptions.CycleWaitMs)), FUpdateTask(std::make_shared<TTaskState>()) {
    if (!FGrpCheckProc) throw std::invalid_argument("TCache: no membership check");
    if (!FTicks) FTicks = [] { return GetTickCount64(); };
    // Room for half the maximum size is reserved up front; a negative maximum reserves nothing.
    FCache.reserve(static_cast<size_t>(std::max(0, AMaxSize / 2)));
    if (!AOptions.StartTask) return;
    // The task holds the state, not the cache: started after the cache is gone, it sees the cancel and leaves.
    std::shared_ptr<TTaskState> state = FUpdateTask;
    QThreadPool::globalInstance()->start([this, state] { TaskRun(state); });
}

// Cancels the task and waits until it either never started or finished its last cycle, so no cycle
// runs on a freed cache.
TCache::~TCache() {
    TTaskState& state = *FUpdateTask;
    std::unique_lock lock(state.Lock);
    state.Cancelled = true;
    state.Wake.notify_all();
    // A task that has not started will not touch the cache; one that has, ends its cycle first.
    state.Wake.wait(lock, [&state] { return !state.Started || state.Done; });
}

// Marks Started under the lock unless already cancelled; then it refreshes and waits FCycleWaitMs,
// or less if cancelled.
void TCache::TaskRun(const std::shared_ptr<TTaskState>& AState) {
    {
        std::lock_guard lock(AState->Lock);
        if (AState->Cancelled) return;
        AState->Started = true;
    }
    for (;;) {
        // Nothing may leave a pool thread; a cycle that fails is tried again after the wait.
        try {
            RefreshCycle();
        } catch (const std::exception& e) {
            AddLog(QStringLiteral("TCache: ") + QString::fromUtf8(e.what()), {lgError});
        } catch (...) {
            AddLog(QStringLiteral("TCache: unknown error"), {lgError});
        }
        std::unique_lock lock(AState->Lock);
        if (AState->Wake.wait_for(lock, std::chrono::milliseconds(FCycleWaitMs),
                                  [&AState] { return AState->Cancelled; }))
            break;
    }
    std::lock_guard lock(AState->Lock);
    AState->Done = true;
    // Notified under the lock: once the destructor sees Done it may free the cache, but not this state.
    AState->Wake.notify_all();
}

// Only queues the question with InGroup false; a later RefreshCycle asks the check and stores the
// answer.
void TCache::Add(const QString& AUser, const QString& ADomain, const QString& AGroup) {
    TGrpRec rec(AUser, ADomain, AGroup, false, Now());
    std::lock_guard lock(FQCS);
    FQueue.push_back(std::move(rec));
}

// Stores the given answer at once, replacing any entry with the same key.
void TCache::Add(const QString& AUser, const QString& ADomain, const QString& AGroup, bool AInGroup) {
    TGrpRec rec(AUser, ADomain, AGroup, AInGroup, Now());
    QString key = rec.Key();
    std::lock_guard lock(FCCS);
    FCache.insert_or_assign(std::move(key), std::move(rec));
}

// A hit counts the access, capped at INT32_MAX. A miss calls the check outside the lock, so two
// threads may check the same key, the later store winning; an exception from the check reaches the
// caller and nothing is stored.
bool TCache::InGroup(const QString& AUser, const QString& ADomain, const QString& AGroup) {
    const QString key = TGrpRec::Key(AUser, ADomain, AGroup);
    {
        std::lock_guard lock(FCCS);
        const auto it = FCache.find(key);
        if (it != FCache.end()) {
            if (it->second.AccessCount < INT32_MAX) ++it->second.AccessCount;
            return it->second.InGroup;
        }
    }
    const bool answer = FGrpCheckProc(AUser, ADomain, AGroup);
    Add(AUser, ADomain, AGroup, answer);
    return answer;
}

// Logs every entry while holding the cache lock, so InGroup calls wait meanwhile.
void TCache::ShowContent(const TSidToNameFunc& ASidToNameFunc) {
    AddLog(QStringLiteral("TCache.ShowContent"), {lgInfo, lgStart});
    {
        std::lock_guard lock(FCCS);
        for (const auto& [key, rec] : FCache)
            rec.ToLog(ASidToNameFunc);
    }
    AddLog(QStringLiteral("Done"), {lgInfo, lgEnd});
}

int TCache::Count() const {
    std::lock_guard lock(FCCS);
    return static_cast<int>(FCache.size());
}

int TCache::QueueCount() const {
    std::lock_guard lock(FQCS);
    return static_cast<int>(FQueue.size());
}

// Returns copies taken under the lock, so the caller can read them without it.
std::vector<TGrpRec> TCache::Entries() const {
    std::lock_guard lock(FCCS);
    std::vector<TGrpRec> result;
    result.reserve(FCache.size());
    for (const auto& [key, rec] : FCache)
        result.push_back(rec);
    return result;
}

// On an exception AInGroup is left unchanged and the result is false.
bool TCache::Check(const TGrpRec& ARec, bool& AInGroup) const {
    // The task has no caller to hand an error to: it logs it and keeps what it had.
    try {
        AInGroup = FGrpCheckProc(ARec.User, ARec.Domain, ARec.Group);
        return true;
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("TCache: ") + ARec.Key() + QStringLiteral(": ") + QString::fromUtf8(e.what()),
               {lgError});
    } catch (...) {
        AddLog(QStringLiteral("TCache: ") + ARec.Key() + QStringLiteral(": unknown error"), {lgError});
    }
    return false;
}

void TCache::RefreshCycle() {
    // A cycle gives way to callers: if either lock is busy that part is skipped until the next
    // cycle. Checks run under FCCS, so InGroup waits for them.
    std::unique_lock cache(FCCS, std::try_to_lock);
    if (!cache.owns_lock()) return;
    const uint64_t now = Now();
    {
        std::unique_lock queue(FQCS, std::try_to_lock);
        if (queue.owns_lock()) {
            while (!FQueue.empty()) {
                TGrpRec rec = std::move(FQueue.front());
                FQueue.pop_front();
                // A question whose check failed is dropped; InGroup asks it again when it is wanted.
                if (!Check(rec, rec.InGroup)) continue;
                rec.Timestamp = now;
                QString key = rec.Key();
                FCache.insert_or_assign(std::move(key), std::move(rec));
            }
        }
    }
    // Below the maximum size, entries older than FTime are checked again, e.g. with FTime 60000 an
    // entry aged 60001 is rechecked; a negative FTime rechecks every entry each cycle.
    if (FCache.size() < static_cast<size_t>(std::max(0, FMaxSize))) {
        // Values change in place; no entry is added or removed during the walk.
        for (auto& [key, rec] : FCache) {
            // A timestamp later than now counts as age 0.
            const uint64_t age = now >= rec.Timestamp ? now - rec.Timestamp : 0;
            if (FTime >= 0 && age <= static_cast<uint64_t>(FTime)) continue;
            bool answer = false;
            if (!Check(rec, answer)) continue;
            rec.InGroup = answer;
            rec.Timestamp = now;
        }
        return;
    }
    // At or above the maximum, one entry leaves per cycle: the least accessed, the first found
    // among ties; entries at INT32_MAX are never chosen.
    auto victim = FCache.end();
    for (auto it = FCache.begin(); it != FCache.end(); ++it) {
        if (it->second.AccessCount >= INT32_MAX) continue;
        if (victim == FCache.end() || it->second.AccessCount < victim->second.AccessCount) victim = it;
    }
    if (victim != FCache.end()) FCache.erase(victim);
}

// ---------------------------------------------------------------------------------------------------------------------
// Old data-file records

namespace {
// Bit of a record's flags word after which the old Comment is kept.
constexpr TRecFlags recKeepComment = 0x200;
} // namespace

// With bit 0x200 set in the flags the old Comment is kept.
void TDataRecord::FromRec(const TRec& ARec) {
    Name.Assign(ARec.Name);
    Login.Assign(ARec.Login);
    Password.Assign(ARec.Password);
    Url.Assign(ARec.Url);
    Custom1.Assign(ARec.Custom1);
    Custom2.Assign(ARec.Custom2);
    Custom3.Assign(ARec.Custom3);
    if ((ARec.F & recKeepComment) == 0) Comment.Assign(ARec.Comment);
    // Only the low 16 bits of Icon fit, e.g. 70000 becomes 4464.
    Icon = static_cast<uint16_t>(ARec.Icon);
    Created = ARec.Created;
    Edited = ARec.Edited;
    Expires = ARec.Expires;
    RecType = ARec.F;
    Id = ARec.Id;
    Parent = ARec.Parent;
    Child = ARec.Child;
    Prev = ARec.Prev;
    Next = ARec.Next;
}

// Unlike FromRec, Comment is always copied, and F comes from RecType.
void TDataRecord::ToRec(TRec& ARec) const {
    ARec.Name = Name.ToString();
    ARec.Login = Login.ToString();
    ARec.Password = Password.ToString();
    ARec.Url = Url.ToString();
    ARec.Custom1 = Custom1.ToString();
    ARec.Custom2 = Custom2.ToString();
    ARec.Custom3 = Custom3.ToString();
    ARec.Comment = Comment.ToString();
    ARec.Icon = Icon;
    ARec.Created = Created;
    ARec.Edited = Edited;
    ARec.Expires = Expires;
    ARec.F = RecType;
    ARec.Id = Id;
    ARec.Parent = Parent;
    ARec.Child = Child;
    ARec.Prev = Prev;
    ARec.Next = Next;
}
