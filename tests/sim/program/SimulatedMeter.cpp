#include "SimulatedMeter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "SimulatedArchive.h"
#include "sim/SimEventLog.h"
#include "sim/SimFlowmeter.h"
#include "sim/SimHeatMeter.h"
#include "sim/SimMemory.h"

namespace simprogram {

namespace {

// The delayed answers scripted ahead; topped up while the device runs.
constexpr std::size_t DelayedAhead = 64;

// A flowmeter whose archive follows a generator, as the heat meter's can.
class GeneratedFlowmeter : public sim::SimFlowmeter {
public:
    using sim::SimArchiveMeter::SetFallback;
    using sim::SimFlowmeter::SimFlowmeter;
};

sim::Bytes FloatBytes(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16),
            std::uint8_t(bits >> 24)};
}

// Plausible values of the named settings a service engineer looks at; the rest get 1.5.
float SettingValue(const std::string& name) {
    static const std::map<std::string, float> values = {
        {"G1dog", 40.0f}, {"G2dog", 40.0f}, {"G3dog", 10.0f}, {"G4dog", 10.0f}, {"G5dog", 6.0f},
        {"G6dog", 6.0f},  {"G1min", 0.4f},  {"G2min", 0.4f},  {"G3min", 0.1f},  {"G4min", 0.1f},
        {"G5min", 0.06f}, {"G6min", 0.06f}, {"D1", 50.0f},    {"D2", 50.0f},    {"Th", 5.0f},
        {"Ph", 0.1f},     {"P1max", 1.6f},  {"P2max", 1.6f},  {"P3max", 1.0f},  {"P4max", 1.0f}};
    const auto it = values.find(name);
    return it != values.end() ? it->second : 1.5f;
}

sim::Bytes SettingBytes(const sim::SimCatalogueEntry& entry, std::uint8_t address) {
    const std::string& k = entry.keyword;
    if (k == "float")
        return FloatBytes(SettingValue(entry.name));
    if (entry.name == "NAddr")
        return {address};
    if (entry.name == "ADay" || entry.name == "Schm" || entry.name == "App")
        return {1};
    if (k == "byte" || k == "pts" || k == "onoff" || k == "mdbs")
        return {0};
    if (k == "baudrate")
        return {4};
    if (k == "seconds")
        return {0x10, 0x0E, 0, 0};  // an hour
    if (k == "tgraph") {
        sim::Bytes curve;
        for (int i = 0; i < 12; ++i) {
            curve.push_back(std::uint8_t(95 - 5 * i));
            curve.push_back(std::uint8_t(70 - 3 * i));
        }
        return curve;
    }
    return {0x10, 0x00};  // int and the raw temperatures: a small number
}

// The "aoption" value that keeps the hourly archive: a heat meter of generation 0 and a
// flowmeter of generations 1 and 2 number the kinds as the program does, the others start their
// numbering at the hourly archive.
std::uint16_t HourlySetting(Family family, int generation) {
    const bool kindNumbers =
        family == Family::HeatMeter ? generation == 0 : generation == 1 || generation == 2;
    return kindNumbers ? 1 : 0;
}

// The kind of archive that a flowmeter's "aoption" value keeps, in the program's numbering: a
// generation-0 device numbers its kinds from the hourly archive (0 to 2), generation 3 from the
// hourly archive round to the two-minute one (3), generations 1 and 2 as the program does.
ArchiveKind FlowmeterArchiveKind(int generation, std::uint8_t option) {
    if (generation == 0)
        return option <= 2 ? ArchiveKind(option + 1) : Hourly;
    return ArchiveKind(generation == 3 ? (option + 1) & 3 : option & 3);
}

}  // namespace

std::string SimulatedMeter::Product(Family family, int generation) {
    static const char* const versions[4] = {"v1500i", "v2500i", "v3500i", "v4500i40."};
    return std::string(family == Family::HeatMeter ? "LMR-1 " : "DPV5LS ") + versions[generation];
}

SimulatedMeter::SimulatedMeter(int fd, const SimProgramOptions& options, LogLine log)
    : options_(options), log_(std::move(log)) {
    const std::string catalogue =
        options.sampleFolder + "/" + CatalogueName(options.family, options.generation);
    if (options.family == Family::HeatMeter)
        meter_ =
            std::make_unique<sim::SimHeatMeter>(fd, catalogue, options.generation, options.address);
    else
        meter_ = std::make_unique<GeneratedFlowmeter>(fd, catalogue, options.generation,
                                                      options.address);
    meter_->SetFraming(options.framing);
    meter_->SetLineDelay(options.lineDelayMs, options.lineJitterMs);
    SetIdentity();
    SetClock();
    SetParameters();
    SetTotals();
    SetArchive();
    SetFailingReads();
    if (options.family == Family::HeatMeter && options.generation <= 1)
        SetEventLog();
    if (options.generation == 3)
        loader_ = std::make_unique<RestartingLoader>(*meter_, options.address, log_);
    follower_ = std::thread([this] {
        while (!stop_) {
            Follow();
            meter_->WaitForRequests(meter_->RequestCount() + 1, 100);
        }
        Follow();
    });
}

