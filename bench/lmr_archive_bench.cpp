// A year of hourly records (8,760) read from a simulated generation-1 heat meter over a
// pseudo-terminal, with a zero pause and the 100 ms answer wait recorded instead of slept, and the
// report thread on the shipped detailed-archive template when the build has made it. Prints the
// time per record of the reading loop (wall, and CPU of the reading thread, which runs the device
// and the link), the time of the end of the read (totals, the wait for the workbook, text
// reports), the CPU of the whole process (the simulated meter included) and its peak memory.
//
//     lmr_archive_bench [records]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device/ALmr.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/ProgramFolder.h"
#include "reports/AExcelMan.h"
#include "reports/XlsxWorkbook.h"
#include "sim/Pty.h"
#include "sim/SimHeatMeter.h"

namespace {

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sim::HeatRecord Generated(int, sim::ArchiveDate d) {
    sim::HeatRecord r;
    for (int k = 0; k < 6; ++k) {
        r.G[k] = float(d.day * 100 + d.hour) + float(k) / 4;
        r.Gm[k] = 2 * r.G[k];
    }
    for (int k = 0; k < 4; ++k) {
        r.T[k] = std::uint16_t(20000 + d.hour * 100 + k);
        r.P[k] = std::uint16_t(30000 + d.day * 10 + k);
    }
    r.NSTime = std::uint16_t(d.hour);
    r.Tx = std::uint8_t(d.hour);
    r.Tatmo = 128;
    r.E1 = float(d.day);
    r.E2 = float(d.month);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 8760;

    // The waits are counted, not slept; every message box is printed.
    long sleeps = 0;
    unsigned long sleptMs = 0;
    platform::SetSleepHook([&](unsigned ms) {
        ++sleeps;
        sleptMs += ms;
    });
    platform::SetMessageBoxHook([](const std::string& text, const std::string& caption, unsigned) {
        std::printf("message box: %s: %s\n", caption.c_str(), text.c_str());
        return int(platform::IdOk);
    });
    std::string shown;
    SetShowWorkbookHook([&](const std::string& path) { shown = path; });

    char pattern[] = "/tmp/lmr-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    const std::string shipped = platform::ProgramFolder() + "../app/LmrDetail.xltx";
    std::error_code error;
    const bool haveTemplate =
        std::filesystem::copy_file(shipped, folder + "/LmrDetail.xltx", error) && !error;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    {
        std::ofstream cfg(folder + "/net.cfg", std::ios::binary);
        for (const char* line : {"COM1", "RS232", "115200", "", "1", "", "0", "0", "3", "RTU", "0",
                                 "", "LmrDetail.xltx", "", "", "1", "SavBeLo", "1.6", "151"})
            cfg << line << "\r\n";
    }

    const std::string catalogue =
        std::string(TELKORA_SOURCE_DIR) + "/tests/device/fixtures/lmr_catalogue.txt";
    double loopWall = 0, loopCpu = 0, endWall = 0, endCpu = 0;
    long loopSleeps = 0;
    unsigned long loopSleptMs = 0;
    int read = 0;
    {
        ADeviceSet settings(folder + "/net.cfg");
        settings.LmrDetailTemplate = "LmrDetail.xltx";
        settings.Pause = 0;
        settings.RtsDelay = 0;
        settings.Retries = 3;
        settings.Timeout = 1;
        sim::Pty pty;
        settings.PortName = pty.SlavePath();
        DeviceGeneration = 1;
        sim::SimHeatMeter meter(pty.MasterFd(), catalogue, 1);
        meter.SetGenerator(Generated);
        ActiveNet = new ANet(&settings, nullptr);
        ALmr device(ActiveNet, &settings, catalogue);

        AClock newest(AClock::Hourly);
        newest.Set(16, 12, 31, 23, 0);
        device.ArchiveKind = AClock::Hourly;
        device.RecordCount = count;
        device.Head.End = newest;
        device.Head.Begin = newest - (count - 1);
        device.BeginArchiveRead(newest, false, nullptr);

        sleeps = 0;
        sleptMs = 0;
        const double wall0 = WallSeconds(), cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        AClock cursor = newest;
        for (; read < count && device.ReadArchiveRecord(cursor); ++read)
            cursor.Prev();
        const double wall1 = WallSeconds(), cpu1 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        loopSleeps = sleeps;
        loopSleptMs = sleptMs;
        device.EndArchiveRead();
        const double wall2 = WallSeconds(), cpu2 = Seconds(CLOCK_THREAD_CPUTIME_ID);
        loopWall = wall1 - wall0;
        loopCpu = cpu1 - cpu0;
        endWall = wall2 - wall1;
        endCpu = cpu2 - cpu1;
        AExcelMan::WaitPostedMessageBoxes();
        ReleaseActiveNet();
        meter.Stop();
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder, error);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double processCpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("hourly archive read: %d of %d records, workbook %s\n", read, count,
                haveTemplate ? (shown.empty() ? "not shown" : "written") : "absent (no template)");
    std::printf("reading loop: %.1f us wall, %.1f us CPU (reading thread) per record\n",
                1e6 * loopWall / std::max(1, read), 1e6 * loopCpu / std::max(1, read));
    std::printf("end of read (totals, workbook wait, text reports): %.3f s wall, %.3f s CPU\n",
                endWall, endCpu);
    std::printf("whole process CPU (meter simulation and report thread included): %.3f s\n",
                processCpu);
    // Each request: the pause (0), the link's RTS hold (0) and the 100 ms answer wait.
    std::printf(
        "waits of the reading loop, recorded instead of slept: %ld, %.1f s in all"
        " (%.1f ms per record)\n",
        loopSleeps, loopSleptMs / 1000.0, double(loopSleptMs) / std::max(1, read));
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    return read == count ? 0 : 1;
}
