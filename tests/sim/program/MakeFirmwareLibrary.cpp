// Writes the simulator's sample firmware library with the project's resource-library builder:
// one version text, whose version index fits the simulated generation-3 devices ("v4500i40.")
// or the index given, and its image as hexadecimal text, a few blocks of a 16-bit big-endian
// length and that many bytes.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/PeFileBuilder.h"

namespace {

// Resource names number the images from the version index down by 31.
constexpr int SimulatorVersionIndex = 40;

std::string VersionText(int index) {
    return "LMR-1/DPV5LS v4500i" + std::to_string(index) + ".1 (simulator sample)";
}

std::string ImageText() {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    const auto put = [&](unsigned byte) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    };
    for (unsigned length : {64u, 128u, 128u, 32u}) {
        put(length >> 8);
        put(length & 0xFF);
        for (unsigned i = 0; i < length; ++i)
            put((i * 7 + length) & 0xFF);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int index = argc == 3 ? std::atoi(argv[2]) : SimulatorVersionIndex;
    if ((argc != 2 && argc != 3) || index < 32 || index > 99) {
        std::fprintf(stderr, "usage: make_firmware_library OUTPUT [VERSION_INDEX 32..99]\n");
        return 2;
    }
    sim::PeFileBuilder library;
    library.Add(std::string("VERSION"), std::uint16_t{1}, VersionText(index) + '\0');
    library.Add(std::uint16_t{10}, "RCDATA_" + std::to_string(index - 31), ImageText());
    const sim::PeFileBuilder::Bytes bytes = library.Build();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