void SimulatedMeter::SetFailingReads() {
    const auto fail = [this](const char* option, const std::string& name,
                             std::optional<std::uint8_t> exception) {
        try {
            meter_->FailRead(name, exception);
        } catch (const std::out_of_range&) {
            throw std::runtime_error(std::string(option) + ": the catalogue has no entry " + name);
        }
    };
    for (const std::string& name : options_.refused)
        fail("--refuse", name, std::uint8_t(2));
    for (const std::string& name : options_.unanswered)
        fail("--unanswered", name, std::nullopt);
}

SimulatedMeter::~SimulatedMeter() {
    stop_ = true;
    follower_.join();
    meter_->Stop();
}

void SimulatedMeter::SetIdentity() {
    // Serial number 12345, low byte first.
    meter_->SetReportSlaveId(sim::ReportSlaveIdBody(
        "Telkora simulator", Product(options_.family, options_.generation), {0x39, 0x30}));
}

void SimulatedMeter::SetClock() {
    const DeviceClock clock = DeviceClock::Now();
    meter_->SetEntryBytes("clock", sim::Bytes(clock.bytes, clock.bytes + 6));
}

void SimulatedMeter::SetParameters() {
    for (const sim::SimCatalogueEntry& entry : meter_->Entries())
        if (!entry.label.empty() && entry.keyword != "srtclock")
            meter_->SetEntryBytes(entry.name, SettingBytes(entry, options_.address));
    // The hourly archive, in the numbering of the family and generation; the day closes at
    // 00:00 and the month on the first.
    meter_->SetEntryRegisters("aoption", {HourlySetting(options_.family, options_.generation)});
    meter_->SetBoundaries(0, 1);
    // The flowmeter's address and baud-rate index ("No": address low byte, index high byte);
    // a generation-0 flowmeter's settings registers hold them as they are written there.
    constexpr std::uint8_t BaudIndex = 4;
    for (const sim::SimCatalogueEntry& entry : meter_->Entries())
        if (entry.name == "No")
            meter_->SetEntryRegisters("No", {std::uint16_t(BaudIndex << 8 | options_.address)});
    if (options_.family == Family::Flowmeter && options_.generation == 0) {
        meter_->SetRegister(sim::SimFlowmeter::kAddressRegister,
                            std::uint16_t(options_.address << 8 | BaudIndex));
        meter_->SetRegister(sim::SimFlowmeter::kArchiveModeRegister,
                            std::uint16_t(HourlySetting(options_.family, 0) << 8));
    }
}

void SimulatedMeter::SetTotals() {
    if (auto* heat = dynamic_cast<sim::SimHeatMeter*>(meter_.get())) {
        for (int i = 1; i <= 4; ++i)
            heat->SetTotal("E" + std::to_string(i), 1200u * i, 0.25f);
        for (int i = 1; i <= 6; ++i) {
            heat->SetTotal("V" + std::to_string(i), 25000u * i, 0.5f);
            heat->SetTotal("M" + std::to_string(i), 24000u * i, 0.75f);
        }
        // Minutes (seconds in generation 3) of half a year of work: the device keeps a running
        // time in 24 bits, which a year of seconds would overflow.
        const std::uint32_t unit = options_.generation == 3 ? 3600 : 60;
        for (int i = 1; i <= 4; ++i)
            heat->SetRunTime("Tr" + std::to_string(i), 4000 * unit);
        return;
    }
    auto& flow = static_cast<sim::SimFlowmeter&>(*meter_);
    for (int i = 1; i <= 4; ++i) {
        flow.SetTotal(i, 50000u * std::uint32_t(i), 0.5f);
        flow.SetRunTime(i, 8000.0f);
    }
    flow.SetCounters(100, 100);
}

