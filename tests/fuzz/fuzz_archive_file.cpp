// Feeds arbitrary recorded archive files to the archive-file window, the real window on Qt's
// offscreen platform: its show reads the header through the archive-file link, checks it, builds
// the family device and lists the summary; its activation runs the pass (cursors, report name,
// records, the report workbook and the text reports). The window's logic is driven whole rather
// than piece by piece, since the header checks and the report name live in the window itself.
// Whatever the file holds, the window neither crashes nor hangs, the report name is a plain file
// name, and every workbook shown lies in the program folder.

#include <QApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/FileArchive.h"
#include "fuzz/FuzzSupport.h"
#include "link/ANet.h"
#include "reports/XlsxWorkbook.h"

namespace {

// What the program folder holds before any pass: the rest a pass wrote is removed after it.
const std::set<std::string> ProgramFiles = {"net.cfg",        "LmrGlobals.txt", "DpvGlobals.txt",
                                            "LmrDetail.xltx", "DpvDetail.xltx", "LmrGeneral.xltx",
                                            "DpvGeneral.xltx"};

struct Fixture {
    Fixture() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application = std::make_unique<QApplication>(argc, argv);
        fuzz::QuietHooks();
        SetShowWorkbookHook([this](const std::string& path) { shown.push_back(path); });
        const std::string folder = fuzz::ScratchFolder();
        fuzz::WriteScratchFile(
            "net.cfg",
            "COM2\r\nRS232\r\n9600\r\n\r\n1\r\n\r\n100\r\n100\r\n1\r\nRTU\r\n0\r\n"
            "LmrGeneral.xltx\r\nLmrDetail.xltx\r\nDpvGeneral.xltx\r\n"
            "DpvDetail.xltx\r\n1\r\nSavBeLo\r\n1.6\r\n151\r\n");
        const std::string fixtures = std::string(TELKORA_SOURCE_DIR) + "/tests/device/fixtures/";
        std::filesystem::copy_file(fixtures + "lmr_file_catalogue.txt", folder + "/LmrGlobals.txt");
        std::filesystem::copy_file(fixtures + "dpv_catalogue.txt", folder + "/DpvGlobals.txt");
        for (const char* name :
             {"LmrDetail.xltx", "DpvDetail.xltx", "LmrGeneral.xltx", "DpvGeneral.xltx"})
            std::filesystem::copy_file(std::string(TELKORA_BINARY_DIR) + "/app/" + name,
                                       folder + "/" + name);
    }

    // Removes what a pass wrote, so that every input meets the same folder.
    void Tidy() {
        for (const auto& entry : std::filesystem::directory_iterator(fuzz::ScratchFolder()))
            if (!ProgramFiles.count(entry.path().filename().string()))
                std::filesystem::remove_all(entry.path());
        shown.clear();
    }

    int argc = 1;
    char name[4] = "tlk";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    std::vector<std::string> shown;
};

bool PlainFileName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

void RunWindow(Fixture& fixture, const std::string& path) {
    std::string commandLine = "-o\"" + path + "\"";
    {
        TForm5 window(commandLine);
        window.FormShow();
        if (!window.CloseRequested() && window.Device) {
            const std::string report = window.MakeReportName();
            fuzz::Require(PlainFileName(report), "the report name is a plain file name");
            window.FormActivate();
        }
    }
    if (ActiveNet)
        ReleaseActiveNet();
    // A relative name is saved in the current folder, which must be the program folder.
    const std::string folder = fuzz::ScratchFolder() + "/";
    for (const std::string& shown : fixture.shown) {
        const std::string place = std::filesystem::absolute(shown).lexically_normal().string();
        fuzz::Require(place.compare(0, folder.size(), folder) == 0,
                      "a workbook shown lies in the program folder");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    const std::string path = fuzz::WriteScratchFile(
        "Recorded.arc", std::string(reinterpret_cast<const char*>(data), size));
    RunWindow(fixture, path);
    fixture.Tidy();
    DeviceGeneration = 0;
    return 0;
}
