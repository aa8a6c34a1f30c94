/*
 * Turns the command line into a SimProgramOptions and names the catalogue file for a device.
 * ParseSimProgramOptions walks the arguments, apart from help, in pairs of option and value over
 * the defaults of the struct, lets Number check the numeric ones, and then tests the combinations
 * that depend on more than one option, whatever their order. Bad input leaves as
 * std::invalid_argument, which main prints above the usage. CatalogueName is used later, when
 * SimulatedMeter builds its register map.
 */
#include "SimProgramOptions.h"

#include <stdexcept>

namespace simprogram {

const char* const SimProgramUsage =
    "usage: telkora-sim [--device lmr|dpv] [--generation 0..3] [--protocol rtu|ascii]\n"
    "                   [--address N] [--delay MS] [--line-delay MS[:JITTER]] [--jitter MS]\n"
    "                   [--seconds N] [--sample FOLDER]\n"
    "                   [--tcp-server PORT | --tcp-client PORT]\n"
    "                   [--refuse NAME]... [--unanswered NAME]...\n"
    "       telkora-sim [--device lmr|dpv] [--generation 0|1] --write-archive-file PATH\n"
    "                   [--kind 0..3] [--records N]\n"
    "Serves one simulated device: on a pseudo-terminal (its name is printed), on a loopback\n"
    "TCP port (--tcp-server, 0 for a free one; \"IP:Port\" is printed), or as a device that\n"
    "connects to the program's listening socket on the loopback address (--tcp-client).\n"
    "Reads of a catalogue entry named by --refuse get an exception answer (code 2), those of\n"
    "one named by --unanswered no answer at all.\n"
    "--delay holds the device back before each answer; --line-delay plays a slow line that\n"
    "answers every request, retries included, MS (and up to JITTER more) late on its own\n"
    "timer while it takes the next requests meanwhile.\n"
    "Each request answered is logged on standard error; Ctrl-C or --seconds ends it.\n"
    "--write-archive-file writes the device's archive of a kind (0 two-minute, 1 hourly,\n"
    "2 daily, 3 monthly; 1 unless given), N records (24 unless given) up to its clock, as a\n"
    "recorded archive file for \"tlk -o\", and ends.\n";

namespace {

// Accepts text only when the whole of it is one number in the range from low to high, both
// included.
long Number(const std::string& option, const std::string& text, long low, long high) {
    std::size_t used = 0;
    long value = 0;
    try {
        // Base 0 lets the user write hexadecimal or octal: 0x10 is 16 and 010 is 8.
        value = std::stol(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // With "12x" only 2 of 3 characters are used, so it is refused. Empty text needs its own test,
    // because 0 used characters would match its size of 0.
    if (used != text.size() || text.empty() || value < low || value > high)
        throw std::invalid_argument(option + ": " + text + " is not a number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
    return value;
}

}  // namespace

SimProgramOptions ParseSimProgramOptions(const std::vector<std::string>& arguments,
                                         const std::string& defaultSampleFolder) {
    SimProgramOptions options;
    options.sampleFolder = defaultSampleFolder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Tested before a value is demanded, so it works as the last argument; it also skips the
        // checks after the loop.
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        }
        if (i + 1 >= arguments.size())
            throw std::invalid_argument(option + ": a value is missing");
        const std::string& value = arguments[++i];
        // An unlisted value makes the condition false, so "--device abc" falls through to the last
        // branch and is reported there.
        if (option == "--device" && (value == "lmr" || value == "dpv")) {
            options.family = value == "lmr" ? Family::HeatMeter : Family::Flowmeter;
        } else if (option == "--generation") {
            // SimulatedMeter::Product indexes an array of four with this, so the range must not
            // grow alone.
            options.generation = int(Number(option, value, 0, 3));
        } else if (option == "--protocol" && (value == "rtu" || value == "ascii")) {
            options.framing = value == "rtu" ? sim::Framing::Rtu : sim::Framing::Ascii;
        } else if (option == "--address") {
            options.address = std::uint8_t(Number(option, value, 1, 247));
        } else if (option == "--delay") {
            options.delayMs = unsigned(Number(option, value, 0, 60000));
        } else if (option == "--line-delay") {
            const std::size_t colon = value.find(':');
            // For "300:50" this reads 300 and the jitter becomes 50. Without a colon substr takes
            // the whole text, and a jitter from an earlier --jitter stays.
            options.lineDelayMs = unsigned(Number(option, value.substr(0, colon), 0, 120000));
            if (colon != std::string::npos)
                options.lineJitterMs = unsigned(Number(option, value.substr(colon + 1), 0, 60000));
        } else if (option == "--jitter") {
            options.lineJitterMs = unsigned(Number(option, value, 0, 60000));
        } else if (option == "--seconds") {
            options.seconds = unsigned(Number(option, value, 1, 7 * 24 * 3600));
        } else if (option == "--sample") {
            options.sampleFolder = value;
        } else if (option == "--refuse") {
            // The name is not checked here; SimulatedMeter looks it up in the catalogue and throws
            // if it is missing.
            options.refused.push_back(value);
        } else if (option == "--unanswered") {
            options.unanswered.push_back(value);
        } else if (option == "--write-archive-file" && !value.empty()) {
            options.archiveFile = value;
        } else if (option == "--kind") {
            options.archiveKind = int(Number(option, value, 0, 3));
        } else if (option == "--records") {
            options.archiveRecords = int(Number(option, value, 1, 65535));
        } else if (option == "--tcp-server" || option == "--tcp-client") {
            options.line = option == "--tcp-server" ? Line::TcpServer : Line::TcpClient;
            // Port 0 passes here for both options and is refused for the client only after the
            // loop.
            options.port = std::uint16_t(Number(option, value, 0, 65535));
        } else {
            throw std::invalid_argument("unknown option or value: " + option + " " + value);
        }
    }
    // The archive-file mode reads a file as a generation-1 device of its family.
    if (!options.archiveFile.empty() && options.generation > 1)
        throw std::invalid_argument(
            "--write-archive-file: archive files hold the records of "
            "generation 0 or 1");
    if (options.line == Line::TcpClient && options.port == 0)
        throw std::invalid_argument("--tcp-client: the program's listening port is needed");
    return options;
}

std::string CatalogueName(Family family, int generation) {
    // Both families of generation 3 share one register map, under the name "Lmr4Globals.txt"
    // in the program's folder; the flowmeter's copy declares its running times as the float
    // hours it keeps (scripts/run.sh puts it there under that name).
    if (generation == 3)
        return family == Family::HeatMeter ? "Lmr4Globals.txt" : "Dpv4Globals.txt";
    // Generations 0 and 1 share one file within each family: a flowmeter of either gets
    // DpvGlobals.txt, while one of generation 2 gets Dpv3Globals.txt.
    if (family == Family::HeatMeter)
        return generation == 2 ? "Lmr3Globals.txt" : "LmrGlobals.txt";
    return generation == 2 ? "Dpv3Globals.txt" : "DpvGlobals.txt";
}

}  // namespace simprogram
