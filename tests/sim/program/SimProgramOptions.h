#pragma once
// The command line of the simulator program: which device it plays and where it listens.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimSlave.h"

namespace simprogram {

enum class Family { HeatMeter, Flowmeter };
enum class Line { Pty, TcpServer, TcpClient };

struct SimProgramOptions {
    Family family = Family::HeatMeter;
    int generation = 1;
    sim::Framing framing = sim::Framing::Rtu;
    std::uint8_t address = 1;
    unsigned delayMs = 0;
    // A slow line: every answer this late (and up to lineJitterMs more), on its own timer.
    unsigned lineDelayMs = 0;
    unsigned lineJitterMs = 0;
    Line line = Line::Pty;
    std::uint16_t port = 0;  // TCP: 0 listens on a free port
    unsigned seconds = 3600;
    std::string sampleFolder;  // the catalogues the device's register map follows
    // Catalogue entries whose register reads draw an exception answer, or go unanswered.
    std::vector<std::string> refused;
    std::vector<std::string> unanswered;
    bool help = false;         // --help or -h: the usage alone, nothing served
    // --write-archive-file PATH [--kind K] [--records N]: writes a recorded archive file of a
    // generation-0 or -1 meter instead of serving one.
    std::string archiveFile;
    int archiveKind = 1;  // 0 two-minute, 1 hourly, 2 daily, 3 monthly
    int archiveRecords = 24;
};

extern const char* const SimProgramUsage;

// Throws std::invalid_argument with a text for the user on a bad command line.
SimProgramOptions ParseSimProgramOptions(const std::vector<std::string>& arguments,
                                         const std::string& defaultSampleFolder);

// The catalogue that the program reads for this device, and so the one its register map follows.
std::string CatalogueName(Family family, int generation);

}  // namespace simprogram
