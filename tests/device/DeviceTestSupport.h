#pragma once
// Helpers the device tests share: the queued report values a test expects, number texts with
// either decimal separator, register words as the host keeps them, a temporary folder, and the
// base of the fixtures that read a simulated event log.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "device/ADevice.h"
#include "device/AValueType.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimEventLog.h"
#include "sim/SimSlave.h"
#include "sim/TempFolder.h"

namespace devicetest {

using Q = AValueType::Queued;

inline Q Int(const std::string& range, std::int32_t v) {
    Q q;
    q.Kind = Q::Int;
    q.Range = range;
    q.IntValue = v;
    return q;
}
inline Q Flt(const std::string& range, double v) {
    Q q;
    q.Kind = Q::Float;
    q.Range = range;
    q.FloatValue = v;
    return q;
}
inline Q Sgl(const std::string& range, float v) {
    Q q = Flt(range, v);
    q.Kind = Q::Single;
    return q;
}
inline Q Txt(const std::string& range, const std::string& v) {
    Q q;
    q.Kind = Q::Text;
    q.Range = range;
    q.TextValue = v;
    return q;
}

// Number texts are checked with both separators; the expectations are written with a point.
inline std::string WithSeparator(std::string text, char separator) {
    std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

// Register words in host order (low byte first), as the decoders get them after the swap.
inline std::vector<std::uint8_t> HostBytes(const std::vector<std::uint16_t>& regs) {
    std::vector<std::uint8_t> b;
    for (auto r : regs) {
        b.push_back(static_cast<std::uint8_t>(r & 0xFF));
        b.push_back(static_cast<std::uint8_t>(r >> 8));
    }
    return b;
}

using sim::TempFolder;

// A device whose event log is simulated behind a pseudo-terminal and read over the real link;
// its catalogue holds the log pointer alone. A fixture calls StartEventLog() from its SetUp and
// StopEventLog() from its TearDown.
class EventLogTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kPointerRegister = 20;

    // `cfg`: where an empty settings file is made; the settings are never written back to it.
    void StartEventLog(const std::string& cfg) {
        std::ofstream(cfg, std::ios::binary).flush();
        settings_ = std::make_unique<ADeviceSet>(cfg);
        settings_->FileName.clear();  // nothing to write back
        settings_->PortName = pty_.SlavePath();
        settings_->Retries = 1;
        slave_ = std::make_unique<sim::SimSlave>(pty_.MasterFd());
        log_ = std::make_unique<sim::SimEventLog>(*slave_, kPointerRegister);
        net_ = std::make_unique<ANet>(settings_.get(), &exchangeLog_);
        device_ = std::make_unique<ADevice>(net_.get(), settings_.get(), "");
        AFileRecord entry;
        entry.Name = "LogPointer";
        entry.Address = kPointerRegister;
        entry.TypeCode = AValueType::Int;
        device_->Catalogue.push_back(entry);
    }
    // The device and its link go before the simulated device stops answering.
    void StopEventLog() {
        device_.reset();
        net_.reset();
        log_.reset();
        slave_->Stop();
        slave_.reset();
    }

    sim::Pty pty_;
    RecordingLog exchangeLog_;
    std::unique_ptr<ADeviceSet> settings_;
    std::unique_ptr<sim::SimSlave> slave_;
    std::unique_ptr<sim::SimEventLog> log_;
    std::unique_ptr<ANet> net_;
    std::unique_ptr<ADevice> device_;
};

}  // namespace devicetest
