// Listing a folder of 2,000 and of 20,000 records: all the client's work from the request to the filled folder tree
// and record list (reading the reply, deciphering, parsing, the records, both trees and the views' layout), against
// an independent parse of the same reply text by the JSON library (nlohmann::json::parse on plain UTF-8, without
// our wrappers), parsed in the listing's own process after its first listing and interleaved with its re-listings.
// The first parse in a fresh process of its own (an untouched heap, as the first listing has) is shown beside. The
// parse is timed alone: freeing its value, which costs about as much again, is timed apart and only shown.
//
//   kvn_bench_listing [--runs 5] [--small 2000] [--rounds 5] [--timeout 300]
//
// The fake server runs in processes of its own, one per size, loaded from fixture files; each run starts one fresh
// child per size (in alternating order), which signs in, lists the root and then does the measured listings. Its
// peak memory is its own: nothing of the fixture or of an earlier listing was ever in it. CPU time is the child's
// main thread's (the server's work is not in it); wall time is given beside it.

#include "BenchSupport.h"

#include "app/uClient.h"
#include "app/uClientMsg.h"
#include "app/uUtils.Vcl.h"
#include "core/uJson.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace kvnbench;

namespace {

constexpr double kGoalFirst = 2.5;     // first listing / independent parse
constexpr double kGoalRelist = 2.0;    // re-listing / independent parse
constexpr double kGoalScaling = 11.0;  // time(large) / time(small)
constexpr double kGoalBytes = 2560.0;  // peak bytes per record
constexpr int kRefreshes = 5;

nlohmann::ordered_json Fixture(int records) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (int i = 0; i < records; ++i)
        children.push_back({{"Na", "Record " + std::to_string(i)},
                            {"Lo", "user" + std::to_string(i)},
                            {"Pa", "secret-" + std::to_string(i * 7919)},
                            {"Ur", "https://site" + std::to_string(i) + ".example/login"},
                            {"Cm", "Comment line for record " + std::to_string(i)},
                            {"R", "now-30d"},
                            {"D", "now-1d"}});
    nlohmann::ordered_json folder = {{"I", 100}, {"Na", "Big"}, {"F", 16}, {"children", children}};
    return {{"users", {{{"login", "demo"}, {"password", "demo"}, {"domain", "DEMO"}, {"logon", 0}}}},
            {"root", {{"Na", ""}, {"children", {folder}}}}};
}

// The reference parse of ABytes, its value freed after the timing (in AFreed): the listing's own time has no such
// free in it, its records stay in the trees.
TTimes TimedParse(const std::string& ABytes, size_t& ACount, TTimes& AFreed) {
    nlohmann::json value;
    const TTimes t = Timed([&] { value = nlohmann::json::parse(ABytes); });
    ACount = value.size();
    AFreed = Timed([&] { value = nlohmann::json(); });
    return t;
}

int Fail(const char* AWhat) {
    std::printf("error %s\n", AWhat);
    std::fflush(stdout);
    return 1;
}

// The reference alone in a fresh process: the reply text fetched through the request engine, then its first parse
// and a few more. Prints "result key=value ...".
int RunAnchor(int argc, char** argv, unsigned APort, int ARecords, int ARounds, int ATimeoutS) {
    ::alarm(static_cast<unsigned>(ATimeoutS));
    QCoreApplication app(argc, argv);
    SetMsgBoxHook(MsgBoxToLog);
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = static_cast<int>(APort);
    TMsgEngine engine;
    engine.OnConnectionError = [](const QString&) { std::printf("error no reply\n"); };
    QString reply;
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7","C":"bench","L":"demo","D":"DEMO"})");
    if (engine.Msg(msgClient, 0, 0x1000, logon, reply) != msgOk) return Fail("sign-in");
    uint32_t id = 0;
    SO(reply)->IGetIfDef(QStringLiteral("I"), id);
    engine.ClientId = id;
    if (engine.Msg(msgRecGet, 100, 0x20000, QString(), reply) != msgOk) return Fail("the folder");
    const QString params = TRec(reply).ToJson({TRF::Sec});
    std::string bytes;
    {
        TReplyText text;
        if (engine.Msg(msgRecsGet, 100, 0x70000, params, text) != msgOk) return Fail("the reply text");
        bytes = text.Utf8();
    }
    size_t parsed = 0;
    TTimes freed;
    const auto parse = [&] { return TimedParse(bytes, parsed, freed); };
    const TTimes first = parse();
    const TTimes firstFreed = freed;
    std::vector<double> cpu, wall;
    for (int i = 0; i < ARounds; ++i) {
        const TTimes t = parse();
        cpu.push_back(t.Cpu);
        wall.push_back(t.Wall);
    }
    if (static_cast<int>(parsed) != ARecords) return Fail("the parse did not give every record");
    std::printf("result first_cpu=%.3f first_wall=%.3f warm_cpu=%.3f warm_wall=%.3f first_free_cpu=%.3f\n", first.Cpu,
                first.Wall, Median(cpu), Median(wall), firstFreed.Cpu);
    std::fflush(stdout);
    return 0;
}

