// Exporting a folder of 2,000 and of 20,000 records (no attachments, no history) to the exchange file, every column
// and without the Security column. Both sizes are served at once by two fake servers, each in a process of its own
// loaded from a fixture file, and exported in turn, round after round, so that machine noise falls on both. In each
// round the small folder is exported ten times back to back and its time is the mean of the ten: both sides of the
// ratio then last about as long, and a pause of the machine weighs on both alike instead of on the short side alone.
// Every row needs its record (and, with the Security column, its access list) from the server: the requests are
// counted by the server (asked with SIGUSR1), per row written. CPU time is the exporting (main) thread's, its user
// and kernel parts apart; wall time is given beside it. The servers report their own CPU time with the count: their
// CPU per request has to be the same at both sizes, or the client's figures carry the server's growth too (its
// work slows the client's thread through the caches, preemption and the loopback exchange), and the run is unfit.
// Where there are CPUs to spare, the client stays on one core and the servers on the others. Each size is exported
// once before the rounds, not counted.
//
//   kvn_bench_export [--small 2000] [--rounds 5] [--timeout 1800]

#include "BenchSupport.h"

#include "app/uClient.h"
#include "app/uUtils.Vcl.h"
#include "core/uJson.h"
#include "dialogs/uExchange.h"
#include "model/uMsg.h"
#include "model/uPrgTypes.h"

#include <QApplication>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

using namespace kvnbench;

namespace {

// The big folder has this many times the small one's records, and the small one is exported this many times in a
// row for each export of the big one.
constexpr int kFactor = 10;
constexpr double kGoalScaling = 11.0;
// The servers' CPU per request may grow this much from the small folder to the big one before the run is unfit.
constexpr double kServerGrowthLimit = 4.0 / 3.0;

nlohmann::ordered_json Fixture(int records) {
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (int i = 0; i < records; ++i)
        children.push_back({{"Na", "Record " + std::to_string(i)},
                            {"Lo", "user" + std::to_string(i)},
                            {"Pa", "secret-" + std::to_string(i * 7919)},
                            {"Ur", "https://site" + std::to_string(i) + ".example/login"},
                            {"Cm", {"Comment line for record " + std::to_string(i), "and a second line"}},
                            {"R", "now-30d"},
                            {"D", "now-1d"}});
    nlohmann::ordered_json folder = {{"I", 100}, {"Na", "Big"}, {"F", 16}, {"children", children}};
    return {{"users", {{{"login", "demo"}, {"password", "demo"}, {"domain", "DEMO"}, {"logon", 0}}}},
            {"root", {{"Na", ""}, {"children", {folder}}}}};
}

[[noreturn]] void Fail(const std::string& AWhat) {
    std::fprintf(stderr, "export bench: %s\n", AWhat.c_str());
    std::exit(1);
}

// The client's thread on one CPU (the last this process may use), the servers on the CPUs of other cores; nothing
// pinned on a single CPU.
struct TPinning {
    std::vector<int> Client, Servers;
    std::string Problem; // why nothing is pinned
};

TPinning PinClient() {
    TPinning p;
    const std::vector<int> allowed = AllowedCpus();
    if (allowed.size() < 2) {
        p.Problem = "one CPU to run on";
        return p;
    }
    const std::vector<int> core = CoreOf(allowed.back());
    for (int c : allowed)
        if (std::find(core.begin(), core.end(), c) == core.end()) p.Servers.push_back(c);
    if (p.Servers.empty()) // every CPU on one core: at least not the client's CPU
        p.Servers.assign(allowed.begin(), allowed.end() - 1);
    // Before the application starts its threads: they stay beside the exporting thread, off the servers' CPUs.
    if (!PinThread(0, {allowed.back()})) {
        p.Servers.clear();
        p.Problem = std::string("the client's thread could not be pinned: ") + std::strerror(errno);
        return p;
    }
    p.Client = {allowed.back()};
    return p;
}

// What a server says on SIGUSR1: the requests handled so far and its process's CPU time.
struct TServerMark {
    size_t Requests = 0;
    TUsage Cpu;
};

// One size: its server process, a signed-in window and the two option sets.
struct TSize {
    int Records = 0;
    std::unique_ptr<Child> Server;
    unsigned Port = 0;
    std::unique_ptr<TFormMain> Form;
    TExchangeOptions All, NoSecurity;

