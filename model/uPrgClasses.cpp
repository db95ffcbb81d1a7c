#include "model/uPrgClasses.h"

#include <array>
#include <string_view>

namespace {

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

constexpr std::array<std::string_view, TRFCount> kRecKeys{
    "Na", "Lo", "Do", "Pa", "Ur", "Ss", "S0", "SL", "SP", "Pr", "P0", "PL", "PP",
    "Fd", "F0", "FL", "FP", "A",  "C1", "C2", "C3", "Cm", "Ic", "R",  "Co", "D",
    "Eo", "X",  "F",  "I",  "O",  "C",  "P",  "N",  "F2", "Fs", "S",  "Sc", "Ph",
};

constexpr std::array<const char*, 14> kScopeNames{
    "Anywhere", "Name",    "Login",  "Password", "Url",       "Comment",  "Star",
    "Security", "Created", "Edited", "Expires",  "WithFiles", "WeakPass", "Erased",
};

// Equal texts, ASCII letters matched in either case and every other character exactly.
bool SameTextAscii(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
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
    QString result;
    for (const TRight& r : kRights)
        if (AFlags & r.Bit) result += QLatin1Char(r.Letter);
    return result;
}

uint32_t TSecFlagsHelper::ToVal(TSecFlags AFlags, bool AIncUser) {
    uint32_t result = 0;
    for (const TRight& r : kRights)
        if (AFlags & r.Bit) result += r.Weight;
    if (AIncUser && !IsGroup(AFlags)) ++result;
    return result;
}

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
    auto weight = [](const TSec* s) { return s ? static_cast<int64_t>(TSecFlagsHelper::ToVal(s->F, true)) : -1; };
    std::stable_sort(AList.Items.begin(), AList.Items.begin() + AList.Count(),
                     [&](const TSec* a, const TSec* b) { return weight(a) > weight(b); });
}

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

QString TRecIdHelper::NameFromAtt(const QString& APath) {
    // No "_" takes the whole text; a name shorter than the extension gives the empty text.
    const QString name = APath.mid(APath.indexOf(QLatin1Char('_')) + 1);
    return name.left(std::max<qsizetype>(0, name.size() - 4));
}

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

TRec::TRec(const ISuperObjectExt& AX) {
    Assign(AX);
    AfterConstruction();
}

TRec::TRec(const QString& AJson) {
    Assign(AJson);
    AfterConstruction();
}

void TRec::AfterConstruction() {
    ApplyDefaults(Created == 0 ? Now() : Created);
}

void TRec::ApplyDefaults(TDateTime ANow) {
    if (Created == 0) Created = ANow;
    if (Edited == 0) Edited = Created;
    if (Expires == 0) Expires = Created;
}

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

bool TRec::Assign(const ISuperObjectExt& AX) {
    if (!AX) return false;
    AX->ForEach([this](const TJsonMember& m) { AssignMember(m); });
    return true;
}

void TRec::AssignMember(const TJsonMember& AMember) {
    const std::string_view key = AMember.Key();
    // Keys are one or two characters: compare the length first.
    int i = 0;
    while (i < static_cast<int>(TRF::Path) && key != kRecKeys[static_cast<size_t>(i)])
        ++i;
    if (i == static_cast<int>(TRF::Path)) return;
    const TRF f = static_cast<TRF>(i);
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
    if (AWithSecList)
        SecList.Assign(
            std::vector<TSec*>(ARec.SecList.Items.begin(), ARec.SecList.Items.begin() + ARec.SecList.Count()));
    return true;
}

std::unique_ptr<TRec> TRec::Clone() const {
    std::unique_ptr<TRec> rec(new TRec(NoDefaults{}));
    rec->Assign(*this, false);
    return rec;
}

TRec::TList TRec::ListFromJson(const QString& AJson) {
    class TReader : public TJsonObjectsVisitor {
    public:
        TList List;
        void BeginObject(int) override {
            if (List.Complete) FRec.reset(new TRec(NoDefaults{}));
        }
        void Member(const TJsonMember& AMember) override {
            if (FRec) FRec->AssignMember(AMember);
        }
        void EndObject(int) override {
            if (!FRec) return;
            if (FRec->Created == 0 && FNow == 0) FNow = Now();
            FRec->ApplyDefaults(FNow);
            List.Recs.push_back(std::move(FRec));
        }
        void NotObject(int) override { List.Complete = false; }

    private:
        std::unique_ptr<TRec> FRec;
        TDateTime FNow = 0;
    };
    TReader reader;
    TSuperArrayExt::ReadObjects(AJson, reader);
    return std::move(reader.List);
}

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

bool TRec::IsExpired() const {
    return (F & 0x20u) != 0 && Now() > Expires;
}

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

bool TSearchScopeHelper::Assign(TSearchScope& AScope, const QString& AValue) {
    for (size_t i = 0; i < kScopeNames.size(); ++i)
        if (SameTextAscii(AValue, QString::fromLatin1(kScopeNames[i]))) {
            AScope = static_cast<TSearchScope>(i);
            return true;
        }
    AScope = TSearchScope::Anywhere;
    return false;
}
