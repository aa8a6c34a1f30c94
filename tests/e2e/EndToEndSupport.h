#pragma once
// What the end-to-end tests share: a device program in the background (the simulator or the
// independent model), the program folder, and the program binary run with the driver plugin
// (see ProgramDriver.h), whose record the tests read back.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Hooks.h"
#include "reports/XlsxTestSupport.h"
#include "sim/TempFolder.h"

namespace e2e {

using xlsxtest::Quote;
using xlsxtest::Run;

inline const std::string Build = TELKORA_BINARY_DIR;
// The hourly records the driver reads in the archive dialog.
constexpr int Records = 4;

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> Lines(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t e; (e = text.find(end, at)) != std::string::npos; at = e + end.size())
        lines.push_back(text.substr(at, e - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

// The lines that begin with a tag ("memo: ", "box: " ...), the tag cut.
inline std::vector<std::string> Tagged(const std::vector<std::string>& lines,
                                       const std::string& tag) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.rfind(tag, 0) == 0)
            out.push_back(line.substr(tag.size()));
    return out;
}

// A device program in the background for the test's life: the command line prints where it
// serves on its first line of standard output, after the given prefix.
class BackgroundDevice {
public:
    BackgroundDevice(const sim::TempFolder& folder, const std::string& command,
                     std::string prefix = "")
        : portFile_(folder.File("device-port.txt")),
          log_(folder.File("device.log")),
          prefix_(std::move(prefix)) {
        std::string pid;
        Run(command + " >" + Quote(portFile_) + " 2>" + Quote(log_) + " & echo $!", &pid);
        pid_ = std::stoi(pid);
        for (int i = 0; i < 200 && Port().empty(); ++i)
            platform::Sleep(50);
    }
    ~BackgroundDevice() { Stop(); }
    std::string Port() const {
        const std::vector<std::string> lines = Lines(ReadFile(portFile_));
        if (lines.empty() || lines[0].rfind(prefix_, 0) != 0)
            return "";
        return lines[0].substr(prefix_.size());
    }
    // Ends the device program and gives its log.
    std::string Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i)
                platform::Sleep(50);
            pid_ = 0;
        }
        return ReadFile(log_);
    }

private:
    std::string portFile_;
    std::string log_;
    std::string prefix_;
    int pid_ = 0;
};

// The program and its templates in a program folder, with a "net.cfg" for the port.
inline void CopyProgram(const sim::TempFolder& folder, const std::string& port) {
    namespace fs = std::filesystem;
    fs::copy_file(Build + "/app/tlk", folder / "tlk");
    for (const char* name :
         {"LmrGeneral.xltx", "LmrDetail.xltx", "DpvGeneral.xltx", "DpvDetail.xltx"})
        fs::copy_file(Build + "/app/" + name, folder / name);
    std::ofstream cfg(folder / "net.cfg", std::ios::binary);
    for (const std::string& line :
         {port, std::string("RS232"), std::string("9600"), std::string(""), std::string("1"),
          std::string("127.0.0.1:0"), std::string("0"), std::string("20"), std::string("3"),
          std::string("RTU"), std::string("0"), std::string("LmrGeneral.xltx"),
          std::string("LmrDetail.xltx"), std::string("DpvGeneral.xltx"),
          std::string("DpvDetail.xltx"), std::string("1"), std::string("SavBeLo"),
          std::string("1.6"), std::string("151")})
        cfg << line << "\r\n";
    // The desktop's opener: a desktop with an application for workbooks opens each one; this
    // one notes which.
    fs::create_directory(folder / "desktop");
    std::ofstream(folder / "desktop" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << Quote(folder.File("opened.txt")) << "\n";
    fs::permissions(folder / "desktop" / "xdg-open", fs::perms::owner_all);
}

// The program run in its folder with the driver plugin; its record is "driver.txt" there. The
// extra environment comes last, so that it can override the C locale.
inline int RunProgram(const sim::TempFolder& folder, const std::string& arguments = "",
                      const std::string& extraEnvironment = "") {
    const std::string environment =
        "QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=" + Quote(TELKORA_DRIVER_PLUGINS) +
        " QT_QPA_GENERIC_PLUGINS=telkoradriver TELKORA_DRIVER_OUT=" +
        Quote(folder.File("driver.txt")) + " TELKORA_DRIVER_RECORDS=" + std::to_string(Records) +
        " XDG_CONFIG_HOME=" + Quote(folder.File("config")) + " LC_ALL=C.UTF-8" +
        " PATH=" + Quote(folder.File("desktop")) + ":\"$PATH\" " + extraEnvironment;
    return Run("cd " + Quote(folder.Path().string()) + " && " + environment +
               " timeout 200 ./tlk " + arguments + " >program.out 2>&1");
}

// The workbooks the program saved in its folder, oldest first.
inline std::vector<std::filesystem::path> SavedWorkbooks(const sim::TempFolder& folder) {
    std::vector<std::filesystem::path> books;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        if (entry.path().extension() == ".xlsx")
            books.push_back(entry.path());
    std::sort(books.begin(), books.end(), [](const auto& a, const auto& b) {
        return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
    });
    return books;
}

// What the driver noted in a run: "driver.txt" whole and line by line.
struct DriverRecord {
    std::string text;
    std::vector<std::string> lines;
};

inline DriverRecord ReadDriverRecord(const sim::TempFolder& folder) {
    DriverRecord record{ReadFile(folder / "driver.txt"), {}};
    record.lines = Lines(record.text);
    return record;
}

// A run that ended well: exit status 0, no step failed and no message box came up.
inline ::testing::AssertionResult RanCleanly(int status, const sim::TempFolder& folder,
                                             const DriverRecord& record) {
    if (status == 0 && Tagged(record.lines, "fail: ").empty() &&
        Tagged(record.lines, "box: ").empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << status << "\n"
                                         << ReadFile(folder / "program.out") << record.text;
}

// "dd.mm.yy  hh:mm> ", as the text reports begin their lines.
inline std::string ReportDate(int day, int month, int year, int hour, int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d  %02d:%02d> ", day, month, year, hour, minute);
    return text;
}

}  // namespace e2e
