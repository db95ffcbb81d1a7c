// An export followed by an import against the fake server: the input chooses the records (names, fields, folders),
// the separator and the qualifier (a list entry or a typed character), the date and time formats and the column
// order. A pair the export's check refuses is refused up front with its one box and nothing written; any other pair
// writes a file that the import reads back into an empty folder as the same subtree.
//
// Input: byte 0 the separator and byte 1 the qualifier (bit 7 clear: list entry (value % 7); set: a typed
// character, printable ASCII for the low values and a few others above); byte 2 the formats (bits 0-2 date format,
// bits 3-4 date separator, bit 5 time separator, bits 6-7 time format); bytes 3-4 the column order and the dates.
// The rest is UTF-8: items split at 0x1E, the fields of an item at 0x1F. An item whose name starts with "/" is a
// folder that the items after it go into, one starting with "<" leaves the current folder, any other a record.
#include "fuzz/FuzzTargets.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uJson.h"
#include "dialogs/uExchange.h"
#include "dialogs/uImportRun.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "tests/fakeserver/FakeServer.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* T = "roundtrip";
using kvnfake::Json;

constexpr uint32_t SrcId = 10, DstId = 50;
constexpr int MaxItems = 8, MaxDepth = 3;

struct TState {
    std::unique_ptr<kvnfake::FakeServer> Server;
    std::unique_ptr<TFormMain> Form;
    QList<QString> Boxes;
};

// One server and one window for the whole process; each input loads its own tree.
TState& State() {
    static TState* state = [] {
        auto* s = new TState;
        // The window clears its temporary folder at start-up: never the session's runtime folder.
        qunsetenv("XDG_RUNTIME_DIR");
        s->Server = std::make_unique<kvnfake::FakeServer>();
        std::string error;
        FUZZ_CHECK(T, s->Server->Start(&error));
        Host.SetValue(QStringLiteral("127.0.0.1"));
        PrgPort = s->Server->Port();
        s->Form = std::make_unique<TFormMain>();
        SetMsgBoxHook([s](const QString& AText, const QString&, int) {
            s->Boxes << AText;
            return IDOK;
        });
        FuzzAtFinish([s] {
            SetMsgBoxHook(nullptr);
            s->Form.reset();
            s->Server.reset();
            delete s;
        });
        return s;
    }();
    return *state;
}

// A typed character, or an entry of the list.
void ChooseSymbol(uint8_t AByte, int& AIndex, QString& AText) {
    static const QStringList others{QStringLiteral("é"), QStringLiteral("€"), QStringLiteral("\t"),
                                    QStringLiteral("😀"), QStringLiteral("{Tab}"), QString()};
    if (!(AByte & 0x80)) {
        AIndex = AByte % ExchangeSymbols.size();
        AText = ExchangeSymbols[AIndex];
        return;
    }
    const int v = AByte & 0x7F;
    AIndex = -1;
    AText = v < 95 ? QString(QChar(0x20 + v)) : others[(v - 95) % others.size()];
}

// What the file cannot tell from the escapes, and control characters no field holds.
QString Clean(QString AText, bool AOneLine) {
    while (AText.contains(QStringLiteral("$%^#")))
        AText.remove(QStringLiteral("$%^#"));
    QString out;
    for (QChar c : AText) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (!AOneLine) out += c;
        } else if (c.unicode() >= 0x20 || c == QLatin1Char('\t')) {
            out += c;
        }
    }
    return out;
}

std::string U(const QString& AText) {
    return AText.toStdString();
}

