#pragma once
// What the fake server keeps: users, sessions, the record tree with access lists, histories and attached files,
// and how each request kind changes or reads it. Loaded from and saved to a JSON fixture.

#include "tests/fakeserver/FakeWire.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvnfake {

using Json = nlohmann::ordered_json;

// Rights bits of an access-list entry and of a user's own rights on a record ("Sc").
constexpr uint32_t secGroup = 0x1;
constexpr uint32_t secGrant = 0x4;
constexpr uint32_t secInherited = 0x8;
constexpr uint32_t secRead = 0x10;
constexpr uint32_t secWrite = 0x20;
constexpr uint32_t secOwner = 0x40;
constexpr uint32_t secCreate = 0x80;
constexpr uint32_t secPrivate = 0x100;
constexpr uint32_t secNavigation = 0x200;
constexpr uint32_t secDelete = 0x400;
constexpr uint32_t secPasswords = 0x800;
constexpr uint32_t secSecurity = 0x100000;
// Everything but Private, which would make the access dialog read-only.
constexpr uint32_t FullRights =
    secRead | secWrite | secOwner | secCreate | secNavigation | secDelete | secPasswords | secSecurity;

// Record flags ("F").
constexpr uint32_t recDeleted = 0x1;
constexpr uint32_t recHasDeleted = 0x4;
constexpr uint32_t recFolder = 0x10;
constexpr uint32_t recExpires = 0x20;
constexpr uint32_t recHasFolders = 0x40;
constexpr uint32_t recHasContent = 0x80;
constexpr uint32_t recFiles = 0x100;
constexpr uint32_t recHistory = 0x400;
constexpr uint32_t recOwnSecurity = 0x1000;
constexpr uint32_t recStar = 0x2000;
constexpr uint32_t recAsFolder = 0x4000;
constexpr uint32_t recRestoreFolder = 0x10000000;
// Bits the server works out from the tree, files and history on every reply.
constexpr uint32_t recComputed = recHasDeleted | recHasFolders | recHasContent | recFiles | recHistory;

struct FileItem {
    std::string Name;
    Bytes Data;
    int64_t Date = 0;
};

struct SecEntry {
    std::string Sid;
    uint32_t F = 0;
};

struct Record {
    uint32_t Id = 0;
    uint32_t Parent = 0;
    // Text fields under their record keys ("Na", "Lo", "Pa", ...), and the numbers "Ic", "R", "D", "X".
    Json Fields = Json::object();
    uint32_t Flags = 0; // stored bits only; see recComputed
    std::vector<uint32_t> Children;
    std::string History;
    std::vector<FileItem> Files;
    std::vector<SecEntry> Acl;
    std::optional<uint32_t> RightsOverride; // fixture "Sc": these rights for every user, here and below
    bool Locked = false;
    uint32_t LockSession = 0; // 0: another user's lock (from the fixture or SetLock)
    std::string LockText;
    bool Erased = false;

    std::string Text(const char* key) const;
    int64_t Number(const char* key) const;
    bool IsFolder() const { return Id == 0 || (Flags & (recFolder | recAsFolder)) != 0; }
    bool IsDeleted() const { return (Flags & recDeleted) != 0; }
};

struct User {
    std::string Login, Password, Domain, Code, Sid, Name;
    std::vector<std::string> Groups;
    uint32_t Logon = 0;           // logon result "MR" this user gets
    std::string Version;          // "C" with results 2 and 3
    uint32_t Rights = FullRights; // where no access list applies
};

struct Session {
    uint32_t Id = 0;
    std::string Login, Domain;
    std::string Host;   // the client's computer ("C" of the logon)
    std::string Server; // the computer name the user checked the password against
    int64_t Started = 0;
    uint64_t Requests = 0;
};

struct Request {
    uint32_t Code = 0;
    uint32_t Session = 0;
    uint32_t Id = 0;
    uint32_t Flags = 0;
    std::string Text1;
    // The item after the first text: the second text, or an uploaded file's bytes.
    std::string Text2;
    bool HasText2 = false;
};

struct Reply {
    uint32_t Code = msgOk;
    Bytes Payload; // plain; enciphered on the way out

    static Reply Ok() { return {}; }
    static Reply Fail(uint32_t code) { return {code, {}}; }
    static Reply Text(const std::string& text);
    static Reply Texts(const std::string& first, const std::string& second);
};

class FakeState {
public:
    FakeState();

    // Replaces everything by the fixture; on failure the state is unchanged and error says why.
    bool Load(const Json& fixture, std::string& error);
    // The whole state in fixture form (files as base64), sessions excluded.
    Json Save() const;

    // One request; never throws for bad input (the server catches anything else at its boundary).
    Reply Handle(const Request& req, const WireKeys& keys);

