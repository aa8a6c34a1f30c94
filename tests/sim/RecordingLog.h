#pragma once
// Test-side recorders: an exchange log that keeps its lines, and hook recorders that put sleeps,
// beeps and modem-control calls into one ordered list of events. Header-only, so the simulator
// library needs nothing of the link layer.

#include <algorithm>
#include <string>
#include <vector>

#include "link/ALogSink.h"
#include "platform/Hooks.h"
#include "platform/SerialPort.h"

class RecordingLog : public ALogSink {
  public:
    void AddLine(const std::string& line) override { lines.push_back(line); }
    bool Contains(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    void Clear() { lines.clear(); }

    std::vector<std::string> lines;
};

// Installs sleep, beep and modem-control hooks for its lifetime and records what they were asked,
// in order: "sleep 100", "beep", "RTS+", "RTS-", "DTR+", "DTR-". Sleeps return at once.
class HookRecorder {
  public:
    HookRecorder() {
        oldSleep_ = platform::SetSleepHook(
            [this](unsigned ms) { events.push_back("sleep " + std::to_string(ms)); });
        oldBeep_ = platform::SetBeepHook([this] { events.push_back("beep"); });
        oldModem_ =
            platform::SetModemControlHook([this](int, platform::ModemLine line, bool raise) {
                events.push_back(std::string(line == platform::ModemLine::Rts ? "RTS" : "DTR") +
                                 (raise ? "+" : "-"));
                return modemControlResult;
            });
    }
    ~HookRecorder() {
        platform::SetSleepHook(oldSleep_);
        platform::SetBeepHook(oldBeep_);
        platform::SetModemControlHook(oldModem_);
    }
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;

    long Count(const std::string& event) const {
        return std::count(events.begin(), events.end(), event);
    }

    std::vector<std::string> events;
    bool modemControlResult = true;

  private:
    platform::SleepHook oldSleep_;
    platform::BeepHook oldBeep_;
    platform::ModemControlHook oldModem_;
};
