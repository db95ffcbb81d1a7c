// Exporting a folder of 2,000 and of 20,000 records (no attachments, no history) to the exchange file, every column
// and without the Security column. Both sizes are served at once by two fake servers, each in a process of its own
// loaded from a fixture file, and exported in turn, round after round, so that machine noise falls on both. Every
// row needs its record (and, with the Security column, its access list) from the server: the requests are counted
// by the server (asked with SIGUSR1), per row written. CPU time is the exporting (main) thread's; the servers' work
// and its cache effects are not in this process. Wall time is given beside it.
//
//   kvn_bench_export [--small 2000] [--rounds 3] [--timeout 900]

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

constexpr double kGoalScaling = 11.0;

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

// One size: its server process, a signed-in window and the two option sets.
struct TSize {
    int Records = 0;
    std::unique_ptr<Child> Server;
    unsigned Port = 0;
    std::unique_ptr<TFormMain> Form;
    TExchangeOptions All, NoSecurity;

    TSize(int ARecords, const QString& ADir, int ATimeoutS) : Records(ARecords), FTimeoutS(ATimeoutS) {
        const std::string fixture = (ADir + QStringLiteral("/fixture%1.json").arg(ARecords)).toStdString();
        std::ofstream(fixture) << Fixture(ARecords).dump();
        // It stops by itself after the time-out, should this process end without stopping it.
        Server = std::make_unique<Child>(std::vector<std::string>{KVN_FAKESERVER_EXE, "--data", fixture, "--port", "0",
                                                                  "--exit-after", std::to_string(ATimeoutS + 60)});
        std::string line;
        if (!Server->Started() || !Server->ReadLine(line, ATimeoutS * 1000) ||
            std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &Port) != 1)
            Fail("the fake server did not start");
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
    // The requests the server has handled so far.
    size_t RequestCount() const {
        ::kill(Server->Pid(), SIGUSR1);
        std::string line;
        size_t count = 0;
        if (!Server->ReadLine(line, FTimeoutS * 1000) || std::sscanf(line.c_str(), "requests %zu", &count) != 1)
            Fail("the fake server did not count its requests");
        return count;
    }

private:
    int FTimeoutS;
};

struct TRun {
    TTimes Time;
    double RequestsPerRow = 0;
};

TRun Export(TSize& ASize, const TExchangeOptions& AOptions) {
    ASize.Use();
    const size_t before = ASize.RequestCount();
    TExportReport report;
    TRun run;
    run.Time = Timed([&] { report = ExportRecords(AOptions, *ASize.Form); });
    if (!report.Complete() || report.Rows != ASize.Records + 1)
        Fail("the export of " + std::to_string(ASize.Records) + " records wrote " + std::to_string(report.Rows) +
             " rows with " + std::to_string(report.Problems.size()) + " problems");
    run.RequestsPerRow = static_cast<double>(ASize.RequestCount() - before) / report.Rows;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    int small = 2000, rounds = 3, timeoutS = 900;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--small") small = std::max(10, v);
        if (a == "--rounds") rounds = std::max(1, v);
        if (a == "--timeout") timeoutS = std::max(10, v);
    }
    ::alarm(static_cast<unsigned>(timeoutS)); // never left hanging
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetMsgBoxHook(MsgBoxToLog);
    QTemporaryDir dir;
    TSize sizes[2] = {TSize(small, dir.path(), timeoutS), TSize(small * 10, dir.path(), timeoutS)};
    std::printf("export of a folder of %d and of %d records, %d interleaved rounds\n", small, small * 10, rounds);
    std::fflush(stdout);

    std::vector<double> allCpu, allWall, noSecCpu, noSecWall, perRowAll[2], perRowNoSec[2], msPerRow[2];
    for (int round = 0; round < rounds; ++round) {
        TRun all[2], noSec[2];
        // Alternate which size goes first.
        for (int k = 0; k < 2; ++k) {
            const int s = (round + k) % 2;
            all[s] = Export(sizes[s], sizes[s].All);
            noSec[s] = Export(sizes[s], sizes[s].NoSecurity);
            perRowAll[s].push_back(all[s].RequestsPerRow);
            perRowNoSec[s].push_back(noSec[s].RequestsPerRow);
            msPerRow[s].push_back(all[s].Time.Cpu / (sizes[s].Records + 1));
        }
        allCpu.push_back(all[1].Time.Cpu / all[0].Time.Cpu);
        allWall.push_back(all[1].Time.Wall / all[0].Time.Wall);
        noSecCpu.push_back(noSec[1].Time.Cpu / noSec[0].Time.Cpu);
        noSecWall.push_back(noSec[1].Time.Wall / noSec[0].Time.Wall);
        std::printf("round %d: every column %d: %.0f ms CPU (%.0f wall), %d: %.0f ms CPU (%.0f wall); without "
                    "Security %d: %.0f (%.0f), %d: %.0f (%.0f)\n",
                    round + 1, small, all[0].Time.Cpu, all[0].Time.Wall, small * 10, all[1].Time.Cpu,
                    all[1].Time.Wall, small, noSec[0].Time.Cpu, noSec[0].Time.Wall, small * 10, noSec[1].Time.Cpu,
                    noSec[1].Time.Wall);
        std::fflush(stdout);
    }
    std::printf("\nexport, %d rounds (min / median / max; CPU time of the exporting thread, wall beside; goals judged "
                "on the median)\n",
                rounds);
    char what[2][96];
    std::snprintf(what[0], sizeof what[0], "every column, time(%d) / time(%d):", small * 10, small);
    std::snprintf(what[1], sizeof what[1], "without Security, time(%d) / time(%d):", small * 10, small);
    std::printf("  %-46s CPU %s  (wall %s)   goal <= %.0f: %s\n", what[0], Spread(allCpu).c_str(),
                Spread(allWall).c_str(), kGoalScaling, Verdict(Median(allCpu), kGoalScaling));
    std::printf("  %-46s CPU %s  (wall %s)   goal <= %.0f: %s\n", what[1], Spread(noSecCpu).c_str(),
                Spread(noSecWall).c_str(), kGoalScaling, Verdict(Median(noSecCpu), kGoalScaling));
    for (int s = 0; s < 2; ++s)
        std::printf("  %6d records: requests per row %s with the Security column, %s without; %s ms CPU per row\n",
                    sizes[s].Records, Spread(perRowAll[s]).c_str(), Spread(perRowNoSec[s]).c_str(),
                    Spread(msPerRow[s], "%.3f").c_str());
    return 0;
}
