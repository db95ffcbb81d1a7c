// Listing a folder of 2,000 and of 20,000 records until the record list is filled, against the fake server
// running in its own process. The anchor is an independent parse of the same reply bytes: the JSON library on
// plain UTF-8, without our wrappers. The client's own work is the listing less its two requests.
//
//   kvn_bench_listing [--runs 5] [--small 2000] [--rounds 5]
// Each run starts one child process per size, so that peak memory is the child's own.

#include "BenchSupport.h"

#include "app/uClient.h"
#include "core/uJson.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QApplication>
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

// One size in this process: prints "result key=value ..." on success.
int RunChild(int argc, char** argv, int records, int rounds) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string fixture = dir.filePath(QStringLiteral("fixture.json")).toStdString();
    std::ofstream(fixture) << Fixture(records).dump();
    Child server({KVN_FAKESERVER_EXE, "--data", fixture, "--port", "0"});
    std::string line;
    unsigned port = 0;
    if (!server.Started() || !server.ReadLine(line) ||
        std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &port) != 1) {
        std::fprintf(stderr, "the fake server did not start: %s\n", line.c_str());
        return 1;
    }

    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = static_cast<int>(port);
    TFormMain form;
    QString reply;
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7","C":"bench","L":"demo","D":"DEMO"})");
    if (form.Msg(msgClient, 0, 0x1000, logon, reply) != msgOk) return 1;
    uint32_t id = 0;
    SO(reply)->IGetIfDef(QStringLiteral("I"), id);
    form.ClientId = id;
    form.Connected = true;
    form.Computer = QStringLiteral("127.0.0.1");
    PVirtualNode root = form.AddRootNode(0x1, form.Computer);
    form.ItemUpdate(form.NodeData(form.tvFolders, root), true);
    form.FoldersUpdate(false, root, true);
    PVirtualNode big = form.FindFolderNode(100);
    if (!big) return 1;
    const QString rootParams = form.NodeData(form.tvFolders, root)->Rec->ToJson({TRF::Sec});
    const QString bigParams = form.NodeData(form.tvFolders, big)->Rec->ToJson({TRF::Sec});

    // Signed in, the folder known, no record listed: the baseline. The peak is that of the first listing.
    const bool peakReset = ResetPeakResident();
    const long baseKiB = StatusKiB("VmRSS:");
    form.FoldersUpdate(true, big, true); // the parent's list and the folder's, then the record list
    const long peakKiB = StatusKiB("VmHWM:");
    if (form.tvRecords->RootNodeCount() != records) {
        std::fprintf(stderr, "record list holds %d of %d\n", form.tvRecords->RootNodeCount(), records);
        return 1;
    }

    // The same bytes the listing parses, as UTF-8.
    QString bigReply;
    form.Msg(msgRecsGet, 100, 0x70000, bigParams, bigReply);
    const std::string bytes = bigReply.toStdString();

    std::vector<double> listing, request, anchor, work;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        form.FoldersUpdate(true, form.FindFolderNode(100), true);
        const double l = Millis(t0, Clock::now());

        t0 = Clock::now();
        form.Msg(msgRecsGet, 0, 0x70000, rootParams, reply);
        form.Msg(msgRecsGet, 100, 0x70000, bigParams, reply);
        const double r = Millis(t0, Clock::now());

        t0 = Clock::now();
        const nlohmann::json parsed = nlohmann::json::parse(bytes);
        const double a = Millis(t0, Clock::now());
        if (static_cast<int>(parsed.size()) != records) return 1;

        listing.push_back(l);
        request.push_back(r);
        anchor.push_back(a);
        work.push_back(l - r);
    }
    std::printf("result listing=%.3f request=%.3f anchor=%.3f work=%.3f bytes_per_record=%.0f peak_reset=%d\n",
                Median(listing), Median(request), Median(anchor), Median(work),
                1024.0 * static_cast<double>(peakKiB - baseKiB) / records, peakReset ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

std::map<std::string, double> RunSize(const char* self, int records, int rounds) {
    Child child({self, "--child", std::to_string(records), "--rounds", std::to_string(rounds)});
    std::map<std::string, double> values;
    std::string line;
    while (child.ReadLine(line)) {
        if (line.rfind("result ", 0) != 0) continue;
        std::istringstream in(line.substr(7));
        std::string item;
        while (in >> item) {
            const size_t eq = item.find('=');
            if (eq != std::string::npos) values[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
        }
    }
    child.Wait();
    return values;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, small = 2000, rounds = 5, childRecords = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--runs") runs = std::max(1, v);
        if (a == "--small") small = std::max(10, v);
        if (a == "--rounds") rounds = std::max(1, v);
        if (a == "--child") childRecords = v;
    }
    if (childRecords > 0) return RunChild(argc, argv, childRecords, rounds);

    const int large = small * 10;
    std::vector<double> ratio, scaling, scalingWhole, scalingAnchor, perRecord, anchorLarge, workLarge, workSmall,
        requestLarge;
    bool peakReset = true;
    for (int run = 0; run < runs; ++run) {
        const auto s = RunSize(argv[0], small, rounds);
        const auto l = RunSize(argv[0], large, rounds);
        if (s.empty() || l.empty()) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        ratio.push_back(l.at("work") / l.at("anchor"));
        scaling.push_back(l.at("work") / s.at("work"));
        scalingWhole.push_back(l.at("listing") / s.at("listing"));
        scalingAnchor.push_back(l.at("anchor") / s.at("anchor"));
        perRecord.push_back(l.at("bytes_per_record"));
        anchorLarge.push_back(l.at("anchor"));
        workLarge.push_back(l.at("work"));
        workSmall.push_back(s.at("work"));
        requestLarge.push_back(l.at("request"));
        peakReset = peakReset && l.at("peak_reset") != 0;
        std::printf("run %d: %d records: work %.1f ms (listing %.1f, requests %.1f), anchor parse %.1f ms; "
                    "%d records: work %.1f ms; peak %.0f bytes/record\n",
                    run + 1, large, l.at("work"), l.at("listing"), l.at("request"), l.at("anchor"), small, s.at("work"),
                    l.at("bytes_per_record"));
        std::fflush(stdout);
    }
    std::printf("\nfolder listing, %d runs (min / median / max of the runs' medians of %d rounds)\n", runs, rounds);
    std::printf("  client work at %d / independent parse:   %s   (goal <= 2.5)\n", large, Spread(ratio).c_str());
    std::printf("  client work time(%d) / time(%d):     %s   (goal <= 11)\n", large, small, Spread(scaling).c_str());
    std::printf("  whole listing time(%d) / time(%d):   %s\n", large, small, Spread(scalingWhole).c_str());
    std::printf("  independent parse time(%d) / time(%d): %s\n", large, small, Spread(scalingAnchor).c_str());
    std::printf("  peak memory per record above signed-in:  %s bytes   (goal <= 4096)%s\n",
                Spread(perRecord, "%.0f").c_str(), peakReset ? "" : "  [peak not reset: figure is an upper bound]");
    std::printf("  at %d: client work %s ms, requests %s ms, independent parse %s ms\n", large,
                Spread(workLarge, "%.1f").c_str(), Spread(requestLarge, "%.1f").c_str(),
                Spread(anchorLarge, "%.1f").c_str());
    return 0;
}