// One size in this process, against the server at APort: prints "result key=value ...".
int RunChild(int argc, char** argv, unsigned APort, int ARecords, int ARounds, int ATimeoutS) {
    // Never more than the parent waits; a request that fails shows its box on standard error and the run fails.
    ::alarm(static_cast<unsigned>(ATimeoutS));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMsgBoxHook(MsgBoxToLog);

    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = static_cast<int>(APort);
    TFormMain form;
    form.resize(1000, 700);
    form.show();
    QApplication::processEvents();
    QString reply;
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7","C":"bench","L":"demo","D":"DEMO"})");
    if (form.Msg(msgClient, 0, 0x1000, logon, reply) != msgOk) return Fail("sign-in");
    uint32_t id = 0;
    SO(reply)->IGetIfDef(QStringLiteral("I"), id);
    form.ClientId = id;
    form.Connected = true;
    form.Computer = QStringLiteral("127.0.0.1");
    PVirtualNode root = form.AddRootNode(0x1, form.Computer);
    form.ItemUpdate(form.NodeData(form.tvFolders, root), true);
    form.FoldersUpdate(false, root, true);
    QApplication::processEvents();
    if (!form.FindFolderNode(100)) return Fail("the folder is not listed");
    const QString bigParams = form.NodeData(form.tvFolders, form.FindFolderNode(100))->Rec->ToJson({TRF::Sec});

    // What the window does when the folder is chosen, and on the refresh command; the views lay out in the events.
    const auto list = [&](bool ARefresh) {
        return Timed([&] {
            form.FoldersUpdate(true, form.FindFolderNode(100), ARefresh);
            QApplication::processEvents();
        });
    };
    const auto filled = [&] { return form.tvRecords->RootNodeCount() == ARecords; };

    // Signed in, the folder known, no record listed: the baseline. Its peak is reset where the kernel lets us.
    const bool peakReset = ResetPeakResident();
    const long baseKiB = StatusKiB("VmRSS:");
    const TTimes first = list(false);
    const long peakFirstKiB = StatusKiB("VmHWM:");
    if (!filled()) return Fail("the record list is not filled");
    std::vector<TTimes> refreshes;
    for (int i = 0; i < kRefreshes; ++i)
        refreshes.push_back(list(true));
    const long peakRefreshKiB = StatusKiB("VmHWM:");
    if (!filled()) return Fail("the record list is not filled after a refresh");

    // The same bytes the listing reads, as UTF-8; from here on memory is not measured.
    TReplyText text;
    if (form.Msg(msgRecsGet, 100, 0x70000, bigParams, text) != msgOk) return Fail("the reply text");
    const std::string bytes(text.Utf8());
    text.Clear();

    std::vector<double> relistCpu, relistWall, anchorCpu, anchorWall, freeCpu;
    size_t parsed = 0;
    const auto anchor = [&] {
        TTimes freed;
        const TTimes t = TimedParse(bytes, parsed, freed);
        anchorCpu.push_back(t.Cpu);
        anchorWall.push_back(t.Wall);
        freeCpu.push_back(freed.Cpu);
    };
    for (int i = 0; i < ARounds; ++i) {
        if (i % 2 == 0) anchor();
        const TTimes t = list(true);
        relistCpu.push_back(t.Cpu);
        relistWall.push_back(t.Wall);
        if (i % 2 == 1) anchor();
        if (static_cast<int>(parsed) != ARecords || !filled()) return Fail("a round did not list every record");
    }
    if (ARounds % 2 == 1) anchor();
    std::vector<double> refreshCpu, refreshWall;
    for (const TTimes& t : refreshes) {
        refreshCpu.push_back(t.Cpu);
        refreshWall.push_back(t.Wall);
    }
    std::printf("result first_cpu=%.3f first_wall=%.3f relist_cpu=%.3f relist_wall=%.3f anchor_cpu=%.3f "
                "anchor_wall=%.3f refresh_cpu=%.3f refresh_wall=%.3f peak_first=%.1f peak_refresh=%.1f "
                "peak_reset=%d bytes=%zu anchor_free_cpu=%.3f\n",
                first.Cpu, first.Wall, Median(relistCpu), Median(relistWall), Median(anchorCpu), Median(anchorWall),
                Median(refreshCpu), Median(refreshWall), 1024.0 * static_cast<double>(peakFirstKiB - baseKiB) / ARecords,
                1024.0 * static_cast<double>(peakRefreshKiB - baseKiB) / ARecords, peakReset ? 1 : 0, bytes.size(),
                Median(freeCpu));
    std::fflush(stdout);
    form.hide();
    return 0;
}

