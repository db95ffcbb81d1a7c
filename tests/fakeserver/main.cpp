// kvn-fakeserver: the fake Korvane server for manual runs and the demo.
//   kvn-fakeserver --data tests/fakeserver/demo.json --port 9906 [--key PHRASE] [--verbose]
// It logs codes, sizes and ids only, never passwords or payload text.

#include "tests/fakeserver/FakeServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <sys/resource.h>

using namespace kvnfake;

namespace {

// Prints the options to standard output; main returns 0 after it for --help and 2 after an unknown
// argument.
void Usage() {
    std::cout << "usage: kvn-fakeserver [--data FILE] [--port N] [--key PHRASE] [--verbose] [misbehaviour...]\n"
                 "  --data FILE          fixture to load (users, options, record tree)\n"
                 "  --port N             port on 127.0.0.1 (default 9906; 0 = any free port)\n"
                 "  --key PHRASE         message pass phrase (default the built-in one)\n"
                 "  --verbose            one line per request: codes, sizes, ids\n"
                 "  --unknown-session C  reply to an unknown session id (default 0x6FF5; e.g. msgErr)\n"
                 "  --exit-after SEC     stop by itself after SEC seconds\n"
                 "SIGUSR1 prints \"requests N user-ms U system-ms S\" on standard output: the requests handled\n"
                 "so far and the CPU time the server process has used (user and system, milliseconds).\n"
                 "misbehaviours, for the next --fault-count requests (default 1), of --fault-on CODE only if given:\n"
                 "  --delay MS  --busy N  --reply-code CODE  --wrong-key  --truncate  --oversized  --close  --silent\n";
}

// strtoll with base 0 accepts decimal, 0x hex and leading-0 octal. The whole text must be consumed
// and the value must lie in [lo, hi], so "12ms", or 70000 for a port, fails.
bool Number(const char* s, long long lo, long long hi, long long& v) {
    char* end = nullptr;
    v = std::strtoll(s, &end, 0);
    return end && *end == '\0' && v >= lo && v <= hi;
}

} // namespace