    // Inspection and direct changes for tests. A record found for changing may be moved, erased or reordered
    // among its siblings through it, up to the next request: the sibling index is dropped.
    Record* Find(uint32_t id);
    const Record* Find(uint32_t id) const;
    // Names from the root separated by "/", e.g. "Web/Mail/Gmail"; erased records are not found.
    std::optional<uint32_t> FindPath(const std::string& path) const;
    Json RecordFixture(uint32_t id) const;
    const std::map<uint32_t, Session>& Sessions() const { return FSessions; }
    const std::vector<User>& Users() const { return FUsers; }
    // Locks a record as if another user were editing it (session 0), or releases any lock.
    bool SetLock(uint32_t id, bool locked, const std::string& text = "Locked by another user");

    // Reply for requests whose session id is not known (0x6FF5 by default, or msgErr).
    uint32_t UnknownSessionReply = rcDisconnect;
    // A logon is refused (result 1) unless the same user passed a password check first.
    bool RequirePassCheck = false;

    // Seconds since 1970 counted on the local clock, as record dates are.
    static int64_t Now();

private:
    struct Ctx {
        Session* S;
        const User* U;
    };

    Reply PassCheck(const Request& q, const WireKeys& keys);
    Reply Logon(const Request& q);
    Reply Logoff(const Request& q);
    Reply RecCmd(const Request& q, Ctx& c);
    Reply RecGet(const Request& q, Ctx& c);
    Reply RecSet(const Request& q, Ctx& c);
    Reply RecsGet(const Request& q, Ctx& c);
    Reply Search(const Request& q, Ctx& c);
    Reply FileCmd(const Request& q, Ctx& c);
    Reply HistoryCmd(const Request& q, Ctx& c);
    Reply SecCmd(const Request& q, Ctx& c);

    // Lookups that leave the sibling index alone.
    Record* Get(uint32_t id);
    const Record* Get(uint32_t id) const;
    Record* Live(uint32_t id); // exists and is not erased
    const User* FindUser(const std::string& login, const std::string& domain) const;
    uint32_t Rights(const Record& r, const User& u) const;
    std::vector<SecEntry> EffectiveAcl(const Record& r) const;
    uint32_t OutFlags(const Record& r) const;
    // Prev/next among the live siblings, when the caller already knows them (a listing walks them in order).
    struct SiblingLinks {
        uint32_t Prev = 0, Next = 0;
    };
    Json ToJson(const Record& r, const Ctx& c, bool withPath, const SiblingLinks* links = nullptr) const;
    // Prev/next of a record among its live siblings, from the index of its folder (built on first use).
    SiblingLinks LinksOf(const Record& r) const;
    // Every change of a folder's children or of a record's erased state drops the index.
    void TreeChanged() { FSiblings.clear(); }
    std::string FolderPath(const Record& r) const;
    void ApplyFields(Record& r, const Json& j, bool creating, const std::string& who, bool passwords = true);
    uint32_t NewId();
    Record& AddRecord(uint32_t parent, Record r);
    void Link(Record& r, uint32_t parent); // last among the parent's children
    void Unlink(Record& r);
    bool IsInside(uint32_t id, uint32_t ancestor) const;
    uint32_t CopyTree(const Record& src, uint32_t parent, bool withAcl, Ctx& c);
    void Walk(const Record& r, const std::function<void(const Record&)>& fn) const;
    void SetDeleted(Record& r, bool deleted, const Ctx& c, bool checkRights);
    void SetErased(Record& r, bool erased);
    uint32_t RestoreFolder();
    struct LoadCtx {
        std::map<uint32_t, Record> Out;
        std::set<uint32_t> Reserved; // ids the fixture gives
        uint32_t Next = 1;
    };
    bool LoadRecord(const Json& j, uint32_t parent, bool isRoot, LoadCtx& lc, uint32_t& id, std::string& error);
    Json SaveRecord(const Record& r) const;

    std::map<uint32_t, Record> FRecs;
    // A folder's live children, each with its prev/next: a record's reply costs the same in a folder of any size.
    struct SiblingIndex {
        std::unordered_map<uint32_t, SiblingLinks> Links;
        uint32_t LastLive = 0;
    };
    mutable std::unordered_map<uint32_t, SiblingIndex> FSiblings; // by folder id
    std::vector<User> FUsers;
    std::map<std::string, std::string> FAccounts; // sid -> display name
    std::map<uint32_t, Session> FSessions;
    std::map<std::string, std::string> FChecked; // login\ndomain (lower case) -> computer of the last good check
    std::string FOptions;
    uint32_t FNextId = 1;
    uint32_t FNextSession = 1001;
};

} // namespace kvnfake