    TSize(int ARecords, const QString& ADir, int ATimeoutS, const std::vector<int>& AServerCpus)
        : Records(ARecords), FTimeoutS(ATimeoutS) {
        const std::string fixture = (ADir + QStringLiteral("/fixture%1.json").arg(ARecords)).toStdString();
        std::ofstream(fixture) << Fixture(ARecords).dump();
        // It stops by itself after the time-out, should this process end without stopping it.
        Server = std::make_unique<Child>(std::vector<std::string>{KVN_FAKESERVER_EXE, "--data", fixture, "--port", "0",
                                                                  "--exit-after", std::to_string(ATimeoutS + 60)});
        std::string line;
        if (!Server->Started() || !Server->ReadLine(line, ATimeoutS * 1000) ||
            std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &Port) != 1)
            Fail("the fake server did not start");
        // Its threads so far; the ones that serve connections are started by them and inherit the mask.
        if (!AServerCpus.empty() && !PinProcess(Server->Pid(), AServerCpus))
            Fail("the fake server could not be pinned");
        Use();
        Form = std::make_unique<TFormMain>();
        QString reply;
        const QString logon = QStringLiteral(R"({"SV":"7.0","CV":"7","C":"bench","L":"demo","D":"DEMO"})");
        if (Form->Msg(msgClient, 0, 0x1000, logon, reply) != msgOk) Fail("sign-in");
        uint32_t id = 0;
        SO(reply)->IGetIfDef(QStringLiteral("I"), id);
        Form->ClientId = id;
        Form->Connected = true;
        All = TExchangeOptions::Defaults();
        All.File = ADir + QStringLiteral("/export%1.csv").arg(ARecords);
        All.ParentId = 100;
        All.Batch = true;
        NoSecurity = All;
        NoSecurity.Indexes[ecSecurity] = 0;
        NoSecurity.Indexes[ecFiles] = ExchangeColumnCount - 1;
    }
    // The request engine talks to the host and port of the moment.
    void Use() const {
        Host.SetValue(QStringLiteral("127.0.0.1"));
        PrgPort = static_cast<int>(Port);
    }
    TServerMark Mark() const {
        ::kill(Server->Pid(), SIGUSR1);
        std::string line;
        TServerMark m;
        if (!Server->ReadLine(line, FTimeoutS * 1000) ||
            std::sscanf(line.c_str(), "requests %zu user-ms %lf system-ms %lf", &m.Requests, &m.Cpu.User, &m.Cpu.Sys) !=
                3)
            Fail("the fake server did not count its requests and its CPU time");
        return m;
    }

private:
    int FTimeoutS;
};

// One export's figures; of several back to back, their mean.
struct TRun {
    TTimes Time;
    TUsage Use; // the exporting thread's
    double RequestsPerRow = 0;
    TUsage ServerUs; // the server's CPU per request, microseconds
    double ServerUsPerRequest() const { return ServerUs.User + ServerUs.Sys; }
};

