/*
 * Holds the state of a fake record server and answers decoded requests against it: a tree of
 * records keyed by id, plus users, account names, options and sessions, all loaded from and saved
 * to JSON fixtures. Load first collects every id the fixture gives and then builds the tree
 * through LoadRecord, replacing the old state only when the whole fixture passes. Handle answers
 * the pass check, logon and logoff without a session; every other command needs a known session,
 * whose user then sets the rights each command checks. Rights come from the nearest
 * RightsOverride, else from the record's own and inherited ACL, else from the user's default
 * rights, and ToJson uses them to blank what the user may not see. Tree edits go through
 * AddRecord, Link, Unlink and SetErased, each of which calls TreeChanged.
 */
#include "tests/fakeserver/FakeState.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>

namespace kvnfake {

namespace {

// How a content key is treated. Number keys travel as integers. Password keys are blanked in
// replies to a user without the Passwords right, and a save by such a user leaves them alone.
// Always and Text are handled alike by the code below. IsTextKey accepts every kind except Number
// as fixture text.
enum class KeyKind { Always, Text, Password, Number };

struct KeyDef {
    const char* Key;
    KeyKind Kind;
};

// The content keys of a record in the order they travel; "Co" and "Eo" are handled with the dates.
constexpr KeyDef ContentKeys[] = {
    {"Na", KeyKind::Always},   {"Lo", KeyKind::Always}, {"Do", KeyKind::Text},   {"Pa", KeyKind::Password},
    {"Ur", KeyKind::Text},     {"Ss", KeyKind::Text},   {"S0", KeyKind::Text},   {"SL", KeyKind::Text},
    {"SP", KeyKind::Password}, {"Pr", KeyKind::Text},   {"P0", KeyKind::Text},   {"PL", KeyKind::Text},
    {"PP", KeyKind::Password}, {"Fd", KeyKind::Text},   {"F0", KeyKind::Text},   {"FL", KeyKind::Text},
    {"FP", KeyKind::Password}, {"A", KeyKind::Text},    {"C1", KeyKind::Text},   {"C2", KeyKind::Text},
    {"C3", KeyKind::Text},     {"Cm", KeyKind::Text},   {"Ic", KeyKind::Number},
};

// The index of each name is the scope number that Search switches on, from Anywhere = 0 to Erased
// = 13. Search matches the name without regard to case, and a name not in the list leaves the
// scope at 0.
constexpr const char* ScopeNames[] = {"Anywhere", "Name",    "Login",  "Password", "Url",       "Comment",  "Star",
                                      "Security", "Created", "Edited", "Expires",  "WithFiles", "WeakPass", "Erased"};

// Flags a client may set or clear with a save or a create.
constexpr uint32_t UserFlags = recExpires | recStar | recAsFolder;

// Lowercases one byte at a time. Each char is cast to unsigned char first, because passing a
// negative char to tolower is undefined.
std::string Lower(std::string s) {
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// An empty needle is found at position 0, so it matches any text. Searches rely on this to make an
// empty search string match everything.
bool ContainsNoCase(const std::string& hay, const std::string& needle) {
    return Lower(hay).find(Lower(needle)) != std::string::npos;
}

// Parses with exceptions turned off. Invalid text leaves a discarded value in out and returns
// false, and out is overwritten either way.
bool ParseJson(const std::string& text, Json& out) {
    out = Json::parse(text, nullptr, false);
    return !out.is_discarded();
}

// Returns an empty string when o is not an object, when the key is missing, or when its value is
// not a string. A number stored under the key therefore reads as "".
std::string Str(const Json& o, const char* key) {
    if (!o.is_object()) return {};
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts integers, and floats truncated toward zero (3.9 gives 3). On false, v is left unchanged,
// so callers can preset a default: Search presets Days = 7 and relies on this.
bool Int(const Json& o, const char* key, int64_t& v) {
    if (!o.is_object()) return false;
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (it->is_number_integer()) {
        v = it->get<int64_t>();
        return true;
    }
    if (it->is_number_float()) {
        v = static_cast<int64_t>(it->get<double>());
        return true;
    }
    return false;
}

// Narrows to 32 bits by a plain cast, so -1 comes out as 0xFFFFFFFF. def is used only when the key
// is missing or its value is not a number.
uint32_t U32(const Json& o, const char* key, uint32_t def = 0) {
    int64_t v = 0;
    return Int(o, key, v) ? static_cast<uint32_t>(v) : def;
}

// True only for JSON true or a nonzero number. A string such as "true" reads as false.
bool Bool(const Json& o, const char* key) {
    if (!o.is_object()) return false;
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    int64_t v = 0;
    return Int(o, key, v) && v != 0;
}

// A fixture date: a number of seconds, or "now", "now+3d", "now-12h", "now+30m", "now+10s".
bool ParseDate(const Json& v, int64_t& out, std::string& error) {
    // Plain numbers are taken as seconds, and floats are truncated.
    if (v.is_number()) {
        out = v.is_number_float() ? static_cast<int64_t>(v.get<double>()) : v.get<int64_t>();
        return true;
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        // A prefix test: rfind from position 0 can only match at the start of the string.
        if (s.rfind("now", 0) == 0) {
            out = FakeState::Now();
            if (s.size() == 3) return true;
            const char sign = s[3];
            const char unit = s.back();
            // For "now-12h" (size 7): sign is '-', unit is 'h', num = substr(4, 2) = "12", so the
            // result is Now() - 43200. For "now+" the length underflows, substr(4, npos) gives "",
            // and the empty num is rejected.
            const std::string num = s.substr(4, s.size() - 5);
            int64_t mult = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : unit == 's' ? 1 : 0;
            if ((sign == '+' || sign == '-') && mult != 0 && !num.empty() &&
                std::all_of(num.begin(), num.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
                const int64_t d = std::stoll(num) * mult;
                out += sign == '+' ? d : -d;
                return true;
            }
        }
    }
    // Every form not returned above ends here, including "now" followed by an unknown unit or a
    // non-digit count.
    error = "bad date " + v.dump();
    return false;
}

// A text given as a string or as an array of lines.
bool ParseLines(const Json& v, std::string& out) {
    // Lines are joined with '\n' and no newline is added after the last one, so ["a","b"] gives
    // "a\nb" and [] gives "". A non-string element fails the parse, leaving out partly built.
    if (v.is_string()) {
        out = v.get<std::string>();
        return true;
    }
    if (!v.is_array()) return false;
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) return false;
        if (i > 0) out += '\n';
        out += v[i].get<std::string>();
    }
    return true;
}

// LoadRecord uses this to accept a fixture key as a text field: every content key except Ic, plus
// the creator and editor keys Co and Eo, which ContentKeys leaves out.
bool IsTextKey(const std::string& k) {
    for (const auto& d : ContentKeys)
        if (k == d.Key) return d.Kind != KeyKind::Number;
    return k == "Co" || k == "Eo";
}

} // namespace

// Empty when the key is missing or holds a non-string value.
std::string Record::Text(const char* key) const {
    return Str(Fields, key);
}

// 0 when the key is missing or holds a non-number.
int64_t Record::Number(const char* key) const {
    int64_t v = 0;
    return Int(Fields, key, v) ? v : 0;
}

// One text in the payload, encoded by PutText. Texts below writes two texts one after the other.
Reply Reply::Text(const std::string& text) {
    Reply r;
    PutText(r.Payload, text);
    return r;
}

Reply Reply::Texts(const std::string& first, const std::string& second) {
    Reply r;
    PutText(r.Payload, first);
    PutText(r.Payload, second);
    return r;
}

// Local wall-clock seconds: Unix time plus the zone's offset, daylight saving included. At UTC+2
// it is 7200 ahead of time(). Every date this state stores or compares is on this scale.
int64_t FakeState::Now() {
    const time_t t = time(nullptr);
    struct tm lt {};
    localtime_r(&t, &lt);
    return static_cast<int64_t>(t) + lt.tm_gmtoff;
}

// Starts with a lone root folder, id 0 with an empty name, so requests can be answered before any
// fixture is loaded. Load replaces the whole map.
FakeState::FakeState() {
    Record root;
    root.Flags = recFolder;
    root.Fields["Na"] = "";
    root.Fields["R"] = Now();
    root.Fields["D"] = Now();
    FRecs[0] = root;
}

// ---------------------------------------------------------------------------------------------------------------------
// Fixture

bool FakeState::LoadRecord(const Json& j, uint32_t parent, bool isRoot, LoadCtx& lc, uint32_t& id, std::string& error) {
    // Builds one record from a fixture object into lc.Out and then recurses into its children,
    // handing each child's id back through id so that the caller can append it to the parent's
    // Children in fixture order.
    if (!j.is_object()) {
        error = "a record is not an object";
        return false;
    }
    Record r;
    r.Parent = parent;
    if (isRoot) {
        r.Id = 0;
        // The root may omit "I" or give 0. U32 reads a missing key as 0.
        if (U32(j, "I") != 0) {
            error = "the root must have id 0";
            return false;
        }
    } else if (j.contains("I")) {
        int64_t v = 0;
        // A given id must lie in 1..0xFFFFFFFF and must not have been used by a record built
        // earlier in walk order. Auto-numbered ids never take a given id, because they also avoid
        // lc.Reserved.
        if (!Int(j, "I", v) || v <= 0 || v > 0xFFFFFFFFll || lc.Out.count(static_cast<uint32_t>(v))) {
            error = "bad or repeated id " + j["I"].dump();
            return false;
        }
        r.Id = static_cast<uint32_t>(v);
    } else {
        // Numbered after every id the fixture gives, so that none collides.
        while (lc.Out.count(lc.Next) || lc.Reserved.count(lc.Next))
            ++lc.Next;
        // Given ids {5, 9}: Load starts lc.Next at 10, so records without an id get 10, 11 and so
        // on. The loop above still skips any id already taken.
        r.Id = lc.Next++;
    }
    // Record whether R and D were given, so that defaults can be filled in after the loop.
    bool haveR = false, haveD = false;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        const Json& v = it.value();
        // The id was handled above. Children are loaded only after this record is stored.
        if (k == "I" || k == "children") {
            continue;
        } else if (k == "R" || k == "D" || k == "X") {
            int64_t t = 0;
            if (!ParseDate(v, t, error)) return false;
            r.Fields[k] = t;
            haveR |= k == "R";
            haveD |= k == "D";
        } else if (k == "Ic") {
            if (!v.is_number_integer()) {
                error = "Ic must be a number";
                return false;
            }
            r.Fields[k] = v;
        } else if (k == "F") {
            // The computed bits are cleared because OutFlags derives them from files, history and
            // children, so a fixture cannot set them.
            r.Flags = U32(j, "F") & ~recComputed;
        } else if (k == "Sc") {
            // Rights returns this value for this record and for every record below it that has no
            // closer override.
            r.RightsOverride = U32(j, "Sc");
        } else if (k == "F2") {
            // Only bit 0 counts. LockSession stays 0, which no session ever has, so ToJson reports
            // this lock as another user's to every session.
            r.Locked = (U32(j, "F2") & 1) != 0;
        } else if (k == "S") {
            r.LockText = Str(j, "S");
        } else if (k == "erased") {
            r.Erased = Bool(j, "erased");
        } else if (k == "history") {
            if (!ParseLines(v, r.History)) {
                error = "history must be a text or an array of lines";
                return false;
            }
        } else if (k == "files") {
            if (!v.is_array()) {
                error = "files must be an array";
                return false;
            }
            // The date defaults to now. base64 takes precedence over text, and the name is checked
            // only after the data, so a nameless file with bad data reports the data error.
            for (const auto& f : v) {
                FileItem fi;
                fi.Name = Str(f, "name");
                fi.Date = Now();
                if (f.contains("date") && !ParseDate(f["date"], fi.Date, error)) return false;
                std::string text;
                if (f.contains("base64")) {
                    if (!Base64Decode(Str(f, "base64"), fi.Data)) {
                        error = "bad base64 in file " + fi.Name;
                        return false;
                    }
                } else if (f.contains("text") && ParseLines(f["text"], text)) {
                    fi.Data.assign(text.begin(), text.end());
                } else {
                    error = "file " + fi.Name + " needs text or base64";
                    return false;
                }
                if (fi.Name.empty()) {
                    error = "a file without a name";
                    return false;
                }
                r.Files.push_back(std::move(fi));
            }
        } else if (k == "acl") {
            if (!v.is_array()) {
                error = "acl must be an array";
                return false;
            }
            // The inherited bit is cleared because EffectiveAcl adds it to the entries it takes
            // from parents.
            for (const auto& e : v)
                r.Acl.push_back({Str(e, "S"), U32(e, "F") & ~secInherited});
        } else if (IsTextKey(k)) {
            std::string text;
            if (!ParseLines(v, text)) {
                error = "field " + k + " must be a text";
                return false;
            }
            r.Fields[k] = text;
        } else {
            // Any other key fails the whole load rather than being ignored.
            error = "unknown record key \"" + k + "\"";
            return false;
        }
    }
    // The root is always a folder, whatever its F says.
    if (isRoot) r.Flags |= recFolder;
    // Defaults: an empty name, a creation date of now, and an edit date equal to the creation
    // date. A locked record without lock text gets a generic text.
    if (!r.Fields.contains("Na")) r.Fields["Na"] = "";
    if (!haveR) r.Fields["R"] = Now();
    if (!haveD) r.Fields["D"] = r.Fields["R"];
    if (r.Locked && r.LockText.empty()) r.LockText = "Locked by another user";
    // The id and the folder test are read before r is moved into the map.
    id = r.Id;
    const bool folder = r.IsFolder();
    // The record is stored before its children load, so the loop below can append their ids to
    // lc.Out[id].Children.
    lc.Out[id] = std::move(r);
    if (j.contains("children")) {
        const Json& ch = j["children"];
        if (!ch.is_array()) {
            error = "children must be an array";
            return false;
        }
        // An empty children array is allowed on a non-folder.
        if (!folder && !ch.empty()) {
            error = "record " + std::to_string(id) + " has children but is not a folder";
            return false;
        }
        for (const auto& c : ch) {
            uint32_t cid = 0;
            // On error the partial lc.Out is discarded, because Load assigns FRecs only after
            // success.
            if (!LoadRecord(c, id, false, lc, cid, error)) return false;
            lc.Out[id].Children.push_back(cid);
        }
    }
    return true;
}

// Everything is parsed into locals first, and the state is replaced only at the end, so a fixture
// that fails leaves the previous state, sessions included, untouched.
bool FakeState::Load(const Json& fixture, std::string& error) {
    if (!fixture.is_object()) {
        error = "the fixture is not a JSON object";
        return false;
    }
    std::vector<User> users;
    if (fixture.contains("users")) {
        if (!fixture["users"].is_array()) {
            error = "users must be an array";
            return false;
        }
        for (const auto& u : fixture["users"]) {
            User x;
            x.Login = Str(u, "login");
            x.Password = Str(u, "password");
            x.Domain = Str(u, "domain");
            x.Code = Str(u, "code");
            x.Sid = Str(u, "sid");
            x.Name = Str(u, "name");
            // Logon replies with this value as MR, and 0 opens a session, so users log on by
            // default. Rights default to FullRights.
            x.Logon = U32(u, "logon", 0);
            x.Version = Str(u, "version");
            x.Rights = U32(u, "rights", FullRights);
            // A groups value that is not an array is ignored, and so is any group that is not a
            // string.
            if (u.contains("groups") && u["groups"].is_array())
                for (const auto& g : u["groups"])
                    if (g.is_string()) x.Groups.push_back(g.get<std::string>());
            if (x.Login.empty()) {
                error = "a user without a login";
                return false;
            }
            // The default sid is domain\login, or login alone: domain "D" with login "x" gives
            // "D\x".
            if (x.Sid.empty()) x.Sid = x.Domain.empty() ? x.Login : x.Domain + "\\" + x.Login;
            users.push_back(std::move(x));
        }
    }
    // Maps sid to display name. Fixture entries win, and each user without an entry is added with
    // the name, or else domain\login.
    std::map<std::string, std::string> accounts;
    if (fixture.contains("accounts") && fixture["accounts"].is_object())
        for (auto it = fixture["accounts"].begin(); it != fixture["accounts"].end(); ++it)
            if (it.value().is_string()) accounts[it.key()] = it.value().get<std::string>();
    for (const auto& u : users)
        if (!accounts.count(u.Sid))
            accounts[u.Sid] = !u.Name.empty() ? u.Name : (u.Domain.empty() ? u.Login : u.Domain + "\\" + u.Login);

    std::string options;
    // Options are optional and stay empty when missing. PassCheck returns them as text.
    if (fixture.contains("options") && !ParseLines(fixture["options"], options)) {
        error = "options must be INI text or an array of lines";
        return false;
    }

    // The code Handle answers to an unknown session. An integer is taken as is, and a string must
    // be a code name ParseCode knows.
    uint32_t unknownSession = rcDisconnect;
    if (fixture.contains("unknownSession")) {
        const Json& v = fixture["unknownSession"];
        if (v.is_number_integer())
            unknownSession = v.get<uint32_t>();
        else if (!v.is_string() || !ParseCode(v.get<std::string>(), unknownSession)) {
            error = "bad unknownSession";
            return false;
        }
    }

    LoadCtx lc;
    // A first pass collects every positive "I" in the tree before any record is built. If the
    // first child has no id and the second gives "I": 1, then Reserved is {1}, Next starts at 2,
    // and the first child gets 2 instead of colliding.
    std::function<void(const Json&)> collect = [&](const Json& j) {
        if (!j.is_object()) return;
        int64_t v = 0;
        if (Int(j, "I", v) && v > 0) lc.Reserved.insert(static_cast<uint32_t>(v));
        if (j.contains("children") && j["children"].is_array())
            for (const auto& c : j["children"])
                collect(c);
    };
    // A fixture without a root yields a lone root folder.
    const Json root = fixture.contains("root") ? fixture["root"] : Json::object();
    collect(root);
    // Reserved is ordered, so rbegin is the largest given id.
    lc.Next = lc.Reserved.empty() ? 1 : *lc.Reserved.rbegin() + 1;
    uint32_t rootId = 0;
    if (!LoadRecord(root, 0, true, lc, rootId, error)) return false;

    FRecs = std::move(lc.Out);
    TreeChanged();
    FUsers = std::move(users);
    FAccounts = std::move(accounts);
    FOptions = std::move(options);
    FSessions.clear();
    FChecked.clear();
    UnknownSessionReply = unknownSession;
    RequirePassCheck = Bool(fixture, "requirePassCheck");
    // Ids created later start above every loaded id, and NewId still skips any that are taken.
    FNextId = 1;
    for (const auto& [id, r] : FRecs)
        FNextId = std::max(FNextId, id + 1);
    // Session numbering restarts here on every load, 1001 by default.
    FNextSession = U32(fixture, "firstSession", 1001);
    return true;
}

// Writes the keys LoadRecord accepts, so the output loads again. Flags are the stored ones,
// because computed bits are never stored. The root's id is left out, and children whose ids are
// missing from the map are skipped. A session's lock is saved as F2 without its session, so it
// reloads as another user's lock.
Json FakeState::SaveRecord(const Record& r) const {
    Json j = Json::object();
    if (r.Id != 0) j["I"] = r.Id;
    for (const auto& d : ContentKeys)
        if (r.Fields.contains(d.Key)) j[d.Key] = r.Fields[d.Key];
    for (const char* k : {"R", "Co", "D", "Eo", "X"})
        if (r.Fields.contains(k)) j[k] = r.Fields[k];
    j["F"] = r.Flags;
    if (r.RightsOverride) j["Sc"] = *r.RightsOverride;
    if (r.Locked) {
        j["F2"] = 1;
        j["S"] = r.LockText;
    }
    if (r.Erased) j["erased"] = true;
    if (!r.History.empty()) j["history"] = r.History;
    if (!r.Files.empty()) {
        Json files = Json::array();
        for (const auto& f : r.Files)
            files.push_back({{"name", f.Name}, {"date", f.Date}, {"base64", Base64Encode(f.Data)}});
        j["files"] = files;
    }
    if (!r.Acl.empty()) {
        Json acl = Json::array();
        for (const auto& e : r.Acl)
            acl.push_back({{"S", e.Sid}, {"F", e.F}});
        j["acl"] = acl;
    }
    if (!r.Children.empty()) {
        Json ch = Json::array();
        for (uint32_t id : r.Children)
            if (const Record* c = Get(id)) ch.push_back(SaveRecord(*c));
        j["children"] = ch;
    }
    return j;
}

// Sessions, pass checks and session numbering are not written, so reloading the output starts with
// no one logged on. unknownSession is written by name through CodeName.
Json FakeState::Save() const {
    Json j = Json::object();
    j["options"] = FOptions;
    j["unknownSession"] = CodeName(UnknownSessionReply);
    j["requirePassCheck"] = RequirePassCheck;
    Json users = Json::array();
    for (const auto& u : FUsers) {
        Json x = {{"login", u.Login}, {"password", u.Password}, {"domain", u.Domain},
                  {"sid", u.Sid},     {"logon", u.Logon},       {"rights", u.Rights}};
        if (!u.Code.empty()) x["code"] = u.Code;
        if (!u.Name.empty()) x["name"] = u.Name;
        if (!u.Version.empty()) x["version"] = u.Version;
        if (!u.Groups.empty()) x["groups"] = u.Groups;
        users.push_back(x);
    }
    j["users"] = users;
    Json acc = Json::object();
    for (const auto& [sid, name] : FAccounts)
        acc[sid] = name;
    j["accounts"] = acc;
    j["root"] = SaveRecord(*Get(0));
    return j;
}

// One record without its children, plus its parent id under "O". A null Json comes back when the
// id is unknown.
Json FakeState::RecordFixture(uint32_t id) const {
    const Record* r = Get(id);
    if (!r) return Json();
    Json j = SaveRecord(*r);
    j.erase("children");
    j["O"] = r->Parent;
    return j;
}

// ---------------------------------------------------------------------------------------------------------------------
// Tree helpers

Record* FakeState::Get(uint32_t id) {
    // The pointer points into a std::map, so it stays valid when other records are inserted. Load
    // replaces the whole map.
    auto it = FRecs.find(id);
    return it == FRecs.end() ? nullptr : &it->second;
}

const Record* FakeState::Get(uint32_t id) const {
    auto it = FRecs.find(id);
    return it == FRecs.end() ? nullptr : &it->second;
}

// The writable lookup calls TreeChanged, because the caller may change the record through the
// pointer. The const one below does not.
Record* FakeState::Find(uint32_t id) {
    TreeChanged();
    return Get(id);
}

const Record* FakeState::Find(uint32_t id) const {
    return Get(id);
}

// Erased records count as missing, while deleted ones (recDeleted) are still live. Most commands
// look records up through this, so an erased id answers msgErr.
Record* FakeState::Live(uint32_t id) {
    Record* r = Get(id);
    return r && !r->Erased ? r : nullptr;
}

// Splits on '/' and skips empty segments, so "/a//b/" finds the same record as "a/b", and "" or
// "/" gives the root. Each step takes the first live child whose name matches exactly, case
// included. Deleted records can be found.
std::optional<uint32_t> FakeState::FindPath(const std::string& path) const {
    const Record* cur = Get(0);
    size_t pos = 0;
    while (cur && pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        const std::string name = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (name.empty()) continue;
        const Record* found = nullptr;
        for (uint32_t id : cur->Children) {
            const Record* c = Get(id);
            if (c && !c->Erased && c->Text("Na") == name) {
                found = c;
                break;
            }
        }
        cur = found;
    }
    if (!cur) return std::nullopt;
    return cur->Id;
}

// The lock is set for session 0, which no session has, so every session sees it as another user's.
// Unlocking clears the text. Erased records are not excluded.
bool FakeState::SetLock(uint32_t id, bool locked, const std::string& text) {
    Record* r = Get(id);
    if (!r) return false;
    r->Locked = locked;
    r->LockSession = 0;
    r->LockText = locked ? text : std::string();
    return true;
}

// Logins match without regard to case. A user without a domain matches any domain. The first match
// in fixture order wins.
const User* FakeState::FindUser(const std::string& login, const std::string& domain) const {
    for (const auto& u : FUsers)
        if (Lower(u.Login) == Lower(login) && (u.Domain.empty() || Lower(u.Domain) == Lower(domain))) return &u;
    return nullptr;
}

// Own entries come first, then the parent's effective entries marked inherited, and so on up to
// the root, unless recOwnSecurity stops the climb. Root ACL [A], folder ACL [B] and an item with
// no ACL of its own give the item [B|inherited, A|inherited].
std::vector<SecEntry> FakeState::EffectiveAcl(const Record& r) const {
    std::vector<SecEntry> out = r.Acl;
    if (r.Id != 0 && !(r.Flags & recOwnSecurity))
        if (const Record* p = Get(r.Parent))
            for (auto e : EffectiveAcl(*p)) {
                e.F |= secInherited;
                out.push_back(e);
            }
    return out;
}

// The nearest RightsOverride on the record or an ancestor wins outright. Otherwise the rights are
// the union of the effective entries naming the user's sid or one of their groups, without the
// group and inherited bits. Only an empty effective ACL falls back to the user's default rights,
// so an ACL that names neither the user nor a group gives 0.
uint32_t FakeState::Rights(const Record& r, const User& u) const {
    for (const Record* p = &r; p;) {
        if (p->RightsOverride) return *p->RightsOverride;
        if (p->Id == 0) break;
        p = Get(p->Parent);
    }
    const auto acl = EffectiveAcl(r);
    if (acl.empty()) return u.Rights;
    uint32_t rights = 0;
    for (const auto& e : acl)
        if (e.Sid == u.Sid || std::find(u.Groups.begin(), u.Groups.end(), e.Sid) != u.Groups.end()) rights |= e.F;
    return rights & ~(secGroup | secInherited);
}

// Stored computed bits are cleared first, so only the current ones are sent. For a folder, each
// live child adds one kind: deleted, folder (also as-folder), or content.
uint32_t FakeState::OutFlags(const Record& r) const {
    uint32_t f = r.Flags & ~recComputed;
    if (!r.Files.empty()) f |= recFiles;
    if (!r.History.empty()) f |= recHistory;
    if (r.IsFolder())
        for (uint32_t id : r.Children) {
            const Record* c = Get(id);
            if (!c || c->Erased) continue;
            if (c->IsDeleted())
                f |= recHasDeleted;
            else if (c->Flags & (recFolder | recAsFolder))
                f |= recHasFolders;
            else
                f |= recHasContent;
        }
    return f;
}

// Collects the names of the ancestors below the root, so an item in folder B inside A gives
// "\A\B\". The root and its direct children give "\".
std::string FakeState::FolderPath(const Record& r) const {
    std::vector<std::string> names;
    for (const Record* p = Get(r.Parent); p && p->Id != 0 && r.Id != 0; p = Get(p->Parent))
        names.push_back(p->Text("Na"));
    std::string path = "\\";
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += *it + "\\";
    return path;
}

// Rights are worked out once per record. The root is always readable, and the name is sent even
// without the Read right.
Json FakeState::ToJson(const Record& r, const Ctx& c, bool withPath, const SiblingLinks* links) const {
    const uint32_t sc = Rights(r, *c.U);
    const bool read = (sc & secRead) != 0 || r.Id == 0;
    const bool passwords = read && (sc & secPasswords) != 0;
    Json j = Json::object();
    // Every key is sent, empty or not, so that a client refreshing a cached record loses stale values.
    for (const auto& d : ContentKeys) {
        if (d.Kind == KeyKind::Number) {
            j[d.Key] = read ? r.Number(d.Key) : 0;
            continue;
        }
        std::string v = r.Text(d.Key);
        // A root without a name shows the server name the session gave in its pass check, or
        // "localhost".
        if (r.Id == 0 && std::string(d.Key) == "Na" && v.empty()) v = c.S->Server.empty() ? "localhost" : c.S->Server;
        if ((!read && std::string(d.Key) != "Na") || (d.Kind == KeyKind::Password && !passwords)) v.clear();
        j[d.Key] = v;
    }
    j["R"] = r.Number("R");
    j["Co"] = r.Text("Co");
    j["D"] = r.Number("D");
    j["Eo"] = r.Text("Eo");
    const uint32_t f = OutFlags(r);
    // The expiry date is sent only when the expires flag is set.
    if (f & recExpires) j["X"] = r.Number("X");
    j["F"] = f;
    j["I"] = r.Id;
    j["O"] = r.Parent;
    // Tree links among the live siblings and children.
    uint32_t child = 0, prev = 0, next = 0;
    for (uint32_t id : r.Children)
        if (const Record* x = Get(id); x && !x->Erased) {
            child = id;
            break;
        }
    if (links) {
        prev = links->Prev;
        next = links->Next;
    } else if (r.Id != 0) {
        const SiblingLinks own = LinksOf(r);
        prev = own.Prev;
        next = own.Next;
    }
    j["C"] = child;
    j["P"] = prev;
    j["N"] = next;
    // Sessions start numbering above 0, so a fixture lock (session 0) always shows as another's. A
    // session's own lock shows F2 = 0 and no text.
    const bool lockedByOther = r.Locked && r.LockSession != c.S->Id;
    j["F2"] = lockedByOther ? 1 : 0;
    Json att = Json::array();
    for (const auto& file : r.Files)
        att.push_back({{"N", file.Name}, {"D", file.Date}, {"S", file.Data.size()}});
    // The attachment list (name, date, size) is sent as a JSON string inside the object, without
    // the data.
    j["Fs"] = att.dump();
    j["S"] = lockedByOther ? r.LockText : std::string();
    j["Sc"] = sc;
    if (withPath) j["Ph"] = FolderPath(r);
    return j;
}

// On the first call for a parent, FSiblings caches prev/next links among its live children.
// Children [3, 4 erased, 5] give 3 → {0, 5} and 5 → {3, 0}.
FakeState::SiblingLinks FakeState::LinksOf(const Record& r) const {
    const Record* p = Get(r.Parent);
    if (!p) return {};
    auto [it, added] = FSiblings.try_emplace(p->Id);
    SiblingIndex& index = it->second;
    if (added) {
        uint32_t prev = 0;
        for (uint32_t id : p->Children) {
            const Record* x = Get(id);
            if (!x || x->Erased) continue;
            index.Links[id].Prev = prev;
            if (prev != 0) index.Links[prev].Next = id;
            prev = id;
        }
        index.LastLive = prev;
    }
    // One not among them (an erased record a search found) comes after all of them.
    const auto own = index.Links.find(r.Id);
    // In that example, 4 gets {5, 0}.
    return own != index.Links.end() ? own->second : SiblingLinks{index.LastLive, 0};
}

// Skips taken ids and 0, which belongs to the root.
uint32_t FakeState::NewId() {
    while (FRecs.count(FNextId) || FNextId == 0)
        ++FNextId;
    return FNextId++;
}

// The new record gets a fresh id and goes at the end of the parent's children. The reference stays
// valid for the same reason Get's pointer does.
Record& FakeState::AddRecord(uint32_t parent, Record r) {
    r.Id = NewId();
    const uint32_t id = r.Id;
    Record& added = FRecs[id] = std::move(r);
    Link(added, parent);
    return added;
}

// Appends at the end and resets Parent, which Unlink leaves alone.
void FakeState::Link(Record& r, uint32_t parent) {
    r.Parent = parent;
    FRecs[parent].Children.push_back(r.Id);
    TreeChanged();
}

// Uses r.Parent to find the old parent, so a move must Unlink before Link changes Parent.
void FakeState::Unlink(Record& r) {
    if (Record* p = Get(r.Parent)) {
        auto& ch = p->Children;
        ch.erase(std::remove(ch.begin(), ch.end(), r.Id), ch.end());
    }
    TreeChanged();
}

// True when id is the ancestor itself or lies below it. RecCmd uses this to refuse copying or
// moving a record into itself or into its own subtree.
bool FakeState::IsInside(uint32_t id, uint32_t ancestor) const {
    for (const Record* p = Get(id); p; p = Get(p->Parent)) {
        if (p->Id == ancestor) return true;
        if (p->Id == 0) break;
    }
    return false;
}

// Visits every descendant in pre-order, erased ones included, but not r itself.
void FakeState::Walk(const Record& r, const std::function<void(const Record&)>& fn) const {
    for (uint32_t id : r.Children)
        if (const Record* c = Get(id)) {
            fn(*c);
            Walk(*c, fn);
        }
}

// With checkRights, a record without the Delete right is left alone and so is its whole subtree,
// because the return comes before the recursion. Erased children are skipped.
void FakeState::SetDeleted(Record& r, bool deleted, const Ctx& c, bool checkRights) {
    if (checkRights && !(Rights(r, *c.U) & secDelete)) return; // kept: the user was told that such records are skipped
    if (deleted)
        r.Flags |= recDeleted;
    else
        r.Flags &= ~recDeleted;
    for (uint32_t id : std::vector<uint32_t>(r.Children))
        if (Record* ch = Get(id); ch && !ch->Erased) SetDeleted(*ch, deleted, c, checkRights);
}

// Recurses only into children whose state differs. Erasing drops any lock. Erasing a folder whose
// deleted flag is cleared is not done here; unerasing clears recDeleted, so restored items come
// back live.
void FakeState::SetErased(Record& r, bool erased) {
    r.Erased = erased;
    TreeChanged();
    if (erased) {
        r.Locked = false;
        r.LockText.clear();
    } else {
        r.Flags &= ~recDeleted;
    }
    for (uint32_t id : std::vector<uint32_t>(r.Children))
        if (Record* ch = Get(id); ch && ch->Erased != erased) SetErased(*ch, erased);
}

// Reuses the first live child of the root that carries recRestoreFolder, or else creates a
// "Recovered" folder under the root.
uint32_t FakeState::RestoreFolder() {
    for (uint32_t id : FRecs[0].Children)
        if (const Record* c = Get(id); c && !c->Erased && (c->Flags & recRestoreFolder)) return id;
    Record r;
    r.Flags = recFolder | recRestoreFolder;
    r.Fields["Na"] = "Recovered";
    r.Fields["R"] = Now();
    r.Fields["D"] = Now();
    return AddRecord(0, std::move(r)).Id;
}

// Copies fields, files and flags without the deleted bit. The ACL and recOwnSecurity are copied
// only with withAcl. History and locks are not copied. Both dates become now and both user names
// become the copying user. Erased and deleted children are left out.
uint32_t FakeState::CopyTree(const Record& src, uint32_t parent, bool withAcl, Ctx& c) {
    Record r;
    r.Fields = src.Fields;
    r.Flags = src.Flags & ~recDeleted;
    if (!withAcl) r.Flags &= ~recOwnSecurity;
    r.Files = src.Files;
    if (withAcl) r.Acl = src.Acl;
    const std::string who = c.U->Domain.empty() ? c.U->Login : c.U->Domain + "\\" + c.U->Login;
    r.Fields["R"] = Now();
    r.Fields["Co"] = who;
    r.Fields["D"] = Now();
    r.Fields["Eo"] = who;
    const std::vector<uint32_t> kids = src.Children; // the source may grow when copied into itself
    const uint32_t id = AddRecord(parent, std::move(r)).Id;
    for (uint32_t k : kids)
        if (const Record* ch = Get(k); ch && !ch->Erased && !ch->IsDeleted()) CopyTree(*ch, id, withAcl, c);
    return id;
}

// Every content key is overwritten from j, with a missing key read as "" or 0. The exception is
// password keys on a save by a user without read and password rights, which keep their stored
// values.
void FakeState::ApplyFields(Record& r, const Json& j, bool creating, const std::string& who, bool passwords) {
    for (const auto& d : ContentKeys) {
        // Replies to a user without the Passwords right carry them blank: a save by that user keeps them.
        if (d.Kind == KeyKind::Password && !passwords && !creating) continue;
        if (d.Kind == KeyKind::Number)
            r.Fields[d.Key] = static_cast<int64_t>(U32(j, d.Key));
        else
            r.Fields[d.Key] = Str(j, d.Key); // a save carries every field: a missing one is empty
    }
    int64_t t = 0;
    if (creating) {
        // On create, R and Co come from the request when given (R nonzero, Co non-empty), else now
        // and the current user.
        r.Fields["R"] = Int(j, "R", t) && t != 0 ? t : Now();
        const std::string co = Str(j, "Co");
        r.Fields["Co"] = co.empty() ? who : co;
    }
    // Every save sets the edit date and editor: from the request when given, else now and the
    // current user.
    r.Fields["D"] = Int(j, "D", t) && t != 0 ? t : Now();
    const std::string eo = Str(j, "Eo");
    r.Fields["Eo"] = eo.empty() ? who : eo;
    const uint32_t f = U32(j, "F");
    // Only the bits in UserFlags come from the client. Stored recFolder|recStar with F =
    // recExpires becomes recFolder|recExpires.
    r.Flags = (r.Flags & ~UserFlags) | (f & UserFlags);
    if (creating)
        r.Flags |= f & (recFolder | recOwnSecurity); // a new item may start with its own access list
    else if (!(f & recDeleted))
        r.Flags &= ~recDeleted; // a save of the record without the deleted bit restores it
    // Clearing recExpires leaves X stored, but ToJson no longer sends it.
    if ((r.Flags & recExpires) && Int(j, "X", t)) r.Fields["X"] = t;
}

// ---------------------------------------------------------------------------------------------------------------------
// Requests

Reply FakeState::Handle(const Request& q, const WireKeys& keys) {
    // The first switch answers the requests that need no session and refuses unknown codes. Other
    // msgClient flags fall through to the session check, after which 0x4000 answers Ok.
    switch (q.Code) {
    case msgPass:
        return q.Flags == 3 ? PassCheck(q, keys) : Reply::Fail(msgErrParams);
    case msgClient:
        if (q.Flags == 0x1000) return Logon(q);
        if (q.Flags == 0x8000) return Logoff(q);
        break;
    case msgRec:
    case msgRecGet:
    case msgRecSet:
    case msgRecsGet:
    case msgSearch:
    case msgFile:
    case msgHistory:
    case msgSec:
    case msgTest:
        break;
    default:
        return Reply::Fail(msgUnknown);
    }
    auto sit = FSessions.find(q.Session);
    // A session whose user has since left the fixture is refused with the same code as an unknown
    // session.
    if (sit == FSessions.end()) return Reply::Fail(UnknownSessionReply);
    Session& s = sit->second;
    const User* u = FindUser(s.Login, s.Domain);
    if (!u) return Reply::Fail(UnknownSessionReply);
    // Counts the requests made under each session.
    ++s.Requests;
    Ctx c{&s, u};
    switch (q.Code) {
    case msgClient:
        return q.Flags == 0x4000 ? Reply::Ok() : Reply::Fail(msgErrParams);
    case msgRec:
        return RecCmd(q, c);
    case msgRecGet:
        return RecGet(q, c);
    case msgRecSet:
        return RecSet(q, c);
    case msgRecsGet:
        return RecsGet(q, c);
    case msgSearch:
        return Search(q, c);
    case msgFile:
        return FileCmd(q, c);
    case msgHistory:
        return HistoryCmd(q, c);
    case msgSec:
        return SecCmd(q, c);
    case msgTest:
        return Reply::Text("Echo: " + q.Text1);
    default:
        return Reply::Fail(msgUnknown);
    }
}

// Text1 is an enciphered JSON object, and P and F are enciphered again inside it. The code is
// checked only when the user has one. On success, C is kept under the lowercased login and domain,
// and ToJson later shows it as the root's name. The reply is the options text.
Reply FakeState::PassCheck(const Request& q, const WireKeys& keys) {
    Json j;
    if (!ParseJson(keys.DecryptText(q.Text1), j) || !j.is_object()) return Reply::Fail(msgErrParams);
    const std::string login = Str(j, "L"), domain = Str(j, "D");
    const std::string password = keys.DecryptText(Str(j, "P"));
    const std::string code = keys.DecryptText(Str(j, "F"));
    const User* u = FindUser(login, domain);
    if (!u || u->Password != password || (!u->Code.empty() && u->Code != code)) return Reply::Fail(msgErr);
    FChecked[Lower(u->Login) + "\n" + Lower(u->Domain)] = Str(j, "C");
    return Reply::Text(FOptions);
}

// MR is the user's Logon value, or 1 when the user is unknown or a required pass check is missing.
// MR 0 opens a session with a fresh id (skipping 0 and taken ones), and MR 2 or 3 carries a
// version, "7.1" by default. u is dereferenced only when MR came from it.
Reply FakeState::Logon(const Request& q) {
    Json j;
    if (!ParseJson(q.Text1, j) || !j.is_object()) return Reply::Fail(msgErrParams);
    const User* u = FindUser(Str(j, "L"), Str(j, "D"));
    const std::string key = u ? Lower(u->Login) + "\n" + Lower(u->Domain) : std::string();
    uint32_t mr = 1;
    if (u && (!RequirePassCheck || FChecked.count(key))) mr = u->Logon;
    Json r = Json::object();
    r["MR"] = mr;
    if (mr == 0) {
        Session s;
        while (FSessions.count(FNextSession) || FNextSession == 0)
            ++FNextSession;
        s.Id = FNextSession++;
        s.Login = u->Login;
        s.Domain = u->Domain;
        s.Host = Str(j, "C");
        auto it = FChecked.find(key);
        s.Server = it != FChecked.end() ? it->second : std::string();
        s.Started = Now();
        FSessions[s.Id] = s;
        r["I"] = s.Id;
    } else if (mr == 2 || mr == 3) {
        r["C"] = u && !u->Version.empty() ? u->Version : "7.1";
    }
    return Reply::Text(r.dump());
}

// The session id comes from the request's session field, or from Id when that is 0. Every lock the
// session held is released.
Reply FakeState::Logoff(const Request& q) {
    // A session the server does not know (logged off already, or from before a restart) is refused as for any
    // other request of it.
    const uint32_t id = q.Session != 0 ? q.Session : q.Id;
    if (!FSessions.erase(id)) return Reply::Fail(UnknownSessionReply);
    for (auto& [rid, r] : FRecs)
        if (r.Locked && r.LockSession == id) {
            r.Locked = false;
            r.LockText.clear();
        }
    return Reply::Ok();
}

// Only flags 0 and 0x20000 are accepted. No rights are checked here; ToJson blanks what the user
// may not read.
Reply FakeState::RecGet(const Request& q, Ctx& c) {
    if (q.Flags != 0x20000 && q.Flags != 0) return Reply::Fail(msgErrParams);
    const Record* r = Live(q.Id);
    if (!r) return Reply::Fail(msgErr);
    return Reply::Text(ToJson(*r, c, false).dump());
}

// The JSON is parsed before the record is checked, so bad JSON answers msgErrParams even for an
// unknown id. Flags 0 save, 1 takes or drops the edit lock, and 0x10001 drops only the caller's
// own lock and returns the record.
Reply FakeState::RecSet(const Request& q, Ctx& c) {
    Record* r = Live(q.Id);
    Json j;
    if (!ParseJson(q.Text1, j) || !j.is_object()) return Reply::Fail(msgErrParams);
    if (!r) return Reply::Fail(msgErr);
    const uint32_t sc = Rights(*r, *c.U);
    const std::string who = c.U->Domain.empty() ? c.U->Login : c.U->Domain + "\\" + c.U->Login;
    switch (q.Flags) {
    case 0:
        if (!(sc & secWrite)) return Reply::Fail(msgErr);
        // Passwords are written only by a user who can read them. Otherwise ApplyFields keeps the
        // stored ones.
        ApplyFields(*r, j, false, who, (sc & secRead) && (sc & secPasswords));
        return Reply::Ok();
    case 1:
        if (!(sc & secRead)) return Reply::Fail(msgErr);
        // The holder may renew or drop its own lock.
        if (r->Locked && r->LockSession != c.S->Id) return Reply::Fail(msgErr); // someone else holds it
        if (U32(j, "F2") & 1) {
            r->Locked = true;
            r->LockSession = c.S->Id;
            r->LockText = "Edited by " + who + (c.S->Host.empty() ? "" : " on " + c.S->Host);
        } else {
            r->Locked = false;
            r->LockText.clear();
        }
        return Reply::Ok();
    case 0x10001:
        // Only the holder's lock goes; another user's lock stays until that user lets it go.
        if (r->Locked && r->LockSession == c.S->Id && !(U32(j, "F2") & 1)) {
            r->Locked = false;
            r->LockText.clear();
        }
        return Reply::Text(ToJson(*r, c, false).dump());
    default:
        return Reply::Fail(msgErrParams);
    }
}

// Flags 0x70000, 0x40000 or 0x60000 (folders only), optionally with 0x8000 to include deleted
// records. The folder needs the Navigation right.
Reply FakeState::RecsGet(const Request& q, Ctx& c) {
    const uint32_t kind = q.Flags & ~0x8000u;
    if (kind != 0x70000 && kind != 0x60000 && kind != 0x40000) return Reply::Fail(msgErrParams);
    const bool withDeleted = (q.Flags & 0x8000) != 0;
    const bool foldersOnly = kind == 0x60000;
    const Record* f = Live(q.Id);
    if (!f || !f->IsFolder()) return Reply::Fail(msgErr);
    if (!(Rights(*f, *c.U) & secNavigation)) return Reply::Fail(msgErr);
    // The live children in order, once: each one's siblings are its neighbours here (a linear listing).
    std::vector<const Record*> live;
    live.reserve(f->Children.size());
    for (uint32_t id : f->Children)
        if (const Record* ch = Get(id); ch && !ch->Erased) live.push_back(ch);
    Json arr = Json::array();
    for (size_t i = 0; i < live.size(); ++i) {
        const Record* ch = live[i];
        if ((ch->IsDeleted() && !withDeleted) || (foldersOnly && !ch->IsFolder())) continue;
        // Links come from the full live list, so a sibling filtered out of the listing can still
        // be named as a neighbour. With live [A, B deleted, C] and no deleted records requested,
        // A's N is B.
        const SiblingLinks links{i > 0 ? live[i - 1]->Id : 0u, i + 1 < live.size() ? live[i + 1]->Id : 0u};
        arr.push_back(ToJson(*ch, c, false, &links));
    }
    return Reply::Text(arr.dump());
}

// The lock text set at creation carries no host, unlike the text RecSet sets.
Reply FakeState::RecCmd(const Request& q, Ctx& c) {
    const std::string who = c.U->Domain.empty() ? c.U->Login : c.U->Domain + "\\" + c.U->Login;
    switch (q.Flags) {
    case 0x1000: { // create
        Json j;
        if (!ParseJson(q.Text1, j) || !j.is_object()) return Reply::Fail(msgErrParams);
        Record* p = Live(U32(j, "O"));
        // The parent must be a live folder, not deleted, on which the user has Create or Owner.
        if (!p || !p->IsFolder() || p->IsDeleted() || !(Rights(*p, *c.U) & (secCreate | secOwner)))
            return Reply::Fail(msgErr);
        Record r;
        ApplyFields(r, j, true, who);
        if (U32(j, "F2") & 1) {
            r.Locked = true;
            r.LockSession = c.S->Id;
            r.LockText = "Edited by " + who;
        }
        const Record& added = AddRecord(p->Id, std::move(r));
        return Reply::Text(ToJson(added, c, false).dump());
    }
    case 4: { // may the whole subtree go?
        const Record* r = Live(q.Id);
        if (!r) return Reply::Fail(msgErr);
        Json j;
        uint32_t need = secDelete;
        // The right needed defaults to Delete, or the mask given as Sc. All of its bits must be
        // present.
        if (ParseJson(q.Text1, j) && j.is_object() && U32(j, "Sc") != 0) need = U32(j, "Sc");
        // The record itself is checked first, then its descendants in pre-order, skipping erased
        // ones. The first that fails is reported with its full path and MR 10.
        const Record* denied = (Rights(*r, *c.U) & need) == need ? nullptr : r;
        if (!denied)
            Walk(*r, [&](const Record& x) {
                if (!denied && !x.Erased && (Rights(x, *c.U) & need) != need) denied = &x;
            });
        if (!denied) return Reply::Text(Json{{"MR", 0}}.dump());
        return Reply::Texts(Json{{"MR", 10}}.dump(), Json{{"Ph", FolderPath(*denied) + denied->Text("Na")}}.dump());
    }
    case 0x8000:
    case 0x8008:
    case 16:
    case 24:
    case 32:
    case 40:
    case 64:
    case 72: {
        // q.Id comes first, then the array's ids when bit 8 is set. Elements that are not integers
        // are ignored. Clearing bit 8 gives the operation, so 0x8008 acts like 0x8000.
        std::vector<uint32_t> ids{q.Id};
        if (q.Flags & 8) {
            Json arr;
            if (!ParseJson(q.Text1, arr) || !arr.is_array()) return Reply::Fail(msgErrParams);
            for (const auto& v : arr)
                if (v.is_number_integer()) ids.push_back(v.get<uint32_t>());
        }
        const uint32_t op = q.Flags & ~8u;
        int done = 0;
        for (uint32_t id : ids) {
            Record* r = Get(id);
            // The root and unknown ids are skipped, and so is every record without the Delete
            // right.
            if (!r || id == 0) continue;
            const uint32_t sc = Rights(*r, *c.U);
            if (!(sc & secDelete)) continue;
            if (op == 0x8000 && !r->Erased) {
                SetDeleted(*r, true, c, true);
                ++done;
            } else if (op == 16 && !r->Erased && r->IsDeleted()) {
                SetErased(*r, true);
                ++done;
            } else if (op == 32 && !r->Erased && r->IsDeleted()) {
                const Record* p = Get(r->Parent);
                if (p && p->IsDeleted()) continue; // the parent has to come back first
                SetDeleted(*r, false, c, false);
                ++done;
            } else if (op == 64 && !r->Erased && r->IsFolder()) {
                // A live folder: its erased items come back into it.
                for (uint32_t child : std::vector<uint32_t>(r->Children))
                    if (Record* ch = Get(child); ch && ch->Erased) {
                        SetErased(*ch, false);
                        ++done;
                    }
            } else if (op == 64 && r->Erased) {
                const Record* p = Get(r->Parent);
                const bool parentGone = !p || p->Erased || p->IsDeleted();
                SetErased(*r, false);
                if (parentGone) {
                    const uint32_t target = RestoreFolder();
                    Unlink(*r);
                    Link(*r, target);
                }
                ++done;
            }
        }
        // Succeeds when at least one id was acted on.
        return done > 0 ? Reply::Ok() : Reply::Fail(msgErr);
    }
    case 0x20000: { // the record with the user's rights
        const Record* r = Live(q.Id);
        if (!r) return Reply::Fail(msgErr);
        return Reply::Text(ToJson(*r, c, false).dump());
    }
    // The low 16 bits pick the operation: 1 copies, with the ACL when 0x20000 is set; 2 moves and
    // needs Delete on the source. The target must be a live, undeleted folder with Create or
    // Owner, and the source must be readable.
    case 1:
    case 2:
    case 0x20001: // also the duplicate: a copy with permissions into the record's own folder
    case 0x20002: {
        Json j;
        if (!ParseJson(q.Text1, j) || !j.is_object() || !j.contains("I")) return Reply::Fail(msgErrParams);
        Record* src = Live(q.Id);
        Record* dst = Live(U32(j, "I"));
        if (!src || !dst || src->Id == 0 || !dst->IsFolder() || dst->IsDeleted()) return Reply::Fail(msgErr);
        if (!(Rights(*dst, *c.U) & (secCreate | secOwner)) || !(Rights(*src, *c.U) & secRead))
            return Reply::Fail(msgErr);
        if (IsInside(dst->Id, src->Id)) return Reply::Fail(msgErr); // into itself
        if ((q.Flags & 0xFFFF) == 1) {
            CopyTree(*src, dst->Id, (q.Flags & 0x20000) != 0, c);
        } else {
            if (!(Rights(*src, *c.U) & secDelete)) return Reply::Fail(msgErr);
            Unlink(*src);
            Link(*src, dst->Id);
        }
        return Reply::Ok();
    }
    default:
        return Reply::Fail(msgErrParams);
    }
}

Reply FakeState::Search(const Request& q, Ctx& c) {
    Json j;
    if (!ParseJson(q.Text1, j) || !j.is_object()) return Reply::Fail(msgErrParams);
    Json arr = Json::array();
    auto add = [&](const Record& r) {
        if (Rights(r, *c.U) & secRead) arr.push_back(ToJson(r, c, true));
    };
    // Days defaults to 7 when missing or not a number. The limit is now plus that many days, so
    // with Days 0 only dates already past, or exactly now, match.
    if (q.Flags == 1) { // passwords expiring within the given days, already expired ones included
        int64_t days = 7;
        Int(j, "Days", days);
        const int64_t limit = Now() + days * 86400;
        std::function<void(const Record&)> visit = [&](const Record& parent) {
            for (uint32_t id : parent.Children) {
                const Record* r = Get(id);
                if (!r || r->Erased) continue;
                // The walk goes into deleted folders, but deleted records are not listed, and
                // erased subtrees are skipped.
                if (!r->IsDeleted() && (r->Flags & recExpires) && r->Number("X") <= limit) add(*r);
                visit(*r);
            }
        };
        visit(*Get(0));
        return Reply::Text(arr.dump());
    }
    if (q.Flags != 0) return Reply::Fail(msgErrParams);
    const Record* start = Live(q.Id);
    if (!start) return Reply::Fail(msgErr);
    const std::string scopeText = Str(j, "Scope");
    int scope = 0;
    // The last name that matches wins, and an unknown or missing scope stays 0 (Anywhere).
    for (int i = 0; i < static_cast<int>(std::size(ScopeNames)); ++i)
        if (Lower(scopeText) == Lower(ScopeNames[i])) scope = i;
    const std::string str = Str(j, "Str");
    const bool from = Bool(j, "From"), to = Bool(j, "To");
    int64_t dtFrom = 0, dtTo = 0;
    Int(j, "DTFrom", dtFrom);
    Int(j, "DTTo", dtTo);
    // A bound at midnight takes in the whole of that day.
    const int64_t dtEnd = dtTo % 86400 == 0 ? dtTo + 86399 : dtTo;
    auto inPeriod = [&](int64_t v) { return (!from || v >= dtFrom) && (!to || v <= dtEnd); };
    auto has = [&](const Record& r, const char* key) { return str.empty() || ContainsNoCase(r.Text(key), str); };
    // A password is weak when it is shorter than 8, or uses fewer than two of the classes lower,
    // upper, digit and other. "abcdefgh" is weak; "password123" has 11 characters and two classes,
    // so it is not. An empty password is never weak.
    auto weak = [](const std::string& p) {
        int classes = 0;
        classes += std::any_of(p.begin(), p.end(), [](unsigned char ch) { return std::islower(ch); });
        classes += std::any_of(p.begin(), p.end(), [](unsigned char ch) { return std::isupper(ch); });
        classes += std::any_of(p.begin(), p.end(), [](unsigned char ch) { return std::isdigit(ch); });
        classes += std::any_of(p.begin(), p.end(), [](unsigned char ch) { return !std::isalnum(ch); });
        return !p.empty() && (p.size() < 8 || classes < 2);
    };
    // underErased carries an erased ancestor down, so that items below an erased folder count as
    // erased.
    std::function<void(const Record&, bool)> visit = [&](const Record& parent, bool underErased) {
        for (uint32_t id : parent.Children) {
            const Record* rp = Get(id);
            if (!rp) continue;
            const Record& r = *rp;
            const bool erased = underErased || r.Erased;
            bool match = false;
            // Scope 13 lists only erased items whose names match. Every other scope skips erased
            // and deleted items.
            if (scope == 13) {
                match = erased && has(r, "Na");
            } else if (!erased && !r.IsDeleted()) {
                switch (scope) {
                case 0:
                    // Anywhere searches these text keys but not the password keys, and an empty
                    // string matches every record.
                    match = str.empty();
                    for (const char* k : {"Na", "Lo", "Do", "Ur", "Cm", "A", "C1", "C2", "C3", "Ss", "Pr", "Fd"})
                        match = match || ContainsNoCase(r.Text(k), str);
                    break;
                case 1:
                    match = has(r, "Na");
                    break;
                case 2:
                    match = has(r, "Lo");
                    break;
                case 3:
                    // Only records that have a password can match.
                    match = !r.Text("Pa").empty() && has(r, "Pa");
                    break;
                case 4:
                    match = has(r, "Ur");
                    break;
                case 5:
                    match = has(r, "Cm");
                    break;
                case 6:
                    match = (r.Flags & recStar) && has(r, "Na");
                    break;
                case 7:
                    // Records with entries of their own or the own-security flag. A search string
                    // must then appear in an entry's sid or in its account name.
                    match = !r.Acl.empty() || (r.Flags & recOwnSecurity);
                    if (match && !str.empty()) {
                        match = false;
                        for (const auto& e : r.Acl) {
                            auto it = FAccounts.find(e.Sid);
                            match = match || ContainsNoCase(e.Sid, str) ||
                                    (it != FAccounts.end() && ContainsNoCase(it->second, str));
                        }
                    }
                    break;
                case 8:
                    match = inPeriod(r.Number("R"));
                    break;
                case 9:
                    match = inPeriod(r.Number("D"));
                    break;
                case 10:
                    match = (r.Flags & recExpires) && inPeriod(r.Number("X"));
                    break;
                case 11:
                    match = !r.Files.empty();
                    if (match && !str.empty())
                        match = std::any_of(r.Files.begin(), r.Files.end(),
                                            [&](const FileItem& f) { return ContainsNoCase(f.Name, str); }) ||
                                ContainsNoCase(r.Text("Na"), str);
                    break;
                case 12:
                    // Folders are never listed as having weak passwords.
                    match = !r.IsFolder() && weak(r.Text("Pa"));
                    break;
                default:
                    break;
                }
            }
            // add drops matches the user cannot read, without telling them.
            if (match) add(r);
            // Deleted folders are not searched, except for erased items below them.
            if (scope == 13 || (!erased && !r.IsDeleted())) visit(r, erased);
        }
    };
    visit(*start, false);
    return Reply::Text(arr.dump());
}

// Name is required and matched exactly, case included. 0x2000 reads a file, 0x1000 writes Text2
// over a file of that name or adds a new one, and 0x8000 removes it. Read needs Read; write and
// remove need Write.
Reply FakeState::FileCmd(const Request& q, Ctx& c) {
    Json j;
    if (!ParseJson(q.Text1, j) || !j.is_object()) return Reply::Fail(msgErrParams);
    const std::string name = Str(j, "Name");
    Record* r = Live(q.Id);
    if (name.empty()) return Reply::Fail(msgErrParams);
    if (!r) return Reply::Fail(msgErr);
    const uint32_t sc = Rights(*r, *c.U);
    auto it = std::find_if(r->Files.begin(), r->Files.end(), [&](const FileItem& f) { return f.Name == name; });
    switch (q.Flags) {
    case 0x2000: {
        if (!(sc & secRead) || it == r->Files.end()) return Reply::Fail(msgErr);
        Reply rep;
        rep.Payload = it->Data;
        const uint32_t limit = U32(j, "Size");
        // Size 0 means the whole file. Size 10 on a 25-byte file returns its first 10 bytes.
        if (limit != 0 && rep.Payload.size() > limit) rep.Payload.resize(limit);
        return rep;
    }
    case 0x1000: {
        if (!q.HasText2) return Reply::Fail(msgErrParams);
        if (!(sc & secWrite)) return Reply::Fail(msgErr);
        FileItem f{name, Bytes(q.Text2.begin(), q.Text2.end()), Now()};
        if (it != r->Files.end())
            *it = std::move(f);
        else
            r->Files.push_back(std::move(f));
        return Reply::Ok();
    }
    case 0x8000:
        if (!(sc & secWrite) || it == r->Files.end()) return Reply::Fail(msgErr);
        r->Files.erase(it);
        return Reply::Ok();
    default:
        return Reply::Fail(msgErrParams);
    }
}

// 0x2000 returns the history text and needs Read. 0x4000 replaces it with Text2 and needs Write.
Reply FakeState::HistoryCmd(const Request& q, Ctx& c) {
    Record* r = Live(q.Id);
    if (q.Flags != 0x2000 && q.Flags != 0x4000) return Reply::Fail(msgErrParams);
    if (!r) return Reply::Fail(msgErr);
    const uint32_t sc = Rights(*r, *c.U);
    if (q.Flags == 0x2000) return sc & secRead ? Reply::Text(r->History) : Reply::Fail(msgErr);
    if (!q.HasText2) return Reply::Fail(msgErrParams);
    if (!(sc & secWrite)) return Reply::Fail(msgErr);
    r->History = q.Text2;
    return Reply::Ok();
}

// 0x2001 looks up the account name of the sid in Text1, with no record involved, and answers an
// empty text for an unknown sid.
Reply FakeState::SecCmd(const Request& q, Ctx& c) {
    if (q.Flags == 0x2001) {
        auto it = FAccounts.find(q.Text1);
        return Reply::Text(it != FAccounts.end() ? it->second : std::string());
    }
    if (q.Flags != 0x2000 && q.Flags != 0x4000) return Reply::Fail(msgErrParams);
    Record* r = Live(q.Id);
    if (!r) return Reply::Fail(msgErr);
    const uint32_t sc = Rights(*r, *c.U);
    // The reading includes inherited entries, marked as such. Any one of Read, Navigation,
    // Security or Grant is enough.
    if (q.Flags == 0x2000) {
        if (!(sc & (secRead | secNavigation | secSecurity | secGrant))) return Reply::Fail(msgErr);
        Json arr = Json::array();
        for (const auto& e : EffectiveAcl(*r))
            arr.push_back({{"S", e.Sid}, {"F", e.F}});
        return Reply::Text(arr.dump());
    }
    Json arr;
    // A bad array answers msgErrParams even for a user without the rights, because it is checked
    // before them.
    if (!ParseJson(q.Text1, arr) || !arr.is_array()) return Reply::Fail(msgErrParams);
    if (!(sc & (secSecurity | secGrant))) return Reply::Fail(msgErr);
    std::vector<SecEntry> acl;
    // Every entry is checked before the record changes, so one bad entry leaves the old ACL in
    // place. Inherited bits sent back are dropped, because EffectiveAcl adds them.
    for (const auto& e : arr) {
        if (!e.is_object()) return Reply::Fail(msgErrParams);
        acl.push_back({Str(e, "S"), U32(e, "F") & ~secInherited});
    }
    r->Acl = std::move(acl);
    return Reply::Ok();
}

} // namespace kvnfake
