// Holding-register reads per second through the links: the serial link on a pseudo-terminal and
// the TCP client link on loopback, each against the simulated slave, and libmodbus reading the
// same registers from the same simulated slave on the same pseudo-terminal for comparison.
//
//   link_bench [reads]   (10000 by default)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/AClient.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/SerialPort.h"
#include "sim/Pty.h"
#include "sim/SimSlave.h"
#include "sim/SimTcp.h"

#ifdef TELKORA_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace {

constexpr std::uint16_t kStart = 0;
constexpr std::uint16_t kCount = 16;

void FillRegisters(sim::SimSlave& slave) {
    std::vector<std::uint16_t> values(kCount);
    for (std::uint16_t i = 0; i < kCount; ++i) {
        values[i] = static_cast<std::uint16_t>(0x1000 + i);
    }
    slave.SetRegisters(kStart, values);
}

struct Figure {
    std::string name;
    int done = 0;
    int failed = 0;
    double seconds = 0;
};

// Runs read n times; read returns whether the answer came whole with the expected values.
Figure Measure(const std::string& name, int n, const std::function<bool()>& read) {
    Figure figure{name};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        if (read()) {
            ++figure.done;
        } else {
            ++figure.failed;
        }
    }
    figure.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return figure;
}

bool ReadThroughLink(ANet& net) {
    const char pdu[] = {1,
                        3,
                        static_cast<char>(kStart >> 8),
                        static_cast<char>(kStart & 0xFF),
                        0,
                        static_cast<char>(kCount)};
    if (!net.SendFrame(pdu, sizeof pdu)) {
        return false;
    }
    char answer[64];
    int length = 0;
    if (!net.ReceiveFrame(answer, &length, 0, sizeof answer)) {
        return false;
    }
    // The last register, high byte first.
    return static_cast<std::uint8_t>(answer[3 + 2 * (kCount - 1)]) == 0x10 &&
           static_cast<std::uint8_t>(answer[4 + 2 * (kCount - 1)]) == kCount - 1;
}

// The exchange log is not what is measured: it keeps nothing.
class NoLog : public ALogSink {
public:
    void AddLine(const std::string&) override {}
};

void Print(const Figure& figure) {
    std::printf("%-34s %6d reads %4d failed %8.3f s %10.1f reads/s\n", figure.name.c_str(),
                figure.done, figure.failed, figure.seconds,
                figure.seconds > 0 ? figure.done / figure.seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    // A pseudo-terminal has no modem-control lines to drive.
    platform::SetModemControlHook([](int, platform::ModemLine, bool) { return true; });
    NoLog log;
    std::vector<Figure> figures;

    sim::Pty pty;
    sim::SimSlave slave(pty.MasterFd());
    FillRegisters(slave);
    {
        ACOMSet settings;
        settings.PortName = pty.SlavePath();
        settings.BaudRate = 115200;
        settings.RtsDelay = 0;  // no RS485 adapter on a pseudo-terminal
        ANet net(&settings, &log);
        figures.push_back(
            Measure("serial link, pty, RTU", n, [&] { return ReadThroughLink(net); }));
    }
    slave.ClearRequests();

#ifdef TELKORA_HAVE_LIBMODBUS
    {
        modbus_t* ctx = modbus_new_rtu(pty.SlavePath().c_str(), 115200, 'N', 8, 1);
        if (ctx && modbus_set_slave(ctx, 1) == 0 && modbus_connect(ctx) == 0) {
            std::uint16_t values[kCount];
            figures.push_back(Measure("libmodbus, pty, RTU", n, [&] {
                return modbus_read_registers(ctx, kStart, kCount, values) == kCount &&
                       values[kCount - 1] == 0x1000 + kCount - 1;
            }));
            modbus_close(ctx);
        } else {
            std::printf("libmodbus could not open %s\n", pty.SlavePath().c_str());
        }
        if (ctx) {
            modbus_free(ctx);
        }
    }
#else
    std::printf("built without libmodbus: no comparison\n");
#endif
    slave.Stop();

    {
        sim::SimTcpServer server;
        ACOMSet settings;
        settings.Interface = InterfaceInternet;
        settings.PhoneOrHost = "127.0.0.1:" + std::to_string(server.Port());
        // The closing wait of the client link is not part of the figures.
        platform::SetSleepHook([](unsigned) {});
        auto net = std::make_unique<AClient>(&settings, &log);
        platform::SetSleepHook({});
        sim::SimTcpPeer* peer = server.Accept(2000);
        if (peer) {
            FillRegisters(peer->Slave());
            figures.push_back(Measure("TCP client link, loopback, RTU", n,
                                      [&] { return ReadThroughLink(*net); }));
            settings.Protocol = ProtocolASCII;
            figures.push_back(Measure("TCP client link, loopback, ASCII", n,
                                      [&] { return ReadThroughLink(*net); }));
        } else {
            std::printf("no TCP connection to the simulated slave\n");
        }
        platform::SetSleepHook([](unsigned) {});
        net.reset();
        platform::SetSleepHook({});
    }

    std::printf("%d reads of %u holding registers each\n", n, kCount);
    for (const Figure& figure : figures) {
        Print(figure);
    }
    return 0;
}