// ACount exports back to back; the server is asked for its count only before the first and after the last, so
// nothing but the exports comes between them.
TRun Export(TSize& ASize, const TExchangeOptions& AOptions, int ACount = 1) {
    ASize.Use();
    const TServerMark before = ASize.Mark();
    std::vector<TExportReport> reports(static_cast<size_t>(ACount));
    TRun run;
    const TUsage use0 = ThreadUsage();
    run.Time = Timed([&] {
        for (TExportReport& report : reports)
            report = ExportRecords(AOptions, *ASize.Form);
    });
    const TUsage use1 = ThreadUsage();
    const TServerMark after = ASize.Mark();
    for (const TExportReport& report : reports)
        if (!report.Complete() || report.Rows != ASize.Records + 1)
            Fail("the export of " + std::to_string(ASize.Records) + " records wrote " + std::to_string(report.Rows) +
                 " rows with " + std::to_string(report.Problems.size()) + " problems");
    const double n = ACount;
    run.Time = {run.Time.Wall / n, run.Time.Cpu / n};
    run.Use = {(use1.User - use0.User) / n, (use1.Sys - use0.Sys) / n};
    const auto requests = static_cast<double>(after.Requests - before.Requests);
    run.RequestsPerRow = requests / (n * (ASize.Records + 1));
    const double perRequest = 1e3 / std::max(1.0, requests);
    run.ServerUs = {(after.Cpu.User - before.Cpu.User) * perRequest, (after.Cpu.Sys - before.Cpu.Sys) * perRequest};
    return run;
}

} // namespace