void SimulatedMeter::SetArchive() {
    const auto clockOf = [meter = meter_.get()] {
        DeviceClock clock;
        const sim::Bytes bytes = meter->Memory(std::uint16_t(meter->Entry("clock").address * 2), 6);
        std::copy(bytes.begin(), bytes.end(), clock.bytes);
        return clock;
    };
    if (auto* heat = dynamic_cast<sim::SimHeatMeter*>(meter_.get())) {
        heat->SetGenerator([clockOf](int, sim::ArchiveDate date) -> std::optional<sim::HeatRecord> {
            if (!InArchiveYear(date, clockOf()))
                return std::nullopt;
            return HeatRecordOf(date);
        });
        return;
    }
    auto& flow = static_cast<GeneratedFlowmeter&>(*meter_);
    const int generation = options_.generation;
    flow.SetFallback([&flow, clockOf, generation](int, const sim::ArchiveDate& date) {
        if (!InArchiveYear(date, clockOf()))
            return flow.NoDataBytes();
        if (generation == 3)
            return sim::SimFlowmeter::WireBytes(LongRecordOf(date));
        // The low byte of "aoption", as the program reads it.
        const auto option = std::uint8_t(flow.EntryRegisters("aoption", 1)[0]);
        return sim::SimFlowmeter::WireBytes(
            ShortRecordOf(date, FlowmeterArchiveKind(generation, option)));
    });
}

void SimulatedMeter::SetEventLog() {
    // The ring of 10-byte entries lies in the memory image that the reads with bit 15 of the
    // register number set reach; every slot past the entries is empty.
    constexpr std::uint16_t Ring = 0x8000 | sim::SimEventLog::RingStart;
    sim::Bytes ring(std::size_t(sim::SimEventLog::Slots) * 10, 0);
    for (int k = 0; k < sim::SimEventLog::Slots; ++k)
        ring[std::size_t(k) * 10] = ring[std::size_t(k) * 10 + 1] = 0xFF;
    const DeviceClock clock = DeviceClock::Now();
    const std::uint8_t* c = clock.bytes;
    for (int k = 0; k < EventCount; ++k) {
        // Spread over this month up to today, the oldest first in the ring.
        const auto day = std::uint8_t(1 + k * (c[3] - 1) / EventCount);
        const auto hour = std::uint8_t(k * 7 % 24);
        const std::uint32_t state = (1u << (k % 12)) | (k % 5 == 0 ? 0x00010000u : 0);
        const std::uint8_t entry[10] = {0,
                                        std::uint8_t(k % 60),
                                        hour,
                                        day,
                                        c[4],
                                        c[5],
                                        std::uint8_t(state),
                                        std::uint8_t(state >> 8),
                                        std::uint8_t(state >> 16),
                                        std::uint8_t(state >> 24)};
        std::copy(entry, entry + 10, ring.begin() + k * 10);
    }
    meter_->SetMemory(Ring, ring);
    meter_->SetEntryRegisters("LogPointer",
                              {std::uint16_t(sim::SimEventLog::RingStart + 10 * (EventCount - 1))});
}

void SimulatedMeter::Follow() {
    const std::vector<sim::SimRequest> requests = meter_->Requests();
    if (!requests.empty()) {
        meter_->ClearRequests();
        for (const sim::SimRequest& request : requests)
            log_(Describe(request));
    }
    if (options_.delayMs != 0)
        while (meter_->ScriptsLeft() < DelayedAhead)
            meter_->Script(sim::SimReply::Delayed(options_.delayMs));
}

std::string SimulatedMeter::Describe(const sim::SimRequest& request) const {
    const sim::Bytes& p = request.pdu;
    char text[96] = "";
    const char* framing = request.framing == sim::Framing::Rtu ? "RTU" : "ASCII";
    if (!request.checksumOk) {
        std::snprintf(text, sizeof text, "%s request with a bad checksum, not answered", framing);
    } else if (p.size() < 2) {
        std::snprintf(text, sizeof text, "%s request too short", framing);
    } else if (p[1] == 3 && p.size() >= 6) {
        std::snprintf(text, sizeof text, "%s 03 read %u registers from %u%s", framing,
                      unsigned(p[4] << 8 | p[5]), unsigned((p[2] << 8 | p[3]) & 0x7FFF),
                      (p[2] & 0x80) ? " (memory)" : "");
    } else if (p[1] == 16 && p.size() >= 6) {
        std::snprintf(text, sizeof text, "%s 10 write %u registers at %u", framing,
                      unsigned(p[4] << 8 | p[5]), unsigned(p[2] << 8 | p[3]));
    } else if (p[1] == 17) {
        std::snprintf(text, sizeof text, "%s 11 report slave id", framing);
    } else if (p[1] >= 0x41 && p[1] <= 0x44 && p.size() >= 7) {
        const sim::ArchiveDate date{p[2], p[3], p[4], p[5], p[6]};
        std::snprintf(text, sizeof text, "%s %02X archive record %s", framing, p[1],
                      date.Text().c_str());
    } else {
        std::snprintf(text, sizeof text, "%s %02X request of %zu bytes", framing, p[1], p.size());
    }
    return std::string("address ") + std::to_string(p.empty() ? 0 : p[0]) + ": " + text;
}

}  // namespace simprogram
