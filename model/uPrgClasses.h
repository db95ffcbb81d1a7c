#pragma once
// Records and folders of the server's tree, their access lists and rights, and their JSON forms.

#include "core/uJson.h"
#include "model/uPrgTypes.h"
#include "platform/DateTime.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------------------------------
// Access rights

// Rights of a user or group on a record (bits below); in a record's own Sec, 0x4 lets the user grant any right.
using TSecFlags = uint32_t;

// Rights bits the windows test.
inline constexpr TSecFlags secAdmin = 0x4; // in the user's own rights: security-administrator access
inline constexpr TSecFlags secRead = 0x10;
inline constexpr TSecFlags secWrite = 0x20;
inline constexpr TSecFlags secOwner = 0x40;
inline constexpr TSecFlags secCreate = 0x80;
inline constexpr TSecFlags secNavigation = 0x200;
inline constexpr TSecFlags secDelete = 0x400;
inline constexpr TSecFlags secPasswords = 0x800;

// 0x1 group, 0x4 grant option, 0x8 inherited, 0x10 R Read, 0x20 W Write, 0x40 O Owner, 0x80 C Create,
// 0x100 P Private, 0x200 N Navigation, 0x400 D Delete, 0x800 p Passwords, 0x100000 S Security.
struct TSecFlagsHelper {
    static bool IsGroup(TSecFlags AFlags) { return (AFlags & 0x1u) != 0; }
    // Letters of the set bits in the order G P O S C D W p R N; empty when none is set.
    static QString ToStr(TSecFlags AFlags);
    // Sum of the weights of the lettered rights (powers of ten, Private highest, Navigation lowest), plus 1
    // for a user entry when AIncUser, so that a user outranks a group with the same rights.
    static uint32_t ToVal(TSecFlags AFlags, bool AIncUser);
};

// One access-list entry: a user or group (Sid, compared case-sensitively) and its rights.
class TSec {
public:
    QString Sid;
    TSecFlags F = 0;

    TSec() = default;
    explicit TSec(const ISuperObjectExt& AX) { Assign(AX); }
    TSec(const QString& ASid, TSecFlags AFlags) : Sid(ASid), F(AFlags) {}

    // "S" and "F"; a member that is absent keeps its field. A null object changes nothing.
    void Assign(const ISuperObjectExt& AX);
    void Assign(const TSec& ASec);
    // {"S":Sid,"F":rights}
    ISuperObjectExt ToX() const;
    QString ToJson() const;
};

// ---------------------------------------------------------------------------------------------------------------------
// TClassUtils: makes a T and copies another T into it through T's one-argument Assign.

template <typename T>
concept AssignableFrom = requires(T& ADestination, const T& AItem) {
    ADestination.Assign(AItem);
};

template <typename T> struct TClassUtils {
    static T* CreateInstance() { return new T(); }

    // Only "Assign" with exactly one parameter of type T is known; false when T has none.
    static bool CallMethod(const QString& AMethodName, T* ADestination, const T* AItem) {
        if constexpr (AssignableFrom<T>) {
            if (AMethodName == QLatin1String("Assign") && ADestination && AItem) {
                ADestination->Assign(*AItem);
                return true;
            }
        }
        return false;
    }
};

// ---------------------------------------------------------------------------------------------------------------------
// TFastArray: items in a plain array that grows by 100 slots at a time while an update is open.

