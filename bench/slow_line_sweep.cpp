// Hourly archive reads through a slow line: a simulated device (telkora-sim, or any program with
// the same command line) answers every request, retries included, a given delay late on its own
// timer. For each delay the same records are read first on a quick line (the reference) and
// then on the slow one, with the program's own heat-meter or flowmeter device over the serial
// link on a pseudo-terminal or the TCP client link; each record of the slow read is compared
// with the reference record of its own date. Prints one line per delay: records that are the
// device's own, records misfiled (another date's data, or one date twice), whether the read
// stopped, and the seconds it took. Waits are real.
//
//     slow_line_sweep --sim PROGRAM [--device lmr|dpv] [--generation N] [--protocol rtu|ascii]
//                     [--tcp] [--timeout S] [--pause MS] [--retries N] [--records N]
//                     [--jitter MS] [--delays MS,MS,...] [--catalogues FOLDER]
//                     [--relay bench/slow_line_relay.py]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device/ADpv.h"
#include "device/ALmr.h"
#include "link/AClient.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "reports/AExcelMan.h"

namespace {

struct Options {
    std::string sim;
    std::string device = "lmr";
    int generation = 1;
    std::string protocol = "rtu";
    bool tcp = false;
    int timeout = 1;
    int pause = 100;
    int retries = 2;
    int records = 4;
    unsigned jitter = 250;
    std::vector<unsigned> delays = {500, 3500, 5400, 6500, 8000, 10500, 15000, 20000};
    std::string catalogues = std::string(TELKORA_SOURCE_DIR) + "/tests/sim/sample";
    // A relay program between the program and a quick device, instead of the device's own
    // slow line.
    std::string relay;
};

// A child process (the simulated device, the relay) and the last word of the first line it
// prints: where it is reached ("/dev/pts/N", "PORT /dev/pts/N" or "IP:Port 127.0.0.1:N").
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        // A script runs through its interpreter.
        if (args[0].size() > 3 && args[0].compare(args[0].size() - 3, 3, ".py") == 0)
            args.insert(args.begin(), "/usr/bin/python3");
        int out[2];
        if (::pipe(out) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
            (void)quiet;
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        out_ = out[0];
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            where_ = word;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    const std::string& Where() const { return where_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string where_;
};

// The device on a line with the delay: the device's own slow line, or a quick device behind
// the relay.
class Device {
public:
    Device(const Options& o, unsigned delayMs) {
        const bool relayed = !o.relay.empty();
        const unsigned own = relayed ? 0 : delayMs;
        std::vector<std::string> args = {o.sim,
                                         "--device",
                                         o.device,
                                         "--generation",
                                         std::to_string(o.generation),
                                         "--protocol",
                                         o.protocol,
                                         "--line-delay",
                                         std::to_string(own),
                                         "--jitter",
                                         std::to_string(own ? o.jitter : 0)};
        if (o.tcp) {
            args.push_back("--tcp-server");
            args.push_back("0");
        }
        sim_ = std::make_unique<Child>(args);
        if (relayed && !sim_->Where().empty())
            relay_ = std::make_unique<Child>(std::vector<std::string>{
                o.relay, "--to", sim_->Where(), "--delay", std::to_string(delayMs), "--jitter",
                std::to_string(delayMs ? o.jitter : 0)});
    }
    std::string Where() const { return relay_ ? relay_->Where() : sim_->Where(); }

private:
    std::unique_ptr<Child> sim_;
    std::unique_ptr<Child> relay_;
};

std::string CatalogueName(const Options& o) {
    const bool lmr = o.device == "lmr";
    if (o.generation == 3)
        return lmr ? "Lmr4Globals.txt" : "Dpv4Globals.txt";
    if (o.generation == 2)
        return lmr ? "Lmr3Globals.txt" : "Dpv3Globals.txt";
    return lmr ? "LmrGlobals.txt" : "DpvGlobals.txt";
}

// The bytes of each record read, by the text of its date; absent when the read stopped first.
using Records = std::map<std::string, std::vector<unsigned char>>;

struct Outcome {
    Records records;
    int read = 0;
};

Outcome Read(const Options& o, const std::string& folder, unsigned delayMs, const AClock& start) {
    Outcome outcome;
    Device sim(o, delayMs);
    if (sim.Where().empty()) {
        std::fprintf(stderr, "the simulated device did not start\n");
        return outcome;
    }
    ADeviceSet settings(folder + "/net.cfg");
    settings.FileName.clear();
    settings.Timeout = o.timeout;
    settings.Pause = o.pause;
    settings.Retries = o.retries;
    settings.RtsDelay = 0;
    settings.Protocol = o.protocol == "ascii" ? ProtocolASCII : ProtocolRTU;
    settings.DisconnectAfterArchive = false;
    if (o.tcp) {
        settings.Interface = InterfaceInternet;
        settings.PhoneOrHost = sim.Where();
        ActiveNet = new AClient(&settings, nullptr);
    } else {
        settings.Interface = InterfaceRS232;
        settings.PortName = sim.Where();
        ActiveNet = new ANet(&settings, nullptr);
    }
    DeviceGeneration = std::uint8_t(o.generation);
    const std::string catalogue = o.catalogues + "/" + CatalogueName(o);
    std::unique_ptr<ADevice> device;
    if (o.device == "lmr")
        device = std::make_unique<ALmr>(ActiveNet, &settings, catalogue);
    else
        device = std::make_unique<ADpv>(ActiveNet, &settings, catalogue);
    device->ArchiveKind = AClock::Hourly;
    device->RecordCount = o.records;
    device->Head.Begin = start;
    device->Head.End = start - (o.records - 1);
    device->BeginArchiveRead(start, false, nullptr);
    AClock cursor = start;
    for (; outcome.read < o.records && device->ReadArchiveRecord(cursor); ++outcome.read)
        cursor.Prev();
    device->EndArchiveRead();
    if (auto* lmr = dynamic_cast<ALmr*>(device.get())) {
        for (const AEggLMR& r : lmr->Records) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&r.Data);
            outcome.records[r.Position.Text(0)].assign(bytes, bytes + sizeof r.Data);
        }
    } else if (auto* dpv = dynamic_cast<ADpv*>(device.get())) {
        for (const AEggDPV& r : dpv->Records) {
            std::vector<unsigned char> bytes(sizeof r.Short + sizeof r.Long);
            std::memcpy(bytes.data(), &r.Short, sizeof r.Short);
            std::memcpy(bytes.data() + sizeof r.Short, &r.Long, sizeof r.Long);
            outcome.records[r.Position.Text(0)] = bytes;
        }
    }
    device.reset();
    ReleaseActiveNet();
    return outcome;
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--sim")
            o.sim = value;
        else if (option == "--device")
            o.device = value;
        else if (option == "--generation")
            o.generation = std::atoi(value.c_str());
        else if (option == "--protocol")
            o.protocol = value;
        else if (option == "--timeout")
            o.timeout = std::atoi(value.c_str());
        else if (option == "--pause")
            o.pause = std::atoi(value.c_str());
        else if (option == "--retries")
            o.retries = std::atoi(value.c_str());
        else if (option == "--records")
            o.records = std::atoi(value.c_str());
        else if (option == "--jitter")
            o.jitter = unsigned(std::atoi(value.c_str()));
        else if (option == "--catalogues")
            o.catalogues = value;
        else if (option == "--relay")
            o.relay = value;
        else if (option == "--tcp")
            o.tcp = value == "1" || value == "yes";
        else if (option == "--delays") {
            o.delays.clear();
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                o.delays.push_back(unsigned(std::atoi(item.c_str())));
        } else
            return false;
    }
    return !o.sim.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: slow_line_sweep --sim PROGRAM [--device lmr|dpv] [--generation N]\n"
                     "       [--protocol rtu|ascii] [--tcp 1] [--timeout S] [--pause MS]\n"
                     "       [--retries N] [--records N] [--jitter MS] [--delays MS,MS,...]\n"
                     "       [--catalogues FOLDER] [--relay PROGRAM]\n");
        return 2;
    }
    // No workbook (no template): its messages are not asked; the records and text reports are.
    platform::SetMessageBoxHook(
        [](const std::string&, const std::string&, unsigned) { return int(platform::IdOk); });
    SetShowWorkbookHook([](const std::string&) {});
    char pattern[] = "/tmp/slow-line-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    std::filesystem::current_path(folder);
    {
        std::ofstream cfg(folder + "/net.cfg", std::ios::binary);
        for (const char* line : {"COM1", "RS232", "9600", "", "1", "", "0", "100", "3", "RTU", "0",
                                 "", "", "", "", "0", "SavBeLo", "1.6", "151"})
            cfg << line << "\r\n";
    }
    // Records of the last hours before now, which every simulated archive holds.
    const std::time_t now = std::time(nullptr) - 3 * 3600;
    std::tm tm{};
    ::localtime_r(&now, &tm);
    AClock start(AClock::Hourly);
    start.Set(std::uint8_t(tm.tm_year % 100), std::uint8_t(tm.tm_mon + 1), std::uint8_t(tm.tm_mday),
              std::uint8_t(tm.tm_hour), 0);

    std::printf(
        "%s generation %d, %s over %s, time-out %d s, pause %d ms, %d tries, %d records,"
        " jitter %u ms\n",
        o.device.c_str(), o.generation, o.protocol.c_str(), o.tcp ? "TCP" : "a pty", o.timeout,
        o.pause, o.retries, o.records, o.jitter);
    const Outcome reference = Read(o, folder, 0, start);
    if (reference.read != o.records) {
        std::printf("the quick read got %d of %d records\n", reference.read, o.records);
        return 1;
    }
    std::printf("%8s %6s %9s %8s %8s\n", "delay ms", "own", "misfiled", "stopped", "seconds");
    for (unsigned delay : o.delays) {
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome slow = Read(o, folder, delay, start);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        int own = 0, misfiled = 0;
        for (const auto& [date, bytes] : slow.records) {
            const auto it = reference.records.find(date);
            if (it != reference.records.end() && it->second == bytes)
                ++own;
            else
                ++misfiled;
        }
        // A date read twice leaves fewer dates than reads.
        misfiled += slow.read - int(slow.records.size());
        std::printf("%8u %6d %9d %8s %8.0f\n", delay, own, misfiled,
                    slow.read < o.records ? "yes" : "no", seconds);
        std::fflush(stdout);
    }
    return 0;
}
