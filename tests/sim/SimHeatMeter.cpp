#include "SimHeatMeter.h"

#include <cstring>

namespace sim {

namespace {

// A 16-bit value as the wire carries it: high byte first.
void PutWord(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// A 32-bit value: its low word first, each word high byte first.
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

}  // namespace

Bytes HeatRecord::Wire() const {
    Bytes out;
    for (float g : G)
        PutFloat(out, g);
    for (std::uint16_t t : T)
        PutWord(out, t);
    for (std::uint16_t p : P)
        PutWord(out, p);
    PutWord(out, NSLow);
    PutWord(out, NSHigh);
    PutWord(out, NSTime);
    // Tx is the low byte of its word and Tatmo the high one, so Tatmo goes first.
    out.push_back(Tatmo);
    out.push_back(Tx);
    for (float m : Gm)
        PutFloat(out, m);
    PutFloat(out, E1);
    PutFloat(out, E2);
    return out;
}

Bytes HeatRecord::NoDataWire() {
    Bytes out(80, 0);
    out[0] = out[1] = out[2] = out[3] = 0xFF;
    return out;
}

SimHeatMeter::SimHeatMeter(int fd, const std::string& cataloguePath, int generation,
                           std::uint8_t address)
    : SimCatalogueDevice(fd, cataloguePath, address), generation_(generation) {
    // Address, function, minute, hour, day, month, year and the CRC.
    for (std::uint8_t function = 0x41; function <= 0x44; ++function) {
        SetLengthRule(function, [](const Bytes&) { return 9; });
        SetHandler(function, [this](const Bytes& pdu) { return ArchiveAnswer(pdu); });
    }
    SetHandler(3, [this](const Bytes& pdu) { return RegisterAnswer(pdu); });
}

SimHeatMeter::~SimHeatMeter() {
    Stop();
}

int SimHeatMeter::KindOf(std::uint8_t function) const {
    if (generation_ == 0) {
        if (function != 0x41)
            return -1;
        return EntryRegisters("aoption", 1)[0] & 3;
    }
    switch (function) {
        case 0x44:
            return 0;
        case 0x41:
            return 1;
        case 0x42:
            return 2;
        case 0x43:
            return 3;
        default:
            return -1;
    }
}

void SimHeatMeter::SetArchiveSetting(std::uint8_t setting) {
    SetEntryRegisters("aoption", {setting});
}

void SimHeatMeter::SetBoundaries(std::uint8_t hour, std::uint8_t day) {
    SetEntryRegisters("amd_hd", {static_cast<std::uint16_t>(hour | day << 8)});
}

void SimHeatMeter::SetRecord(int kind, ArchiveDate date, const HeatRecord& record) {
    std::lock_guard lock(mutex_);
    answers_[{kind, date}] = Answer{Answer::Record, record.Wire(), 0, std::nullopt};
}

void SimHeatMeter::SetMissing(int kind, ArchiveDate date) {
    std::lock_guard lock(mutex_);
    answers_[{kind, date}] = Answer{Answer::Record, HeatRecord::NoDataWire(), 0, std::nullopt};
}

void SimHeatMeter::SetSilent(int kind, ArchiveDate date) {
    std::lock_guard lock(mutex_);
    answers_[{kind, date}] = Answer{Answer::Silent, {}, 0, std::nullopt};
}

void SimHeatMeter::SetException(int kind, ArchiveDate date, std::uint8_t code) {
    std::lock_guard lock(mutex_);
    answers_[{kind, date}] = Answer{Answer::Exception, {}, code, std::nullopt};
}

void SimHeatMeter::SetSized(int kind, ArchiveDate date, const HeatRecord& record,
                            std::size_t dataBytes, std::optional<std::uint8_t> byteCount) {
    Bytes data = record.Wire();
    data.resize(dataBytes, 0);
    std::lock_guard lock(mutex_);
    answers_[{kind, date}] = Answer{Answer::Record, std::move(data), 0, byteCount};
}

void SimHeatMeter::SetGenerator(
    std::function<std::optional<HeatRecord>(int kind, ArchiveDate)> generator) {
    std::lock_guard lock(mutex_);
    generator_ = std::move(generator);
}

void SimHeatMeter::SetTotal(const std::string& name, std::uint32_t integer, float fraction) {
    SetTotalBits(name, integer, FloatBits(fraction));
}

void SimHeatMeter::SetTotalBits(const std::string& name, std::uint32_t integer,
                                std::uint32_t fractionBits) {
    // The lower register holds the low half of each 32-bit value.
    SetEntryRegisters(name, {static_cast<std::uint16_t>(integer & 0xFFFF),
                             static_cast<std::uint16_t>(integer >> 16),
                             static_cast<std::uint16_t>(fractionBits & 0xFFFF),
                             static_cast<std::uint16_t>(fractionBits >> 16)});
}

void SimHeatMeter::SetRunTime(const std::string& name, std::uint32_t raw) {
    SetEntryRegisters(
        name, {static_cast<std::uint16_t>(raw & 0xFFFF), static_cast<std::uint16_t>(raw >> 16)});
}

void SimHeatMeter::FailRead(const std::string& name, std::optional<std::uint8_t> exception) {
    const std::uint16_t start = Entry(name).address;
    std::lock_guard lock(mutex_);
    failing_[start] = exception;
}

std::vector<SeenArchiveRequest> SimHeatMeter::ArchiveRequests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<std::uint16_t> SimHeatMeter::RegisterReads() const {
    std::lock_guard lock(mutex_);
    return registerReads_;
}

std::optional<Bytes> SimHeatMeter::ArchiveAnswer(const Bytes& pdu) {
    if (pdu.size() != 7)
        return Bytes{pdu[0], static_cast<std::uint8_t>(pdu[1] | 0x80), 3};
    const ArchiveDate date{pdu[2], pdu[3], pdu[4], pdu[5], pdu[6]};
    const int kind = KindOf(pdu[1]);
    std::lock_guard lock(mutex_);
    seen_.push_back({pdu[1], date});
    if (kind < 0)
        return Bytes{pdu[0], static_cast<std::uint8_t>(pdu[1] | 0x80), 1};
    Answer answer;
    const auto it = answers_.find({kind, date});
    if (it != answers_.end()) {
        answer = it->second;
    } else {
        const std::optional<HeatRecord> made =
            generator_ ? generator_(kind, date) : std::optional<HeatRecord>();
        answer.data = made ? made->Wire() : HeatRecord::NoDataWire();
    }
    switch (answer.kind) {
        case Answer::Silent:
            return std::nullopt;
        case Answer::Exception:
            return Bytes{pdu[0], static_cast<std::uint8_t>(pdu[1] | 0x80), answer.code};
        case Answer::Record:
            break;
    }
    Bytes out{pdu[0], pdu[1],
              answer.byteCount.value_or(static_cast<std::uint8_t>(answer.data.size()))};
    out.insert(out.end(), answer.data.begin(), answer.data.end());
    return out;
}

std::optional<Bytes> SimHeatMeter::RegisterAnswer(const Bytes& pdu) {
    if (pdu.size() != 6)
        return Bytes{pdu[0], 0x83, 3};
    const std::uint16_t start = static_cast<std::uint16_t>(pdu[2] << 8 | pdu[3]);
    const std::uint16_t count = static_cast<std::uint16_t>(pdu[4] << 8 | pdu[5]);
    {
        std::lock_guard lock(mutex_);
        registerReads_.push_back(start);
        const auto it = failing_.find(start);
        if (it != failing_.end()) {
            if (!it->second)
                return std::nullopt;
            return Bytes{pdu[0], 0x83, *it->second};
        }
    }
    if (count < 1 || count > 125)
        return Bytes{pdu[0], 0x83, 3};
    Bytes out{pdu[0], 3, static_cast<std::uint8_t>(2 * count)};
    for (unsigned i = 0; i < count; ++i) {
        const auto value = Register(static_cast<std::uint16_t>(start + i));
        if (!value)
            return Bytes{pdu[0], 0x83, 2};
        PutWord(out, *value);
    }
    return out;
}

}  // namespace sim