template <typename T> class TFastArray {
public:
    // Outside an update its length equals Count; inside one the slots past Count are empty.
    std::vector<T> Items;

    TFastArray() = default;
    TFastArray(const TFastArray&) = delete;
    TFastArray& operator=(const TFastArray&) = delete;
    virtual ~TFastArray() { TFastArray::ReleaseItems(); }

    int Count() const { return FCount; }
    bool Updating() const { return FUpdating; }

    // Appends the item itself and gives its index.
    int Add(T AItem) {
        const int index = FCount++;
        if (static_cast<size_t>(FCount) > Items.size()) Items.resize(FUpdating ? Items.size() + 100 : FCount);
        Items[index] = AItem;
        return index;
    }

    // Puts the item at AIndex (growing Count past it, with empty slots between) and gives AIndex.
    // A negative index (or one whose Count would overflow) adds nothing and gives -1; the item stays the caller's.
    int Add(int AIndex, T AItem) {
        if (AIndex < 0 || AIndex == std::numeric_limits<int>::max()) return -1;
        if (AIndex >= FCount) {
            const int oldCount = FCount;
            FCount = AIndex + 1;
            if (static_cast<size_t>(FCount) > Items.size())
                Items.resize(FUpdating ? Items.size() + FCount + 100 : FCount);
            std::fill(Items.begin() + oldCount, Items.begin() + FCount, T{});
            Items[AIndex] = AItem;
        } else {
            T old = Items[AIndex];
            Items[AIndex] = AItem;
            ReleaseReplaced(old, AItem);
        }
        return AIndex;
    }

    virtual int AddCopy(T AItem) { return Add(AItem); }

    // Clear, then AddCopy of each item in order.
    virtual bool Assign(const std::vector<T>& AItems) {
        // A snapshot: AItems may be this array's own Items.
        const std::vector<T> items(AItems);
        Clear();
        for (const T& item : items)
            AddCopy(item);
        return true;
    }

    bool BeginUpdate() {
        FUpdating = true;
        Items.resize(Items.size() + 100);
        return true;
    }
    bool EndUpdate() {
        FUpdating = false;
        if (Items.size() > static_cast<size_t>(FCount)) Items.resize(FCount);
        return true;
    }

    bool Clear() {
        ReleaseItems();
        FCount = 0;
        Items.clear();
        return true;
    }

    // Releases the items before they are dropped; the plain array does not own them.
    virtual bool ReleaseItems() { return true; }

protected:
    // An item at an index that Add gives a new item; the plain array does not own it.
    virtual void ReleaseReplaced(T& /*AOld*/, const T& /*ANew*/) {}

    bool FUpdating = false;
    int FCount = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// TFastList: an array of T objects that, while it owns them, frees them and copies what it is given.

template <typename T> class TFastList : public TFastArray<T*> {
    using Base = TFastArray<T*>;

public:
    TFastList() = default;
    explicit TFastList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
    ~TFastList() override { TFastList::ReleaseItems(); }

    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

    // A new copy of AItem (through T's Assign); -1 when the list does not own its items or no copy can be made.
    int AddCopy(T* AItem) override {
        if (!FOwnsObjects) return -1;
        std::unique_ptr<T> copy(MakeCopy(AItem));
        if (!copy) return -1;
        return Base::Add(copy.release());
    }

    // The copies are made before the old items go, so the list may be given its own items.
    bool Assign(const std::vector<T*>& AItems) override {
        if (!FOwnsObjects) {
            Base::Clear();
            return true;
        }
        std::vector<std::unique_ptr<T>> copies;
        copies.reserve(AItems.size());
        for (T* item : AItems)
            if (T* copy = MakeCopy(item)) copies.emplace_back(copy);
        Base::Clear();
        for (auto& copy : copies)
            Base::Add(copy.release());
        return true;
    }

    // Frees the items 0 .. Count - 1 when owning, each object once even if it sits in two slots.
    bool ReleaseItems() override {
        if (!FOwnsObjects) return true;
        std::unordered_set<T*> freed;
        const size_t count = std::min(static_cast<size_t>(this->FCount), this->Items.size());
        for (size_t i = 0; i < count; ++i) {
            T*& item = this->Items[i];
            if (item && freed.insert(item).second) delete item;
            item = nullptr;
        }
        return true;
    }

protected:
    void ReleaseReplaced(T*& AOld, T* const& ANew) override {
        if (!FOwnsObjects || !AOld || AOld == ANew) return;
        // Still held at another index: that slot keeps it.
        for (int i = 0; i < this->FCount; ++i)
            if (this->Items[i] == AOld) return;
        delete AOld;
    }

private:
    static T* MakeCopy(const T* AItem) {
        if (!AItem) return nullptr;
        std::unique_ptr<T> copy(TClassUtils<T>::CreateInstance());
        if (!TClassUtils<T>::CallMethod(QStringLiteral("Assign"), copy.get(), AItem)) return nullptr;
        return copy.release();
    }

    bool FOwnsObjects = true;
};

// Operations on an access list. Empty slots are skipped.
struct TSecListHelper {
    // Index of the first entry with exactly this Sid, or -1.
    static int IndexOf(const TFastList<TSec>& AList, const QString& ASid);
    static TSec* Search(const TFastList<TSec>& AList, const QString& ASid);
    // Merges one grant: an existing entry takes AF only when AF weighs more (true); otherwise a new entry
    // is appended (false). The list should own its items.
    static bool SetItem(TFastList<TSec>& AList, const QString& ASid, TSecFlags AF);
    // By descending weight, user bonus included; empty slots last.
    static void Sort(TFastList<TSec>& AList);
    // A JSON array of the entries; "[]" for none.
    static QString ToJson(const TFastList<TSec>& AList);
    // Replaces the entries by those of a JSON array (an empty text is "[]"), merging repeated Sids with SetItem;
    // true when a Sid repeated. A text that is not an array of objects raises ESuperObjectError and leaves the
    // list as it was.
    static bool FromJson(TFastList<TSec>& AList, const QString& AJson);
};

// ---------------------------------------------------------------------------------------------------------------------
// Records

using TRecId = uint32_t;

// 0x1 deleted, 0x4 folder holding deleted items, 0x10 folder, 0x20 Expires set, 0x40 folder with child folders,
// 0x80 folder with other content, 0x100 attached files, 0x400 history, 0x1000 own security, 0x2000 starred,
// 0x4000 record shown as a folder, 0x10000000 the restore folder.
using TRecFlags = uint32_t;

// Bits of a record's flags word F.
inline constexpr TRecFlags recDeleted = 0x1;
inline constexpr TRecFlags recFolderWithDeleted = 0x4; // a folder holding deleted items
inline constexpr TRecFlags recFolder = 0x10;
inline constexpr TRecFlags recExpires = 0x20; // the expiry date is set
inline constexpr TRecFlags recHasFolders = 0x40;
inline constexpr TRecFlags recHasOther = 0x80;
inline constexpr TRecFlags recHistory = 0x400;
inline constexpr TRecFlags recStarred = 0x2000;
inline constexpr TRecFlags recAsFolder = 0x4000; // a record shown as a folder
inline constexpr TRecFlags recAnyFolder = recFolder | recAsFolder;
inline constexpr TRecFlags recRestore = 0x10000000; // the restore folder

struct TRecFlagsHelper {
    static bool IsFolder(TRecFlags AFlags) { return (AFlags & recFolder) != 0; }
};

// Texts of a record id: the decimal form, and the file names of the server's storage.
struct TRecIdHelper {
    static QString ToStr(TRecId AId) { return QString::number(AId); }
    static QString ToAtt(TRecId AId, const QString& AName); // "/id_name.att"
    static QString ToFileOld(TRecId AId, int AIndex);       // "/id_index.dat"
    static QString ToHist(TRecId AId);                      // "/id_H.dat"
    static QString ToRecPath(TRecId AId);                   // "/id.rec"
    static QString ToSecPath(TRecId AId);                   // "/id.sec"
    static QString ToAccPath(TRecId AId);                   // "/Users/id.acc"
    // The file name inside an attachment path: after the first "_", without the ".att" extension.
    static QString NameFromAtt(const QString& APath);
};

// The record's fields in the order of their JSON members.
enum class TRF : uint8_t {
    Name,      // "Na"
    Login,     // "Lo"
    Domain,    // "Do"
    Pass,      // "Pa"
    Url,       // "Ur"
    Ssh,       // "Ss"
    SshParams, // "S0"
    SshLogin,  // "SL"
    SshPass,   // "SP"
    Prg,       // "Pr"
    PrgParams, // "P0"
    PrgLogin,  // "PL"
    PrgPass,   // "PP"
    Fld,       // "Fd"
    FldParams, // "F0"
    FldLogin,  // "FL"
    FldPass,   // "FP"
    Addit,     // "A"
    Custom1,   // "C1"
    Custom2,   // "C2"
    Custom3,   // "C3"
    Comment,   // "Cm"
    Icon,      // "Ic"
    Created,   // "R"
    Creator,   // "Co"
    Edited,    // "D"
    Editor,    // "Eo"
    Expires,   // "X"
    F,         // "F"
    Id,        // "I"
    Parent,    // "O"
    Child,     // "C"
    Prev,      // "P"
    Next,      // "N"
    F2,        // "F2"
    Files,     // "Fs" (Att)
    S,         // "S"
    Sec,       // "Sc"
    Path,      // "Ph" (an argument of ToX, not a field)
};
inline constexpr int TRFCount = 39;

struct TRFHelper {
    // The JSON key; empty for a value outside the enumeration.
    static QString ToStr(TRF AValue);
};

// A set of TRF: bit n stands for TRF value n.
class TRecFields {
public:
    constexpr TRecFields() = default;
    constexpr TRecFields(std::initializer_list<TRF> AFields) {
        for (TRF f : AFields)
            FBits |= Bit(f);
    }
    static constexpr TRecFields FromBits(uint64_t ABits) {
        TRecFields r;
        r.FBits = ABits & kAll;
        return r;
    }
    // AFirst .. ALast, both included.
    static constexpr TRecFields Range(TRF AFirst, TRF ALast) {
        TRecFields r;
        for (int i = static_cast<int>(AFirst); i <= static_cast<int>(ALast); ++i)
            r.FBits |= Bit(static_cast<TRF>(i));
        return r;
    }

    constexpr uint64_t Bits() const { return FBits; }
    constexpr bool Contains(TRF AField) const { return (FBits & Bit(AField)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }

    constexpr TRecFields operator+(TRecFields AOther) const { return FromBits(FBits | AOther.FBits); }
    constexpr TRecFields operator+(TRF AField) const { return FromBits(FBits | Bit(AField)); }
    constexpr TRecFields operator-(TRecFields AOther) const { return FromBits(FBits & ~AOther.FBits); }
    constexpr TRecFields operator-(TRF AField) const { return FromBits(FBits & ~Bit(AField)); }
    constexpr TRecFields operator*(TRecFields AOther) const { return FromBits(FBits & AOther.FBits); }
    constexpr TRecFields& operator+=(TRecFields AOther) { return *this = *this + AOther; }
    constexpr TRecFields& operator+=(TRF AField) { return *this = *this + AField; }
    constexpr TRecFields& operator-=(TRecFields AOther) { return *this = *this - AOther; }
    constexpr TRecFields& operator-=(TRF AField) { return *this = *this - AField; }
    constexpr bool operator==(const TRecFields&) const = default;

private:
    static constexpr uint64_t kAll = (uint64_t{1} << TRFCount) - 1;
    static constexpr uint64_t Bit(TRF AField) {
        const auto n = static_cast<unsigned>(AField);
        return n < TRFCount ? uint64_t{1} << n : 0;
    }

    uint64_t FBits = 0;
};

// A whole record as the client sends it: every field but Sec and Path.
inline constexpr TRecFields RecFieldsAll = TRecFields::Range(TRF::Name, TRF::S);

class TRecRef;

// A password entry or a folder. Dates are local date-times; in JSON whole Unix seconds of the local clock.
class TRec {
public:
    QString Name;
    QString Login;
    QString Domain;
    QString Password;
    QString Url;
    QString Ssh;
    QString SshParams;
    QString SshLogin;
    QString SshPass;
    QString Prg;
    QString PrgParams;
    QString PrgLogin;
    QString PrgPass;
    QString Fld;
    QString FldParams;
    QString FldLogin;
    QString FldPass;
    QString Addit;
    QString Custom1;
    QString Custom2;
    QString Custom3;
    QString Comment;
    uint32_t Icon = 0;
    TDateTime Created = 0;
    QString Creator;
    TDateTime Edited = 0;
    QString Editor;
    TDateTime Expires = 0; // meaningful only while F has 0x20
    TRecFlags F = 0;
    TRecId Id = 0; // 0 = the root
    TRecId Parent = 0;
    TRecId Child = 0;
    TRecId Prev = 0;
    TRecId Next = 0;
    QString Att;                   // attached-files list as JSON text; "[]" or empty = none
    uint32_t F2 = 0;               // 0x1: being edited by another user
    TSecFlags Sec = 0;             // the current user's own rights
    QString S;                     // the server's note on who is editing it
    TFastList<TSec> SecList{true}; // the access list; not part of the JSON form

    // Every constructor ends with the defaults: Created now when 0, Edited and Expires Created when 0.
    TRec();
    TRec(TRecFlags AFlags, const QString& AName);
    explicit TRec(const ISuperObjectExt& AX);
    // Raises ESuperObjectError when AJson is not a JSON object.
    explicit TRec(const QString& AJson);
    TRec(const TRec&) = delete;
    TRec& operator=(const TRec&) = delete;
    virtual ~TRec() = default;

    // The records of a listing's JSON text, read in one pass without building the array; the clock is read at
    // most once. Complete is false when an element is not an object: Recs then holds those before it. Raises
    // ESuperObjectError when the text does not parse or is not an array.
    struct TList {
        std::vector<std::unique_ptr<TRec>> Recs;
        bool Complete = true;
    };
    static TList ListFromJson(const QString& AJson);
    // The same from UTF-8 bytes, each record handed to AEach as soon as it is read, so that a caller merging a
    // listing never holds the whole of it twice. A text that does not parse raises before the first record; true
    // when every element was an object (the records after one that is not are not read).
    static bool ReadList(std::string_view AUtf8, const std::function<void(TRecRef&&)>& AEach);

    // Reads every key but "Ph"; an absent key keeps its field. False only for a null object.
    bool Assign(const ISuperObjectExt& AX);
    // Raises ESuperObjectError when AJson is not a JSON object.
    bool Assign(const QString& AJson);
    // Every field from Name to Sec; the access list too when AWithSecList.
    bool Assign(const TRec& ARec, bool AWithSecList);
    // Every field from Name to Sec taken from ARec, its texts swapped in (ARec keeps the old ones); the access list
    // stays as it is.
    void MoveFrom(TRec& ARec);
    // A new record with every field from Name to Sec, without the access list (the clock is not read).
    std::unique_ptr<TRec> Clone() const;

    // The fields of ARecFields in TRF order; "Ph" is APath when that is not empty.
    ISuperObjectExt ToX(TRecFields ARecFields, const QString& APath = QString()) const;
    QString ToJson(TRecFields ARecFields, const QString& APath = QString()) const;

    bool IsFolder() const { return (F & 0x10u) != 0 || Id == 0; }
    bool IsAnyFolder() const { return (F & (0x10u | 0x4000u)) != 0; }
    // Expiry set and now strictly later than Expires.
    bool IsExpired() const;
    bool LoadFiles() { return false; }

private:
    friend class TRecRef;
    struct NoDefaults {};
    explicit TRec(NoDefaults) {}
    // Holders of this record (TRecRef); 0 while none holds it.
    std::atomic<int> FRefs{0};
    void AfterConstruction();
    void ApplyDefaults(TDateTime ANow);
    // One member of the JSON form; "Ph" and unknown keys are ignored.
    void AssignMember(const TJsonMember& AMember);

    QString* StrField(TRF AField);
    uint32_t* IntField(TRF AField);
    TDateTime* DateField(TRF AField);
    const QString* StrField(TRF AField) const { return const_cast<TRec*>(this)->StrField(AField); }
    const uint32_t* IntField(TRF AField) const { return const_cast<TRec*>(this)->IntField(AField); }
    const TDateTime* DateField(TRF AField) const { return const_cast<TRec*>(this)->DateField(AField); }
};

// A user account as a record; nothing in the client creates one.
class TAcc : public TRec {
public:
    TAcc(const QString& ALogin, const QString& ADomain, const QString& APassword);
};

// A record held by tree nodes. The records of a listing are made once: the folder tree's hidden child and the record
// list's node hold the same one. Reading shares it; Edit() first gives the holder its own copy when another holds it
// too (copy on write), so a change or a reload on one side never shows on the other.
class TRecRef {
public:
    TRecRef() = default;
    TRecRef(std::nullptr_t) {}
    // Takes the record over.
    TRecRef(std::unique_ptr<TRec> ARec) : FRec(ARec.release()) { Hold(); }
    TRecRef(const TRecRef& AOther) : FRec(AOther.FRec) { Hold(); }
    TRecRef(TRecRef&& AOther) noexcept : FRec(std::exchange(AOther.FRec, nullptr)) {}
    TRecRef& operator=(TRecRef AOther) noexcept {
        std::swap(FRec, AOther.FRec);
        return *this;
    }
    ~TRecRef() { Release(); }
    // A new record with no defaults applied (every field empty or 0).
    static TRecRef Blank();

    explicit operator bool() const { return FRec != nullptr; }
    const TRec* operator->() const { return FRec; }
    const TRec& operator*() const { return *FRec; }
    const TRec* get() const { return FRec; }
    // The record to change, this holder's own: copied first (access list included) while another holds it too.
    TRec& Edit();
    // Another holder has the same record.
    bool Shared() const { return FRec && FRec->FRefs.load(std::memory_order_acquire) > 1; }
    bool SameAs(const TRecRef& AOther) const { return FRec == AOther.FRec; }
    // The record for a sole owner: this holder's own (a copy while shared); the reference is left empty.
    std::unique_ptr<TRec> Take();
    void reset() {
        Release();
        FRec = nullptr;
    }

private:
    void Hold() {
        if (FRec) FRec->FRefs.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() {
        if (FRec && FRec->FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete FRec;
    }

    TRec* FRec = nullptr;
};

// Node data of every tree of records. The node holds Rec, possibly with another node (see TRecRef).
struct TFolderData {
    uint32_t Flags = 0; // node kind: 0x1 root, 0x100000 root without a connection
    QString Caption;
    TRecRef Rec;
    // Monotonic ms (GetTickCount64) of the last load of the record and of its children; 0 = never, always stale.
    uint64_t RecTime = 0;
    uint64_t FldTime = 0;
};
using PFolderData = TFolderData*;

// The main window's own copy of the selected record.
struct TRecSelected {
    std::unique_ptr<TRec> Rec;

    // Copies ARec (without its access list) into the held record, creating it on first use.
    void SetRec(const TRec& ARec);
    // No record selects nothing.
    void SetRec(const TRec* ARec);
    bool HasRec() const { return Rec != nullptr; }
    void Clear() { Rec.reset(); }
};

enum class TSearchScope {
    Anywhere,
    Name,
    Login,
    Password,
    Url,
    Comment,
    Star,
    Security,
    Created,
    Edited,
    Expires,
    WithFiles,
    WeakPass,
    Erased,
};

struct TSearchScopeHelper {
    // The value's name; empty outside the enumeration.
    static QString ToStr(TSearchScope AValue);
    // The scope named AValue (ASCII case ignored) and true; Anywhere and false when no name matches.
    static bool Assign(TSearchScope& AScope, const QString& AValue);
};

// ---------------------------------------------------------------------------------------------------------------------
// History entries; the history itself travels as text, so nothing in the client creates one.

enum THistItemField : uint8_t {
    itName,
    itLogin,
    itPassword,
    itUrl,
    itSSH,
    itProgram,
    itFolder,
    itCustom1,
    itCustom2,
    itCustom3,
    itField,
    itHistory,
    itFile,
    itOld,
};

enum THistItemAction : uint8_t { iaAdded, iaChanged, iaDeleted };

class THistItem {
public:
    TDateTime Date() const { return FDate; }
    void SetDate(TDateTime AValue) { FDate = AValue; }
    uint8_t FieldVal() const { return FFieldVal; }
    void SetFieldVal(uint8_t AValue) { FFieldVal = AValue; }
    uint8_t ActionVal() const { return FActionVal; }
    void SetActionVal(uint8_t AValue) { FActionVal = AValue; }
    QString Value() const { return FValue; }
    void SetValue(const QString& AValue) { FValue = AValue; }
    QString User() const { return FUser; }
    void SetUser(const QString& AValue) { FUser = AValue; }
    THistItemField Field() const { return static_cast<THistItemField>(FFieldVal); }
    void SetField(THistItemField AValue) { FFieldVal = AValue; }
    THistItemAction Action() const { return static_cast<THistItemAction>(FActionVal); }
    void SetAction(THistItemAction AValue) { FActionVal = AValue; }

private:
    TDateTime FDate = 0;
    uint8_t FFieldVal = 0;
    uint8_t FActionVal = 0;
    QString FValue;
    QString FUser;
};

// ---------------------------------------------------------------------------------------------------------------------
// Group-membership cache, for a server-side build: the client never creates one.

// Whether the user is a member of the group.
using TGrpCheckProc = std::function<bool(const QString& AUser, const QString& ADomain, const QString& AGroup)>;
// A display name for a group identifier.
using TSidToNameFunc = std::function<QString(const QString& ASid)>;
// Monotonic milliseconds; GetTickCount64 unless a test sets its own clock.
using TTickFunc = std::function<uint64_t()>;

// One answer of the cache.
struct TGrpRec {
    QString User;
    QString Domain;
    QString Group;
    bool InGroup = false;
    int32_t AccessCount = 0; // answers given from the cache; stops at INT32_MAX
    uint64_t Timestamp = 0;  // ticks when the answer was obtained

    TGrpRec() = default;
    TGrpRec(const QString& AUser, const QString& ADomain, const QString& AGroup, bool AInGroup, uint64_t ATimestamp);

    static QString Key(const QString& AUser, const QString& ADomain, const QString& AGroup);
    QString Key() const { return Key(User, Domain, Group); }
    // "User: Domain\User; Group: ...; InGroup=...; AccessCount=..."; the group as "name (sid)" with ASidToNameFunc.
    QString ToLogText(const TSidToNameFunc& ASidToNameFunc) const;
    void ToLog(const TSidToNameFunc& ASidToNameFunc) const;
};

struct TCacheOptions {
    TTickFunc Ticks;          // empty: GetTickCount64
    bool StartTask = true;    // false: cycles run only through RefreshCycle (tests)
    int32_t CycleWaitMs = 5000; // pause between two cycles of the refresh task
};

// Membership answers by "User:Domain:Group", refreshed by age and bounded in size by a task on Qt's global thread
// pool. Callers block on the locks; the task only tries them, so it never holds up a caller for long. The check
// function runs with the cache's locks held by the task and must not call back into the cache.
class TCache {
public:
    // AMaxSize: size at which each cycle evicts the least-used entry; ATime: age in ms after which an answer is asked
    // again (negative: every cycle). An empty AGrpCheckProc raises std::invalid_argument.
    TCache(int32_t AMaxSize, int32_t ATime, TGrpCheckProc AGrpCheckProc, TCacheOptions AOptions = {});
    TCache(const TCache&) = delete;
    TCache& operator=(const TCache&) = delete;
    // Stops the task and waits for a running cycle to end.
    ~TCache();

    // Queues a question for the task.
    void Add(const QString& AUser, const QString& ADomain, const QString& AGroup);
    // Stores an answer (count 0), replacing one with the same key.
    void Add(const QString& AUser, const QString& ADomain, const QString& AGroup, bool AInGroup);
    // The cached answer, or the check function's (asked without a lock, then stored). An error of the check
    // function reaches the caller and stores nothing.
    bool InGroup(const QString& AUser, const QString& ADomain, const QString& AGroup);
    void ShowContent(const TSidToNameFunc& ASidToNameFunc);
    int Count() const;
    int QueueCount() const;
    // The entries in the dictionary's walking order (the order eviction looks at them).
    std::vector<TGrpRec> Entries() const;

    // One cycle as the task runs it: drain the queue, then refresh by age or evict one entry. A lock that is
    // busy skips its part.
    void RefreshCycle();

private:
    struct TTaskState {
        std::mutex Lock;
        std::condition_variable Wake;
        bool Cancelled = false;
        bool Started = false;
        bool Done = false;
    };
    void TaskRun(const std::shared_ptr<TTaskState>& AState);
    uint64_t Now() const { return FTicks(); }
    bool Check(const TGrpRec& ARec, bool& AInGroup) const;

    std::unordered_map<QString, TGrpRec> FCache;
    std::deque<TGrpRec> FQueue;
    int32_t FMaxSize;
    int32_t FTime;
    mutable std::mutex FCCS; // guards FCache
    mutable std::mutex FQCS; // guards FQueue
    TGrpCheckProc FGrpCheckProc;
    TTickFunc FTicks;
    int32_t FCycleWaitMs;
    std::shared_ptr<TTaskState> FUpdateTask;
};

// ---------------------------------------------------------------------------------------------------------------------
// Fixed records of the old data file.

struct TSecurity {
    String200 Name;
    std::array<uint8_t, 43> Reserved2{};
    TDateTime Access = 0;
    uint32_t RecType = 0; // the rights

    void ToSec(TSec& ASec) const {
        ASec.Sid = Name.ToString();
        ASec.F = RecType;
    }
};

struct TDataRecord {
    uint32_t Id = 0;
    uint8_t R1 = 0;
    uint8_t R2 = 0;
    uint16_t Icon = 0;
    TDateTime Created = 0;
    TDateTime Edited = 0;
    TDateTime Expires = 0;
    uint32_t RecType = 0; // the flags
    uint32_t Parent = 0;
    uint32_t Child = 0;
    uint32_t Prev = 0;
    uint32_t Next = 0;
    String100 Name;
    String100 Login;
    String250 Password;
    String250 Url;
    String250 Custom1;
    String250 Custom2;
    String250 Custom3;
    String250 Comment;
    uint32_t Security_n = 0;
    TSecurity* Security = nullptr; // Security_n entries; not owned, and the conversions leave it alone

    // Texts are cut to their widths; a record whose F has 0x200 keeps the old Comment. Domain and the launch
    // fields have no place here.
    void FromRec(const TRec& ARec);
    void ToRec(TRec& ARec) const;
};

// The same data in the order of the old data file.
struct TDataRecordFile {
    String100 Name;
    String100 Login;
    String250 Password;
    String250 Url;
    String250 Custom1;
    String250 Custom2;
    String250 Custom3;
    String250 Comment;
    uint32_t Id = 0;
    uint8_t R1 = 0;
    uint8_t R2 = 0;
    uint16_t Icon = 0;
    TDateTime Created = 0;
    TDateTime Edited = 0;
    TDateTime Expires = 0;
    uint32_t RecType = 0;
    uint32_t Parent = 0;
    uint32_t Child = 0;
    uint32_t Prev = 0;
    uint32_t Next = 0;
};
