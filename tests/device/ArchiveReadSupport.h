#pragma once
// What the archive-read tests of both device families share: the window a read reports its
// progress to, the program's folder with the report templates in it, and the archive dialog's
// read loop.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "device/AClock.h"
#include "device/ADevice.h"
#include "link/AClient.h"
#include "platform/Hooks.h"
#include "reports/XlsxTestSupport.h"
#include "sim/SimTcp.h"

namespace devicetest {

// The window of an archive read: keeps every message posted to it, from whichever thread.
class RecordingWindow : public platform::MessageTarget {
public:
    struct Posted {
        unsigned message;
        std::intptr_t wParam, lParam;
    };
    void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> guard(mutex_);
        posted_.push_back({message, wParam, lParam});
    }
    std::vector<Posted> Posts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return posted_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};

// The program folder of a test: the current directory while the test runs, with the report
// templates that the build ships (made afresh when the build has not made them yet). The program
// keeps its templates and writes its text reports in its own folder.
class ProgramFolder {
public:
    explicit ProgramFolder(std::initializer_list<const char*> templates) {
        old_ = std::filesystem::current_path();
        const std::string shipped = std::string(TELKORA_BINARY_DIR) + "/app/";
        for (const char* name : templates) {
            std::error_code error;
            std::filesystem::copy_file(shipped + name, dir_ / name, error);
            if (error) {
                xlsxtest::MakeTemplates(dir_.path());
                break;
            }
        }
        std::filesystem::current_path(dir_.path());
    }
    ~ProgramFolder() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    std::string operator/(const std::string& name) const { return dir_ / name; }
    const std::string& Path() const { return dir_.path(); }

private:
    xlsxtest::TempDir dir_;
    std::filesystem::path old_;
};

// The archive dialog's loop over a begun read: at most count records from the cursor on,
// stepping it in the read's direction, stopping at the first record the device does not read.
// The number read.
inline int ReadArchiveRecords(ADevice& device, AClock cursor, bool forward, int count) {
    int read = 0;
    for (; read < count; ++read) {
        if (!device.ReadArchiveRecord(cursor))
            break;
        forward ? cursor.Next() : cursor.Prev();
    }
    return read;
}

// Makes the active link a TCP client connected over loopback to the simulated server, and hands
// back the device's end of the connection for a simulated meter to serve (-1 when none came);
// the caller closes it.
inline int ConnectActiveClient(ACOMSet& settings, sim::SimTcpServer& server, ALogSink* log) {
    settings.Interface = InterfaceInternet;
    settings.PhoneOrHost = "127.0.0.1:" + std::to_string(server.Port());
    ActiveNet = new AClient(&settings, log);
    return server.AcceptConnection(2000);
}

}  // namespace devicetest
