#pragma once
// Test-side support of the window tests (header-only, so the simulator library needs no Qt):
// the application object on the offscreen platform, a settings file in a folder of its own,
// and recorders of message boxes and of the pending-message pump.

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Hooks.h"
#include "platform/ProgramFolder.h"

namespace sim {

// The one application object of a test program.
inline void EnsureQtApplication() {
    if (QApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
}

// A folder of its own that stands for the program's folder, with a "net.cfg" in it. The folder
// and whatever the test leaves in it are removed at the end.
class ProgramFolderFixture {
public:
    explicit ProgramFolderFixture(bool disconnectAfterArchive = false) {
        char pattern[] = "/tmp/tlk_window_XXXXXX";
        folder_ = ::mkdtemp(pattern);
        oldCurrent_ = std::filesystem::current_path();
        WriteSettings(disconnectAfterArchive);
        platform::SetProgramPathOverride(folder_ + "/tlk.exe");
    }
    ~ProgramFolderFixture() {
        platform::SetProgramPathOverride("");
        std::error_code ignored;
        std::filesystem::current_path(oldCurrent_, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }
    ProgramFolderFixture(const ProgramFolderFixture&) = delete;
    ProgramFolderFixture& operator=(const ProgramFolderFixture&) = delete;

    // The 19 lines: port, interface, baud rate, init string, address, phone, RTS delay, pause,
    // attempts, protocol, RTS option, four templates, time-out, archive choice, two scales.
    void WriteSettings(bool disconnectAfterArchive, const std::string& port = "COM1",
                       int attempts = 3, const std::string& lmrDetail = "",
                       const std::string& dpvDetail = "", const char* lineEnd = "\r\n") {
        const std::string lines[] = {port,
                                     "RS232",
                                     "9600",
                                     "",
                                     "1",
                                     "",
                                     "100",
                                     "100",
                                     std::to_string(attempts),
                                     "RTU",
                                     "0",
                                     "",
                                     lmrDetail,
                                     "",
                                     dpvDetail,
                                     "1",
                                     disconnectAfterArchive ? "DisBeLo" : "SavBeLo",
                                     "1,6",
                                     "151"};
        std::ofstream out(SettingsFile(), std::ios::binary | std::ios::trunc);
        for (const auto& l : lines)
            out << l << lineEnd;
    }
    std::string Folder() const { return folder_; }
    std::string SettingsFile() const { return folder_ + "/net.cfg"; }
    std::string ReadSettings() const {
        std::ifstream in(SettingsFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string folder_;
    std::filesystem::path oldCurrent_;
};

struct ShownMessage {
    std::string text;
    std::string caption;
    unsigned flags = 0;
};

// Records every message box and answers it with `answer`; an optional action runs inside the
// box, as a user's clicks on other windows would while it is up.
class MessageBoxRecorder {
public:
    MessageBoxRecorder() {
        old_ = platform::SetMessageBoxHook(
            [this](const std::string& text, const std::string& caption, unsigned flags) {
                shown.push_back({text, caption, flags});
                return answer;
            });
    }
    ~MessageBoxRecorder() { platform::SetMessageBoxHook(old_); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<ShownMessage> shown;
    int answer = platform::IdOk;

private:
    platform::MessageBoxHook old_;
};

// Runs an action at every pending-message pump (the user's clicks between steps).
class PumpHook {
public:
    explicit PumpHook(std::function<void(int pump)> action) : action_(std::move(action)) {
        old_ = platform::SetProcessMessagesHook([this] { action_(++pumps); });
    }
    ~PumpHook() { platform::SetProcessMessagesHook(old_); }
    PumpHook(const PumpHook&) = delete;
    PumpHook& operator=(const PumpHook&) = delete;

    int pumps = 0;

private:
    std::function<void(int)> action_;
    platform::ProcessMessagesHook old_;
};

}  // namespace sim
