// Feeds arbitrary "net.cfg" files to the settings: a file either loads or is refused with the
// settings error, and a loaded file saved and loaded again gives the same settings, line for
// line, with no file left beside it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "link/ADeviceSet.h"

namespace {

struct Loaded {
    std::vector<std::string> Lines;
    bool FiniteScales = false;
};

// Loads the file as the program does and takes its settings as they would be saved; the record
// itself never writes on its release.
Loaded Load(const std::string& path) {
    ADeviceSet settings(path);
    settings.FileName.clear();
    return {settings.SaveLines(), std::isfinite(PressureScale) && std::isfinite(TemperatureScale)};
}

void CheckRoundTrip(const std::string& path) {
    Loaded first;
    try {
        first = Load(path);
    } catch (const ESettingsError&) {
        return;  // a line that should hold an integer and does not
    }
    fuzz::Require(first.FiniteScales, "the scales load as finite floats");
    {
        ADeviceSet settings(path);
        fuzz::Require(settings.Save(), "loaded settings can be saved");
        settings.FileName.clear();
    }
    const Loaded second = Load(path);
    fuzz::Require(second.Lines.size() == 19 && first.Lines.size() == 19, "the file has 19 lines");
    for (std::size_t i = 0; i < first.Lines.size(); ++i)
        fuzz::Require(first.Lines[i] == second.Lines[i], "a saved line loads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::QuietHooks(), true);
    (void)quiet;
    const std::string folder = fuzz::ScratchFolder() + "/settings";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/net.cfg";
    fuzz::WriteScratchFile("settings/net.cfg",
                           std::string(reinterpret_cast<const char*>(data), size));

    CheckRoundTrip(path);

    const auto left = std::distance(std::filesystem::directory_iterator(folder),
                                    std::filesystem::directory_iterator());
    fuzz::Require(left == 1, "a save leaves no temporary file beside the settings");
    return 0;
}