// The tree the input describes, under Src (10); Dst (50) is empty.
Json Fixture(const QString& AText, uint32_t ASeed) {
    Json src = {{"I", SrcId}, {"Na", "Src"}, {"F", 16}, {"R", 1738281600}, {"D", 1738285200},
                {"children", Json::array()}};
    std::vector<Json*> path{&src};
    std::vector<QStringList> names{{}};
    const QStringList items = AText.split(QChar(0x1E));
    int made = 0;
    for (qsizetype i = 0; i < items.size() && made < MaxItems; ++i) {
        QStringList f = items[i].split(QChar(0x1F));
        while (f.size() < 12)
            f << QString();
        QString name = f[0];
        if (name.startsWith(QLatin1Char('<'))) {
            if (path.size() > 1) {
                path.pop_back();
                names.pop_back();
            }
            continue;
        }
        const bool folder = name.startsWith(QLatin1Char('/')) && int(path.size()) < MaxDepth;
        if (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
        name = Clean(name, true);
        if (name.trimmed().isEmpty()) name = QStringLiteral("n%1").arg(made);
        // Siblings keep apart: the import reuses a folder of the same name, whatever its case.
        while (names.back().contains(name.toLower()))
            name += QLatin1Char('~');
        names.back() << name.toLower();
        ++made;

        const uint32_t mix = ASeed * 2654435761u + uint32_t(made) * 40503u;
        const int64_t created = 31536000 + int64_t(mix % 3900000000u);
        Json item = {{"Na", U(name)}, {"R", created}, {"D", created + int64_t(mix % 86400u) * 37}};
        const auto put = [&](const char* AKey, const QString& AValue) {
            if (!AValue.isEmpty()) item[AKey] = U(AValue);
        };
        put("Lo", Clean(f[1], true));
        put("Pa", Clean(f[2], true));
        put("Cm", Clean(f[4], false));
        put("C3", Clean(f[7], false));
        put("A", Clean(f[8], false));
        if (mix % 5 != 0) item["Ic"] = mix % 40;
        if (folder) {
            item["F"] = 16;
            item["children"] = Json::array();
        } else {
            put("Ur", Clean(f[3], true));
            put("C1", Clean(f[5], true));
            put("C2", Clean(f[6], true));
            put("Ss", Clean(f[9], true));
            put("Pr", Clean(f[10], true));
            put("Fd", Clean(f[11], true));
            if (mix % 3 == 0) {
                item["F"] = 0x20;
                item["X"] = created + 86400 * 400 + 3600;
            }
        }
        Json& children = (*path.back())["children"];
        children.push_back(item);
        if (folder) {
            path.push_back(&children.back());
            names.emplace_back();
        }
    }
    return {{"users", {{{"login", "demo"}, {"password", "demo"}, {"domain", "DEMO"}, {"sid", "S-1-5-21-700-1001"}}}},
            {"root",
             {{"Na", ""},
              {"R", 1738281600},
              {"D", 1738281600},
              {"children", {src, {{"I", DstId}, {"Na", "Dst"}, {"F", 16}, {"R", 1738281600}, {"D", 1738281600}}}}}}};
}

const Json* FindId(const Json& ANode, uint32_t AId) {
    if (ANode.is_object() && ANode.contains("I") && ANode["I"].get<uint32_t>() == AId) return &ANode;
    if (ANode.is_object() && ANode.contains("children"))
        for (const auto& c : ANode["children"])
            if (const Json* found = FindId(c, AId)) return found;
    return nullptr;
}

std::string Lf(const std::string& AText) {
    std::string out;
    for (size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == '\r') {
            out += '\n';
            if (i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            out += AText[i];
        }
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What the file carries of an item, in a form to compare (line breaks as LF; ids, owners and the computed flags
// left out); children in name order.
Json Carried(const Json& ARec) {
    Json out = Json::object();
    for (const auto& [key, value] : ARec.items()) {
        if (key == "I" || key == "Do" || key == "Co" || key == "Eo" || key == "children" || key == "O") continue;
        if (value.is_string()) {
            const std::string text = Lf(value.get<std::string>());
            if (!text.empty()) out[key] = text;
        } else if (key == "F") {
            out[key] = value.get<uint32_t>() & 0x1030;
        } else if (key == "X") {
            if (ARec.value("F", 0u) & 0x20) out[key] = value;
        } else if (key == "Ic") {
            if (value.get<uint32_t>() != 0) out[key] = value;
        } else {
            out[key] = value;
        }
    }
    if (ARec.contains("children")) {
        Json children = Json::array();
        for (const auto& c : ARec["children"])
            children.push_back(Carried(c));
        std::sort(children.begin(), children.end(),
                  [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
        out["children"] = children;
    }
    return out;
}

} // namespace

int FuzzRoundTrip(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    if (ASize < 5 || ASize > 4096) return 0;
    TState& s = State();
    const uint32_t seed = uint32_t(AData[3]) << 8 | AData[4];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData + 5), static_cast<qsizetype>(ASize - 5));
    std::string error;
    FUZZ_CHECK(T, s.Server->LoadFixture(Fixture(text, seed), &error));

    // Signed in afresh: the load dropped the sessions.
    QString reply;
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7","C":"fuzz","L":"demo","D":"DEMO"})");
    FUZZ_CHECK(T, s.Form->Msg(msgClient, 0, 0x1000, logon, reply) == msgOk);
    uint32_t id = 0;
    SO(reply)->IGetIfDef(QStringLiteral("I"), id);
    s.Form->ClientId = id;
    s.Form->Connected = true;

    static const char* const dateFormats[] = {"yyyy/mm/dd", "dd/mm/yyyy", "m/d/yyyy", "d/m/yyyy",
                                              "mm/dd/yyyy", "yyyy/m/d",   "d/mm/yyyy", "yyyy/mm/d"};
    static const char* const dateSeps[] = {"-", "/", ".", ","};
    static const char* const timeFormats[] = {"hh:nn:ss", "h:nn:ss", "hh:nn", "h:nn"};
    const uint8_t formats = AData[2];
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
    TExchangeOptions out = TExchangeOptions::Defaults(fs);
    ChooseSymbol(AData[0], out.SepIndex, out.SepText);
    ChooseSymbol(AData[1], out.QualIndex, out.QualText);
    out.DateFormat = QString::fromLatin1(dateFormats[formats & 7]);
    out.DateSep = QString::fromLatin1(dateSeps[(formats >> 3) & 3]);
    out.TimeSep = (formats & 0x20) ? QStringLiteral(".") : QStringLiteral(":");
    out.TimeFormat = QString::fromLatin1(timeFormats[formats >> 6]);
    // The column order: a shuffle of the positions driven by the seed.
    uint32_t r = seed * 2246822519u + 374761393u;
    for (int j = ExchangeColumnCount - 1; j > 0; --j) {
        r = r * 1103515245u + 12345u;
        std::swap(out.Indexes[j], out.Indexes[(r >> 16) % uint32_t(j + 1)]);
    }
    out.File = QString::fromLocal8Bit(FuzzScratchDir()) + QStringLiteral("/roundtrip.csv");
    QFile::remove(out.File);
    out.ParentId = SrcId;
    out.Batch = true;
    out.Clock = [] { return EncodeDateTime(2025, 1, 31, 14, 5, 9, 0); };

    s.Boxes.clear();
    const TExportReport exported = ExportRecords(out, *s.Form);
    if (!ExchangeSymbolsWritable(out)) {
        // Refused before the walk, with its one box.
        FUZZ_CHECK(T, exported.Refused && !exported.Written && exported.Rows == 0);
        FUZZ_CHECK(T, s.Boxes.size() == 1 && exported.Problems.isEmpty());
        FUZZ_CHECK(T, !QFile::exists(out.File));
        return 0;
    }
    FUZZ_CHECK(T, exported.Complete() && s.Boxes.isEmpty());

    TExchangeOptions in = TExchangeOptions::Defaults(TFormatSettings::Invariant());
    in.Indexes[ecName] = 0;
    QStringList lines;
    FUZZ_CHECK(T, OpenImportFile(out.File, lines));
    FUZZ_CHECK(T, ReadCSVOptions(lines, in) && in.FileType == 1);
    FUZZ_CHECK(T, in.Separator() == out.Separator() && in.Qualifier() == out.Qualifier());
    in.File = out.File;
    in.ParentId = DstId;
    in.Clock = [] { return EncodeDateTime(2025, 2, 1, 9, 0, 0, 0); };
    const TImportReport imported = ImportRecords(in, *s.Form);
    FUZZ_CHECK(T, imported.Success() && s.Boxes.isEmpty());

    // Dst holds one item, the copy of Src, and it is the same subtree.
    const Json snap = s.Server->Snapshot();
    const Json* dst = FindId(snap["root"], DstId);
    const Json* src = FindId(snap["root"], SrcId);
    FUZZ_CHECK(T, dst && src && dst->contains("children") && (*dst)["children"].size() == 1);
    const Json& copy = (*dst)["children"][0];
    FUZZ_CHECK(T, copy.value("Na", "") == "Src");
    FUZZ_CHECK(T, Carried(copy) == Carried(*src));
    return 0;
}
