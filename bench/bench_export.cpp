// Exporting a folder of 2,000 and of 20,000 records (no attachments, no history) from the fake server, beside one
// request round trip measured in the same run. Every row needs its record (and, with the Security column, its
// access list) from the server, so the time per row is given in round trips.

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uJson.h"
#include "dialogs/uExchange.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"
#include "tests/fakeserver/FakeServer.h"

#include <QApplication>
#include <QTemporaryDir>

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
                            {"Cm", {"Comment line for record " + std::to_string(i), "and a second line"}},
                            {"R", "now-30d"},
                            {"D", "now-1d"}});
    kvnfake::Json folder = {{"I", 100}, {"Na", "Big"}, {"F", 16}, {"children", children}};
    return {{"users", {{{"login", "demo"}, {"password", "demo"}, {"domain", "DEMO"}, {"logon", 0}}}},
            {"root", {{"Na", ""}, {"children", {folder}}}}};
}

struct Result {
    int count = 0;
    double all = 0, noSecurity = 0, request = 0;
};

Result Measure(int records, int rounds) {
    kvnfake::ServerOptions options;
    options.KeepRequests = 10;
    kvnfake::FakeServer server(options);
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

    QTemporaryDir dir;
    TExchangeOptions o = TExchangeOptions::Defaults();
    o.File = dir.path() + QStringLiteral("/export.csv");
    o.ParentId = 100;
    o.Batch = true;
    TExchangeOptions noSec = o;
    noSec.Indexes[ecSecurity] = 0;
    noSec.Indexes[ecFiles] = ExchangeColumnCount - 1;

    // One load of a record in the middle of the folder, the request every row makes (the server's work for it grows
    // with the folder's size, so it is measured there), taken between the runs so that both see the same machine.
    form.Msg(msgRecsGet, 100, 0x70000, QStringLiteral(R"({"Sc":1052400})"), reply);
    const ISuperArrayExt listed = SA(reply);
    uint32_t middle = 0;
    listed->OGet(listed->Count() / 2)->IGetIfDef(QStringLiteral("I"), middle);
    std::vector<double> all, fewer, request;
    const auto roundTrips = [&] {
        for (int i = 0; i < 100; ++i) {
            const auto t0 = Clock::now();
            form.Msg(msgRecGet, middle, 0x20000, QString(), reply);
            request.push_back(Millis(t0, Clock::now()));
        }
    };
    for (int i = 0; i < rounds; ++i) {
        roundTrips();
        auto t0 = Clock::now();
        const TExportReport r = ExportRecords(o, form);
        all.push_back(Millis(t0, Clock::now()));
        if (!r.Complete() || r.Rows != records + 1)
            std::fprintf(stderr, "export wrote %d rows of %d (%lld problems)\n", r.Rows, records + 1,
                         static_cast<long long>(r.Problems.size()));
        roundTrips();
        t0 = Clock::now();
        ExportRecords(noSec, form);
        fewer.push_back(Millis(t0, Clock::now()));
    }
    roundTrips();
    server.Stop();
    return {records + 1, Median(all), Median(fewer), Median(request)};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMsgBoxHook(MsgBoxToLog);
    const int base = argc > 1 ? atoi(argv[1]) : 2000;
    const Result small = Measure(base, argc > 2 ? atoi(argv[2]) : 3);
    const Result large = Measure(base * 10, argc > 2 ? atoi(argv[2]) : 1);
    std::printf("export of a folder, every column (median)\n");
    for (const Result& r : {small, large}) {
        std::printf("  %6d rows: %9.1f ms = %.3f ms per row = %.2f round trips per row   (one round trip %.3f ms)\n",
                    r.count, r.all, r.all / r.count, r.all / r.count / r.request, r.request);
        std::printf("  %6d rows, no Security column: %9.1f ms = %.2f round trips per row\n", r.count, r.noSecurity,
                    r.noSecurity / r.count / r.request);
    }
    std::printf("  ratio large / small: %.2f; counted in round trips of each run: %.2f\n", large.all / small.all,
                (large.all / large.request) / (small.all / small.request));
    return 0;
}