using TValues = std::map<std::string, double>;

// Runs one child to its end; empty on any failure (what the child said goes to standard error).
TValues RunSize(const char* self, const char* mode, unsigned port, int records, int rounds, int timeoutS) {
    Child child({self, mode, std::to_string(records), "--port", std::to_string(port), "--rounds",
                 std::to_string(rounds), "--timeout", std::to_string(timeoutS)});
    TValues values;
    std::string line;
    while (child.ReadLine(line, timeoutS * 1000)) {
        if (line.rfind("result ", 0) != 0) {
            std::fprintf(stderr, "  child (%d records): %s\n", records, line.c_str());
            continue;
        }
        std::istringstream in(line.substr(7));
        std::string item;
        while (in >> item) {
            const size_t eq = item.find('=');
            if (eq != std::string::npos) values[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
        }
    }
    if (child.TimedOut()) {
        std::fprintf(stderr, "  child (%d records) gave nothing for %d s: stopped\n", records, timeoutS);
        child.Kill();
    }
    if (!ChildSucceeded(child.Wait())) values.clear();
    return values;
}

// A fake server of its own process, on a fixture file.
struct TServer {
    std::unique_ptr<Child> Process;
    unsigned Port = 0;
    bool Start(const std::string& AFixture) {
        Process = std::make_unique<Child>(std::vector<std::string>{KVN_FAKESERVER_EXE, "--data", AFixture, "--port", "0"});
        std::string line;
        return Process->Started() && Process->ReadLine(line, 60000) &&
               std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &Port) == 1;
    }
};

