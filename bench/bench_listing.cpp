// Listing a folder of 2,000 and of 20,000 records from the fake server until the record list is filled,
// beside the bare JSON parse of the same reply.

#include "app/uClient.h"
#include "core/uJson.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "tests/fakeserver/FakeServer.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

kvnfake::Json Fixture(int records) {
    kvnfake::Json children = kvnfake::Json::array();
    for (int i = 0; i < records; ++i)
        children.push_back({{"Na", "Record " + std::to_string(i)},
                            {"Lo", "user" + std::to_string(i)},
                            {"Pa", "secret-" + std::to_string(i * 7919)},
                            {"Ur", "https://site" + std::to_string(i) + ".example/login"},
                            {"Cm", "Comment line for record " + std::to_string(i)},
                            {"R", "now-30d"},
                            {"D", "now-1d"}});
    kvnfake::Json folder = {{"I", 100}, {"Na", "Big"}, {"F", 16}, {"children", children}};
    return {{"users", {{{"login", "demo"}, {"password", "demo"}, {"domain", "DEMO"}, {"logon", 0}}}},
            {"root", {{"Na", ""}, {"children", {folder}}}}};
}

struct Result {
    int count = 0;
    double listing = 0, parse = 0, request = 0;
};

Result Measure(int records, int rounds) {
    kvnfake::FakeServer server;
    std::string error;
    if (!server.LoadFixture(Fixture(records), &error) || !server.Start(&error)) {
        std::fprintf(stderr, "fake server: %s\n", error.c_str());
        std::exit(1);
    }
    Host.SetValue(QStringLiteral("127.0.0.1"));
    PrgPort = server.Port();
    TFormMain form;
    QString reply;
    const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7","C":"bench","L":"demo","D":"DEMO"})");
    if (form.Msg(msgClient, 0, 0x1000, logon, reply) != msgOk) std::exit(1);
    uint32_t id = 0;
    SO(reply)->IGetIfDef(QStringLiteral("I"), id);
    form.ClientId = id;
    form.Connected = true;
    form.Computer = QStringLiteral("127.0.0.1");
    PVirtualNode root = form.AddRootNode(0x1, form.Computer);
    form.ItemUpdate(form.NodeData(form.tvFolders, root), true);
    form.FoldersUpdate(false, root, true);
    PVirtualNode big = form.FindFolderNode(100);

    std::vector<double> listing, parse;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        form.FoldersUpdate(true, big, true); // the parent's list and the folder's, then the record list
        listing.push_back(Millis(t0, Clock::now()));
        big = form.FindFolderNode(100);
        if (form.tvRecords->RootNodeCount() != records)
            std::fprintf(stderr, "record list holds %d of %d\n", form.tvRecords->RootNodeCount(), records);
    }
    std::vector<double> request;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        form.Msg(msgRecsGet, 100, 0x70000, QStringLiteral(R"({"Sc":1052400})"), reply);
        request.push_back(Millis(t0, Clock::now()));
    }
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const ISuperArrayExt a = SA(reply);
        parse.push_back(Millis(t0, Clock::now()));
        if (a->Count() != records) std::fprintf(stderr, "parsed %d of %d\n", a->Count(), records);
    }
    server.Stop();
    return {records, Median(listing), Median(parse), Median(request)};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Result small = Measure(argc > 1 ? atoi(argv[1]) : 2000, argc > 2 ? atoi(argv[2]) : 7);
    const Result large = Measure(argc > 1 ? atoi(argv[1]) * 10 : 20000, argc > 2 ? atoi(argv[2]) : 5);
    std::printf("folder listing until the record list is filled (median)\n");
    std::printf("  %6d records: %8.1f ms   bare JSON parse: %7.1f ms   the request alone: %7.1f ms\n", small.count,
                small.listing, small.parse, small.request);
    std::printf("  %6d records: %8.1f ms   bare JSON parse: %7.1f ms   the request alone: %7.1f ms\n", large.count,
                large.listing, large.parse, large.request);
    std::printf("  ratio large / small listing: %.2f\n", large.listing / small.listing);
    std::printf("  ratio large listing / its bare parse: %.2f\n", large.listing / large.parse);
    std::printf("  ratio large listing less the request / its bare parse: %.2f\n",
                (large.listing - large.request) / large.parse);
    return 0;
}