int main(int argc, char** argv) {
    int small = 2000, rounds = 5, timeoutS = 1800;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--small") small = std::max(10, v);
        if (a == "--rounds") rounds = std::max(1, v);
        if (a == "--timeout") timeoutS = std::max(10, v);
    }
    ::alarm(static_cast<unsigned>(timeoutS)); // never left hanging
    const TPinning pinning = PinClient();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMsgBoxHook(MsgBoxToLog);
    QTemporaryDir dir;
    TSize sizes[2] = {TSize(small, dir.path(), timeoutS, pinning.Servers),
                      TSize(small * kFactor, dir.path(), timeoutS, pinning.Servers)};
    const int records[2] = {small, small * kFactor};
    std::printf("export of a folder of %d and of %d records, %d interleaved rounds (in each, %d exports of %d records "
                "back to back, their mean against one of %d)\n",
                small, small * kFactor, rounds, kFactor, small, small * kFactor);
    if (pinning.Client.empty())
        std::printf("nothing pinned: %s\n", pinning.Problem.c_str());
    else
        std::printf(
            "pinned: the exporting thread (with the client's other threads) on CPU %s, both fake servers (every "
            "thread) on CPU%s %s\n",
            CpuList(pinning.Client).c_str(), pinning.Servers.size() > 1 ? "s" : "", CpuList(pinning.Servers).c_str());
    std::fflush(stdout);

    // One export of each size first, not counted: the process's one-time costs (its heap growing, the first
    // connections) would otherwise fall on whichever size goes first.
    for (TSize& size : sizes)
        Export(size, size.All);

    // runs[option set][size]: option set 0 every column, 1 without Security.
    const char* const optionName[2] = {"every column", "without Security"};
    std::vector<TRun> runs[2][2];
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 2; ++k) { // alternate which size goes first
            const int s = (round + k) % 2;
            const int count = s == 0 ? kFactor : 1;
            for (int o = 0; o < 2; ++o) {
                const TRun run = Export(sizes[s], o == 0 ? sizes[s].All : sizes[s].NoSecurity, count);
                runs[o][s].push_back(run);
                std::printf("round %d, %5d records x%-2d, %-16s: %6.0f ms CPU (user %6.0f, kernel %5.0f), wall %6.0f "
                            "per export; server %6.1f us CPU per request\n",
                            round + 1, records[s], count, optionName[o], run.Time.Cpu, run.Use.User, run.Use.Sys,
                            run.Time.Wall, run.ServerUsPerRequest());
                std::fflush(stdout);
            }
        }

    // A figure of each run of one option set and size.
    const auto each = [&](int o, int s, double (*AOf)(const TRun&)) {
        std::vector<double> out;
        for (const TRun& r : runs[o][s])
            out.push_back(AOf(r));
        return out;
    };
    // The big size's figure over the small size's, round by round.
    const auto ratios = [&](int o, double (*AOf)(const TRun&)) {
        std::vector<double> out;
        for (size_t i = 0; i < runs[o][0].size(); ++i)
            out.push_back(AOf(runs[o][1][i]) / AOf(runs[o][0][i]));
        return out;
    };
    const auto cpu = [](const TRun& r) { return r.Time.Cpu; };
    const auto wall = [](const TRun& r) { return r.Time.Wall; };
    const auto user = [](const TRun& r) { return r.Use.User; };
    const auto kernel = [](const TRun& r) { return r.Use.Sys; };
    const auto server = [](const TRun& r) { return r.ServerUsPerRequest(); };
    const auto serverUser = [](const TRun& r) { return r.ServerUs.User; };
    const auto serverSys = [](const TRun& r) { return r.ServerUs.Sys; };
    const auto requests = [](const TRun& r) { return r.RequestsPerRow; };

    double serverGrowth[2];
    for (int o = 0; o < 2; ++o)
        serverGrowth[o] = Median(each(o, 1, server)) / Median(each(o, 0, server));
    const bool fit = serverGrowth[0] <= kServerGrowthLimit && serverGrowth[1] <= kServerGrowthLimit;

    std::printf(
        "\nexport, %d rounds (min / median / max; CPU time of the exporting thread, user and kernel apart, wall "
        "beside; the %d-record side of each round the mean of its %d exports; goals judged on the median)\n",
        rounds, records[0], kFactor);
    for (int o = 0; o < 2; ++o) {
        char what[96];
        std::snprintf(what, sizeof what, "%s, time(%d) / time(%d):", optionName[o], records[1], records[0]);
        std::printf("  %-46s CPU %s   goal <= %.0f: %s%s\n", what, Spread(ratios(o, cpu)).c_str(), kGoalScaling,
                    Verdict(Median(ratios(o, cpu)), kGoalScaling), fit ? "" : " (but the run is UNFIT: see below)");
        std::printf("  %-46s user %s, kernel %s, wall %s\n", "", Spread(ratios(o, user)).c_str(),
                    Spread(ratios(o, kernel)).c_str(), Spread(ratios(o, wall)).c_str());
    }
    std::printf("  exporting thread, ms of CPU per row:\n");
    for (int o = 0; o < 2; ++o)
        for (int s = 0; s < 2; ++s) {
            std::vector<double> u = each(o, s, user), k = each(o, s, kernel);
            for (double& v : u)
                v /= records[s] + 1;
            for (double& v : k)
                v /= records[s] + 1;
            std::printf("    %6d records, %-16s  user %s, kernel %s\n", records[s], optionName[o],
                        Spread(u, "%.3f").c_str(), Spread(k, "%.3f").c_str());
        }
    for (int s = 0; s < 2; ++s)
        std::printf("  %6d records: requests per row %s with the Security column, %s without\n", records[s],
                    Spread(each(0, s, requests)).c_str(), Spread(each(1, s, requests)).c_str());
    std::printf("  fake server's CPU per request, us (user + system of its process; the medians of each beside):\n");
    for (int o = 0; o < 2; ++o) {
        std::printf("    %-16s", optionName[o]);
        for (int s = 0; s < 2; ++s)
            std::printf("  %d records %s (user %.1f, system %.1f)%s", records[s],
                        Spread(each(o, s, server), "%.1f").c_str(), Median(each(o, s, serverUser)),
                        Median(each(o, s, serverSys)), s == 0 ? "," : ":");
        std::printf(" grows %.2f times\n", serverGrowth[o]);
    }
    if (fit)
        std::printf("  the run is fit: the server's CPU per request is flat (grows at most %.2f times from %d to %d "
                    "records)\n",
                    kServerGrowthLimit, records[0], records[1]);
    else
        std::printf("  the run is UNFIT: the server's CPU per request grew by more than a third from %d to %d records, "
                    "so the client's figures carry the server's growth too\n",
                    records[0], records[1]);
    return 0;
}
