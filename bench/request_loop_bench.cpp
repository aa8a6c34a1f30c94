// The program's memory over a long request loop ("В Цикле") against the simulated heat meter,
// on a pseudo-terminal and on a TCP connection to the listening port: with the device answering
// all the time, and with the device unplugged a few seconds into the loop. The real main window
// and the exchange-log window (shown, as the program shows it) run on Qt's offscreen platform;
// every few seconds the program's resident size, the passes made and the lines the exchange log
// holds are printed.
//
//   request_loop_bench [seconds per run]   (60 by default)

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/QtHooks.h"
#include "app/TForm2.h"
#include "app/TFormMain.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/ProgramFolder.h"
#include "sim/Pty.h"
#include "sim/SimMemory.h"
#include "sim/SimSlave.h"
#include "sim/SimTcp.h"

namespace {

constexpr qint64 SampleMs = 5000;
constexpr qint64 UnplugAfterMs = 3000;

double ResidentMegabytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A program folder of its own with the settings, a two-value catalogue and its request list.
class Folder {
public:
    explicit Folder(const std::string& port) {
        char pattern[] = "/tmp/tlk_loop_bench_XXXXXX";
        path_ = ::mkdtemp(pattern);
        platform::SetProgramPathOverride(path_ + "/tlk");
        {
            const std::string cfg = path_ + "/net.cfg";
            { std::ofstream touch(cfg, std::ios::binary); }
            ADeviceSet settings(cfg);
            settings.PortName = port;
            settings.Timeout = 1;
            settings.Retries = 3;
            settings.Pause = 0;
            settings.RtsDelay = 0;
            settings.SlaveAddress = 1;
            settings.PhoneOrHost = "0";  // the listening socket takes a free port
        }
        std::ofstream(path_ + "/LmrGlobals.txt", std::ios::binary)
            << "Fl 100 float\r\nIn 104 int\r\n";
        std::ofstream(path_ + "/ParamListLMR.txt", std::ios::binary) << "Fl\r\nIn\r\n";
    }
    ~Folder() {
        platform::SetProgramPathOverride("");
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string path_;
};

void Serve(sim::SimSlave& slave) {
    slave.SetRegisters(100, {0x0000, 0x3FC0});
    slave.SetRegisters(104, {42});
    slave.SetReportSlaveId(sim::ReportSlaveIdBody("Maker", "LMR-1 2500", {0x39, 0x30}));
}

// One loop of `seconds` with the window connected; unplug (when given) runs once, a few seconds
// in. The loop ends when the time is up or when the window ends it itself.
void RunLoop(const char* name, TFormMain& window, sim::SimSlave& slave, int seconds,
             const std::function<void()>& unplug) {
    std::printf("%s\n", name);
    std::printf("  %6s %8s %8s %10s\n", "s", "RSS MB", "passes", "log lines");
    QElapsedTimer clock;
    clock.start();
    long passes = 0;
    qint64 nextSample = 0;
    bool unplugged = false;
    const auto sample = [&] {
        std::printf("  %6.1f %8.1f %8ld %10d\n", double(clock.elapsed()) / 1000.0,
                    ResidentMegabytes(), passes, Form2->Memo1->document()->blockCount());
        std::fflush(stdout);
    };
    const auto pump = platform::SetProcessMessagesHook({});
    platform::SetProcessMessagesHook([&] {
        pump();
        ++passes;
        slave.ClearRequests();  // the simulator's own record is not the program's memory
        if (clock.elapsed() >= nextSample) {
            sample();
            nextSample += SampleMs;
        }
        if (unplug && !unplugged && clock.elapsed() >= UnplugAfterMs) {
            unplugged = true;
            std::printf("  unplugged\n");
            unplug();
        }
        if (clock.elapsed() >= seconds * 1000LL)
            window.CheckBox1->setChecked(false);
    });
    window.CheckBox1->setChecked(true);
    window.BitBtn1Click();
    platform::SetProcessMessagesHook(pump);
    if (clock.elapsed() < seconds * 1000LL)
        std::printf("  the loop ended by itself\n");
    sample();
}

void PseudoTerminal(int seconds, bool unplug) {
    sim::Pty pty;
    sim::SimSlave slave{pty.MasterFd()};
    Serve(slave);
    Folder folder(pty.SlavePath());
    Form2 = new TForm2;
    Form2->show();
    {
        TFormMain window;
        FormMain = &window;
        window.BitBtn2Click();
        if (!window.CurrentDevice) {
            std::printf("pseudo-terminal: the simulated device was not found\n");
        } else {
            RunLoop(unplug ? "pseudo-terminal, unplugged after 3 s" : "pseudo-terminal, answering",
                    window, slave, seconds,
                    unplug ? std::function<void()>([&] {
                        slave.Stop();
                        pty.Unplug();
                    })
                           : std::function<void()>());
        }
        FormMain = nullptr;
    }
    delete Form2;
    Form2 = nullptr;
    slave.Stop();
}

void AcceptedConnection(int seconds, bool unplug) {
    Folder folder("/nonexistent/port");
    Form2 = new TForm2;
    Form2->show();
    {
        TFormMain window;
        FormMain = &window;
        window.show();
        std::unique_ptr<sim::SimTcpPeer> peer = sim::ConnectSimTcp(window.ServerSocket.Port());
        if (peer)
            Serve(peer->Slave());
        QElapsedTimer waited;
        waited.start();
        while (peer && !window.CurrentDevice && waited.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!window.CurrentDevice) {
            std::printf("TCP: the simulated device was not found\n");
        } else {
            RunLoop(unplug ? "TCP connection, unplugged after 3 s" : "TCP connection, answering",
                    window, peer->Slave(), seconds,
                    unplug ? std::function<void()>([&] { peer->Disconnect(); })
                           : std::function<void()>());
        }
        FormMain = nullptr;
    }
    delete Form2;
    Form2 = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    InstallQtHooks();
    // The connection message of a loop that ends is answered at once.
    platform::SetMessageBoxHook([](const std::string& text, const std::string&, unsigned) {
        std::printf("  message box: %s\n", text.c_str());
        return static_cast<int>(platform::IdOk);
    });
    std::printf("request loop, %d s a run; start %.1f MB\n", seconds, ResidentMegabytes());
    PseudoTerminal(seconds, false);
    PseudoTerminal(seconds, true);
    AcceptedConnection(seconds, false);
    AcceptedConnection(seconds, true);
    return 0;
}