void Line(const char* AWhat, const std::vector<double>& ACpu, const std::vector<double>& AWall, double AGoal) {
    std::printf("  %-52s CPU %s  (wall %s)   goal <= %.1f: %s\n", AWhat, Spread(ACpu).c_str(), Spread(AWall).c_str(),
                AGoal, Verdict(Median(ACpu), AGoal));
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, small = 2000, rounds = 5, childRecords = 0, anchorRecords = 0, timeoutS = 300;
    unsigned port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--runs") runs = std::max(1, v);
        if (a == "--small") small = std::max(10, v);
        if (a == "--rounds") rounds = std::max(1, v);
        if (a == "--timeout") timeoutS = std::max(10, v);
        if (a == "--child") childRecords = v;
        if (a == "--anchor") anchorRecords = v;
        if (a == "--port") port = static_cast<unsigned>(v);
    }
    if (childRecords > 0) return RunChild(argc, argv, port, childRecords, rounds, timeoutS);
    if (anchorRecords > 0) return RunAnchor(argc, argv, port, anchorRecords, rounds, timeoutS);

    const int large = small * 10;
    QTemporaryDir dir;
    TServer servers[2];
    for (int k = 0; k < 2; ++k) {
        const std::string file = dir.filePath(QStringLiteral("fixture%1.json").arg(k)).toStdString();
        std::ofstream(file) << Fixture(k == 0 ? small : large).dump();
        if (!servers[k].Start(file)) {
            std::fprintf(stderr, "the fake server did not start\n");
            return 1;
        }
    }
    std::printf("folder listing: %d and %d records, %d runs of one fresh child per size, %d re-listings per child\n",
                small, large, runs, rounds);
    std::fflush(stdout);

    std::vector<double> firstRatio, firstRatioWall, firstFresh, firstFreshWall, relistRatio, relistRatioWall, firstScale, firstScaleWall,
        relistScale, relistScaleWall, anchorScale, peakFirst, peakRefresh, firstMs, relistMs, anchorMs, warmMs,
        anchorFreeMs, warmFreeMs;
    bool peakReset = true;
    for (int run = 0; run < runs; ++run) {
        TValues s, l, as, al;
        // Alternate which goes first, so that neither always follows the other.
        for (int k = 0; k < 4; ++k) {
            const int which = (run % 2 == 0) ? k : 3 - k; // listing small, anchor small, listing large, anchor large
            const bool doSmall = which < 2;
            const bool anchor = which % 2 == 1;
            TValues& v = anchor ? (doSmall ? as : al) : (doSmall ? s : l);
            v = RunSize(argv[0], anchor ? "--anchor" : "--child", servers[doSmall ? 0 : 1].Port,
                        doSmall ? small : large, rounds, timeoutS);
            if (v.empty()) {
                std::fprintf(stderr, "run %d failed at %d records (%s)\n", run + 1, doSmall ? small : large,
                             anchor ? "the reference" : "the listing");
                return 1;
            }
        }
        firstRatio.push_back(l.at("first_cpu") / l.at("anchor_cpu"));
        firstRatioWall.push_back(l.at("first_wall") / l.at("anchor_wall"));
        firstFresh.push_back(l.at("first_cpu") / al.at("first_cpu"));
        firstFreshWall.push_back(l.at("first_wall") / al.at("first_wall"));
        relistRatio.push_back(l.at("relist_cpu") / l.at("anchor_cpu"));
        relistRatioWall.push_back(l.at("relist_wall") / l.at("anchor_wall"));
        firstScale.push_back(l.at("first_cpu") / s.at("first_cpu"));
        firstScaleWall.push_back(l.at("first_wall") / s.at("first_wall"));
        // The refreshes before any parse beside them: the heap holds only what the client made.
        relistScale.push_back(l.at("refresh_cpu") / s.at("refresh_cpu"));
        relistScaleWall.push_back(l.at("refresh_wall") / s.at("refresh_wall"));
        anchorScale.push_back(al.at("first_cpu") / as.at("first_cpu"));
        peakFirst.push_back(l.at("peak_first"));
        peakRefresh.push_back(l.at("peak_refresh"));
        firstMs.push_back(l.at("first_cpu"));
        relistMs.push_back(l.at("relist_cpu"));
        anchorMs.push_back(al.at("first_cpu"));
        warmMs.push_back(l.at("anchor_cpu"));
        anchorFreeMs.push_back(al.at("first_free_cpu"));
        warmFreeMs.push_back(l.at("anchor_free_cpu"));
        peakReset = peakReset && l.at("peak_reset") != 0;
        std::printf("run %d: %d records (%.1f MB reply): first listing %.1f ms CPU (%.1f wall), first parse %.1f "
                    "(%.1f); re-listing %.1f (%.1f), parse beside it %.1f (%.1f); %d records: first listing %.1f, "
                    "first parse %.1f, re-listing %.1f, parse %.1f; peak %.0f / %.0f bytes per record\n",
                    run + 1, large, l.at("bytes") / 1e6, l.at("first_cpu"), l.at("first_wall"), al.at("first_cpu"),
                    al.at("first_wall"), l.at("relist_cpu"), l.at("relist_wall"), l.at("anchor_cpu"),
                    l.at("anchor_wall"), small, s.at("first_cpu"), as.at("first_cpu"), s.at("relist_cpu"),
                    s.at("anchor_cpu"), l.at("peak_first"), l.at("peak_refresh"));
        std::fflush(stdout);
    }
    std::printf("\nfolder listing, %d runs (min / median / max; CPU time of the client's main thread, wall beside; "
                "goals judged on the median)\n",
                runs);
    const auto label = [&](const char* AFormat) {
        static char text[4][128];
        static int next = 0;
        char* t = text[next++ % 4];
        std::snprintf(t, sizeof text[0], AFormat, large, small);
        return t;
    };
    Line(label("first listing / parse in its process, %d:"), firstRatio, firstRatioWall, kGoalFirst);
    Line(label("re-listing / parse in its process, %d:"), relistRatio, relistRatioWall, kGoalRelist);
    Line(label("first listing time(%d) / time(%d):"), firstScale, firstScaleWall, kGoalScaling);
    Line(label("re-listing (refresh) time(%d) / time(%d):"), relistScale, relistScaleWall, kGoalScaling);
    std::printf("  %-52s CPU %s  (wall %s)\n", label("first listing / first parse in a fresh process, %d:"),
                Spread(firstFresh).c_str(), Spread(firstFreshWall).c_str());
    std::printf("  %-52s %s\n", label("first parse time(%d) / time(%d):"), Spread(anchorScale).c_str());
    const char* note = peakReset ? "" : "  [peak not reset: an upper bound]";
    std::printf("  %-52s %s bytes   goal <= %.0f: %s%s\n", "peak memory per record, first listing:",
                Spread(peakFirst, "%.0f").c_str(), kGoalBytes, Verdict(Median(peakFirst), kGoalBytes), note);
    std::printf("  %-52s %s bytes   goal <= %.0f: %s%s\n", "peak memory per record, after 5 refreshes:",
                Spread(peakRefresh, "%.0f").c_str(), kGoalBytes, Verdict(Median(peakRefresh), kGoalBytes), note);
    std::printf("  at %d records, CPU ms: first listing %s, first parse %s; re-listing %s, parse beside it %s\n",
                large, Spread(firstMs, "%.1f").c_str(), Spread(anchorMs, "%.1f").c_str(), Spread(relistMs, "%.1f").c_str(),
                Spread(warmMs, "%.1f").c_str());
    std::printf("  at %d records, CPU ms of freeing the parse's value (not in the ratios): after the first parse %s, "
                "beside the re-listings %s\n",
                large, Spread(anchorFreeMs, "%.1f").c_str(), Spread(warmFreeMs, "%.1f").c_str());
    return 0;
}