// Parses every argument first. It then loads the fixture, applies the unknown-session reply and
// the single fault, starts listening and waits for signals. Exit code 2 means bad arguments, 1 a
// failed load or listen, and 0 a signal or the deadline.
int main(int argc, char** argv) {
    ServerOptions opt;
    opt.Port = 9906;
    std::string data;
    bool verbose = false;
    bool anyFault = false;
    Fault fault;
    std::string unknownSession;
    long long exitAfter = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and moves i past it; a missing value ends
        // the process at once with code 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "missing value after " << a << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        long long v = 0;
        // Reads the value and range-checks it into v; a bad number also exits with code 2.
        auto number = [&](long long lo, long long hi) {
            const char* s = value();
            if (!Number(s, lo, hi, v)) {
                std::cerr << "bad number for " << a << ": " << s << "\n";
                std::exit(2);
            }
            return v;
        };
        if (a == "--data") {
            data = value();
        } else if (a == "--port") {
            // 0 is allowed here and asks for any free port; the port actually bound is printed
            // after Start.
            opt.Port = static_cast<uint16_t>(number(0, 65535));
        } else if (a == "--key") {
            opt.Key = value();
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--unknown-session") {
            unknownSession = value();
        } else if (a == "--exit-after") {
            // From one second up to seven days, in seconds.
            exitAfter = number(1, 7 * 86400);
        } else if (a == "--delay") {
            fault.DelayMs = static_cast<int>(number(0, 600000));
            anyFault = true;
        } else if (a == "--busy") {
            fault.BusyCodes = static_cast<int>(number(0, 1000000));
            anyFault = true;
        } else if (a == "--reply-code") {
            const char* s = value();
            // A code of 0 is refused, as is one that does not parse.
            if (!ParseCode(s, fault.ReplyCode) || fault.ReplyCode == 0) {
                std::cerr << "bad code: " << s << "\n";
                return 2;
            }
            anyFault = true;
        } else if (a == "--wrong-key") {
            // The chained assignment sets the flag and anyFault together.
            fault.WrongKey = anyFault = true;
        } else if (a == "--truncate") {
            fault.Truncate = anyFault = true;
        } else if (a == "--oversized") {
            fault.OversizedLength = anyFault = true;
        } else if (a == "--close") {
            fault.CloseWithoutReply = anyFault = true;
        } else if (a == "--silent") {
            fault.NeverReply = anyFault = true;
        } else if (a == "--fault-count") {
            // --fault-count and --fault-on only shape the fault. Given alone they leave anyFault
            // false, and no fault is added.
            fault.Times = static_cast<int>(number(1, 1000000000));
        } else if (a == "--fault-on") {
            const char* s = value();
            if (!ParseCode(s, fault.OnlyCode)) {
                std::cerr << "bad code: " << s << "\n";
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            std::cerr << "unknown argument: " << a << "\n";
            Usage();
            return 2;
        }
    }

    // Log is set only with --verbose. Each line gets a local HH:MM:SS stamp, and stderr is flushed
    // so lines appear as they are written.
    if (verbose)
        opt.Log = [](const std::string& line) {
            char ts[32];
            const time_t t = time(nullptr);
            struct tm lt {};
            // localtime_r writes into lt instead of a shared static buffer.
            localtime_r(&t, &lt);
            std::strftime(ts, sizeof ts, "%H:%M:%S", &lt);
            std::fprintf(stderr, "%s %s\n", ts, line.c_str());
            std::fflush(stderr);
        };

    // Signals are taken by sigtimedwait below; the serving threads inherit the blocked mask.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    sigaddset(&sigs, SIGUSR1);
    // Blocked before FakeServer is built and started. A thread started with these signals
    // unblocked could take a SIGINT, whose default action ends the process instead of the loop
    // below.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    FakeServer server(opt);
    std::string error;
    // Load errors come back through error and end the program with code 1 before anything listens.
    if (!data.empty() && !server.LoadFixtureFile(data, &error)) {
        std::cerr << "cannot load " << data << ": " << error << "\n";
        return 1;
    }
    if (data.empty()) std::cerr << "no --data given: an empty tree without users\n";
    // Parsed only after the fixture is loaded, and written into the server's state through
    // WithState.
    if (!unknownSession.empty()) {
        uint32_t code = 0;
        if (!ParseCode(unknownSession, code)) {
            std::cerr << "bad code: " << unknownSession << "\n";
            return 2;
        }
        server.WithState([&](FakeState& s) { s.UnknownSessionReply = code; });
    }
    // All the fault options given are combined in this one Fault.
    if (anyFault) server.AddFault(fault);
    if (!server.Start(&error)) {
        std::cerr << "cannot listen: " << error << "\n";
        return 1;
    }
    // Printed after Start so the port is the bound one, which matters with --port 0. The flush
    // lets a process reading the pipe see the line at once.
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    // 0 means no deadline; otherwise the loop ends on the first tick at or after the deadline.
    const time_t until = exitAfter > 0 ? time(nullptr) + exitAfter : 0;
    for (;;) {
        timespec tick{1, 0};
        // Waits at most one second for a blocked signal. A timeout or an interruption returns -1
        // and falls through to the deadline check.
        const int sig = sigtimedwait(&sigs, nullptr, &tick);
        if (sig == SIGUSR1) { // a benchmark in another process counts the requests and the server's own CPU
            rusage use{};
            ::getrusage(RUSAGE_SELF, &use);
            // Converts a timeval to milliseconds: 2 s and 500000 µs give 2500.000.
            const auto ms = [](const timeval& t) {
                return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
            };
            std::printf("requests %zu user-ms %.3f system-ms %.3f\n", server.RequestCount(), ms(use.ru_utime),
                        ms(use.ru_stime));
            std::fflush(stdout);
            continue;
        }
        // SIGINT, SIGTERM and SIGHUP end the loop; SIGUSR1 never gets here because of the
        // continue.
        if (sig > 0) break;
        if (until != 0 && time(nullptr) >= until) break;
    }
    // Stops serving before the final count is printed.
    server.Stop();
    if (verbose) std::fprintf(stderr, "stopped after %zu requests\n", server.RequestCount());
    return 0;
}
