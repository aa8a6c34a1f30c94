#include "SimFlowmeter.h"

#include <cstdio>
#include <cstring>

#include "SimMemory.h"

namespace sim {

namespace {

constexpr std::uint8_t kFirstArchiveFunction = 0x41;
constexpr std::uint8_t kLastArchiveFunction = 0x44;

void PutWord(Bytes& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// A 32-bit value travels low word first, each word high byte first.
void PutLong(Bytes& out, std::uint32_t value) {
    PutWord(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutWord(out, static_cast<std::uint16_t>(value >> 16));
}

void PutFloat(Bytes& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutLong(out, bits);
}

std::uint32_t FloatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

std::string Product(int generation) {
    switch (generation) {
        case 0:
            return "DPV5LS v10100i";
        case 1:
            return "DPV5LS v2010i";
        case 2:
            return "DPV5LS v3010i";
        default:
            return "DPV5LS v4012i7.2";
    }
}

}  // namespace

std::string ArchiveDate::Text() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02u.%02u.%02u %02u:%02u", day, month, year, hour, minute);
    return text;
}

SimFlowmeter::SimFlowmeter(int fd, const std::string& cataloguePath, int generation,
                           std::uint8_t address)
    : SimCatalogueDevice(fd, cataloguePath, address), generation_(generation) {
    SetReportSlaveId(ReportSlaveIdBody("Maker", Product(generation), {0x39, 0x30}));
    for (std::uint8_t f = kFirstArchiveFunction; f <= kLastArchiveFunction; ++f) {
        // Address, function, five date bytes and the CRC.
        SetLengthRule(f, [](const Bytes&) { return 9; });
        SetHandler(f, [this](const Bytes& pdu) { return AnswerArchive(pdu); });
    }
    SetHandler(3, [this](const Bytes& pdu) { return AnswerRegisters(pdu); });
}

SimFlowmeter::~SimFlowmeter() {
    Stop();
}

Bytes SimFlowmeter::WireBytes(const SimShortRecord& r) {
    Bytes out;
    PutFloat(out, r.g1);
    PutFloat(out, r.g2);
    for (std::uint16_t w : {r.x1, r.x2, r.y1, r.y2}) {
        PutWord(out, w);
    }
    return out;
}

Bytes SimFlowmeter::WireBytes(const SimLongRecord& r) {
    Bytes out;
    for (float g : r.g) {
        PutFloat(out, g);
    }
    for (std::uint16_t p : r.p) {
        PutWord(out, p);
    }
    for (std::uint16_t ns : r.ns) {
        PutWord(out, ns);
    }
    return out;
}

Bytes SimFlowmeter::NoDataBytes(std::uint16_t counters) const {
    Bytes out;
    PutLong(out, 0xFFFFFFFFu);
    const std::size_t size = generation_ == 3 ? 40 : 16;
    while (out.size() < size) {
        PutWord(out, counters);
    }
    return out;
}

void SimFlowmeter::SetShortRecord(const ArchiveDate& date, const SimShortRecord& record) {
    SetRecordBytes(date, WireBytes(record));
}

void SimFlowmeter::SetLongRecord(const ArchiveDate& date, const SimLongRecord& record) {
    SetRecordBytes(date, WireBytes(record));
}

void SimFlowmeter::SetMissing(const ArchiveDate& date, std::uint16_t counters) {
    SetRecordBytes(date, NoDataBytes(counters));
}

void SimFlowmeter::SetRecordBytes(const ArchiveDate& date, const Bytes& data) {
    std::lock_guard lock(recordsMutex_);
    Held held;
    held.data = data;
    records_[date] = held;
}

void SimFlowmeter::SetSilent(const ArchiveDate& date) {
    std::lock_guard lock(recordsMutex_);
    Held held;
    held.kind = Held::Silent;
    records_[date] = held;
}

void SimFlowmeter::SetException(const ArchiveDate& date, std::uint8_t code) {
    std::lock_guard lock(recordsMutex_);
    Held held;
    held.kind = Held::Exception;
    held.code = code;
    records_[date] = held;
}

void SimFlowmeter::SetDefaultRecord(const SimShortRecord& record) {
    std::lock_guard lock(recordsMutex_);
    defaultRecord_ = WireBytes(record);
}

void SimFlowmeter::SetDefaultRecord(const SimLongRecord& record) {
    std::lock_guard lock(recordsMutex_);
    defaultRecord_ = WireBytes(record);
}

void SimFlowmeter::ClearRecords() {
    std::lock_guard lock(recordsMutex_);
    records_.clear();
    defaultRecord_.reset();
}

void SimFlowmeter::SetCounters(std::uint16_t cnt1, std::uint16_t cnt2) {
    SetEntryRegisters("cnt1", {cnt1});
    SetEntryRegisters("cnt2", {cnt2});
}

void SimFlowmeter::SetArchiveOption(std::uint8_t option) {
    SetEntryRegisters("aoption", {option});
}

void SimFlowmeter::SetBoundaries(std::uint8_t hour, std::uint8_t day) {
    // The hour is the first byte of the value, the day the second.
    SetEntryRegisters("amd_hd", {static_cast<std::uint16_t>(hour | day << 8)});
}

void SimFlowmeter::SetTotal(int channel, std::uint32_t whole, float fraction) {
    SetTotalBits(channel, whole, FloatBits(fraction));
}

void SimFlowmeter::SetTotalBits(int channel, std::uint32_t whole, std::uint32_t fractionBits) {
    SetEntryRegisters(
        "V" + std::to_string(channel),
        {static_cast<std::uint16_t>(whole & 0xFFFF), static_cast<std::uint16_t>(whole >> 16),
         static_cast<std::uint16_t>(fractionBits & 0xFFFF),
         static_cast<std::uint16_t>(fractionBits >> 16)});
}

void SimFlowmeter::SetRunTime(int channel, float hours) {
    const std::uint32_t bits = FloatBits(hours);
    SetEntryRegisters("Tr" + std::to_string(channel), {static_cast<std::uint16_t>(bits & 0xFFFF),
                                                       static_cast<std::uint16_t>(bits >> 16)});
}

void SimFlowmeter::FailEntry(const std::string& name, std::uint8_t code) {
    const std::uint16_t start = Entry(name).address;
    std::lock_guard lock(recordsMutex_);
    failing_[start] = code;
}

void SimFlowmeter::HealEntries() {
    std::lock_guard lock(recordsMutex_);
    failing_.clear();
}

std::optional<Bytes> SimFlowmeter::AnswerArchive(const Bytes& pdu) {
    if (pdu.size() != 7) {
        return Bytes{pdu[0], static_cast<std::uint8_t>(pdu[1] | 0x80), 3};
    }
    const ArchiveDate date{pdu[2], pdu[3], pdu[4], pdu[5], pdu[6]};
    Held held;
    {
        std::lock_guard lock(recordsMutex_);
        const auto it = records_.find(date);
        if (it != records_.end()) {
            held = it->second;
        } else {
            held.data = defaultRecord_ ? *defaultRecord_ : NoDataBytes();
        }
    }
    switch (held.kind) {
        case Held::Silent:
            return std::nullopt;
        case Held::Exception:
            return Bytes{pdu[0], static_cast<std::uint8_t>(pdu[1] | 0x80), held.code};
        case Held::Data:
            break;
    }
    Bytes answer{pdu[0], pdu[1], static_cast<std::uint8_t>(held.data.size())};
    answer.insert(answer.end(), held.data.begin(), held.data.end());
    return answer;
}

std::optional<Bytes> SimFlowmeter::AnswerRegisters(const Bytes& pdu) {
    const auto refuse = [&](std::uint8_t code) {
        return Bytes{pdu[0], static_cast<std::uint8_t>(pdu[1] | 0x80), code};
    };
    if (pdu.size() != 6) {
        return refuse(3);
    }
    const auto start = static_cast<std::uint16_t>(pdu[2] << 8 | pdu[3]);
    const auto count = static_cast<std::uint16_t>(pdu[4] << 8 | pdu[5]);
    {
        std::lock_guard lock(recordsMutex_);
        const auto it = failing_.find(start);
        if (it != failing_.end()) {
            return refuse(it->second);
        }
    }
    if (count < 1 || count > 125) {
        return refuse(3);
    }
    Bytes answer{pdu[0], 3, static_cast<std::uint8_t>(2 * count)};
    for (unsigned i = 0; i < count; ++i) {
        const auto value = Register(static_cast<std::uint16_t>(start + i));
        if (!value) {
            return refuse(2);
        }
        PutWord(answer, *value);
    }
    return answer;
}

std::vector<ArchiveRequest> SimFlowmeter::ArchiveRequests() const {
    std::vector<ArchiveRequest> out;
    for (const SimRequest& r : Requests()) {
        if (r.pdu.size() == 7 && r.pdu[1] >= kFirstArchiveFunction &&
            r.pdu[1] <= kLastArchiveFunction) {
            out.push_back({r.pdu[1], {r.pdu[2], r.pdu[3], r.pdu[4], r.pdu[5], r.pdu[6]}});
        }
    }
    return out;
}

std::vector<std::string> SimFlowmeter::RequestTexts() const {
    std::map<std::uint16_t, std::string> names;
    for (const SimCatalogueEntry& e : Entries()) {
        // A labelled entry (and every "srtclock") is read from the memory image, whose byte
        // address a lies in register a / 2; the clock's entry already gives a register.
        std::uint16_t reg = e.address;
        if (!e.label.empty() && e.keyword != "srtclock") {
            reg = SimMemory::RegisterOf(e.address);
        }
        names.emplace(reg, e.name);
    }
    std::vector<std::string> out;
    char text[64];
    for (const SimRequest& r : Requests()) {
        if (r.pdu.size() < 2) {
            out.push_back("?");
            continue;
        }
        const std::uint8_t f = r.pdu[1];
        if (f >= kFirstArchiveFunction && f <= kLastArchiveFunction && r.pdu.size() == 7) {
            const ArchiveDate date{r.pdu[2], r.pdu[3], r.pdu[4], r.pdu[5], r.pdu[6]};
            std::snprintf(text, sizeof text, "%02X %s", f, date.Text().c_str());
            out.push_back(text);
        } else if (f == 3 && r.pdu.size() == 6) {
            const auto start = static_cast<std::uint16_t>(r.pdu[2] << 8 | r.pdu[3]);
            const auto it = names.find(start);
            if (it != names.end()) {
                out.push_back(it->second);
            } else {
                std::snprintf(text, sizeof text, "03 @%u", start);
                out.push_back(text);
            }
        } else {
            std::snprintf(text, sizeof text, "%02X", f);
            out.push_back(text);
        }
    }
    return out;
}

}  // namespace sim
