/*
 * Serializes heat records to their 80-byte form and files them by kind and date in the base class.
 * A request's function byte is turned into a kind by KindOf, and that kind with the date selects
 * the answer. Dates without an answer go to a fallback, which gives a record without data until a
 * generator is installed.
 */
#include "SimHeatMeter.h"

namespace sim {

// The sizes add up to 24 + 8 + 8 + 6 + 2 + 24 + 8 = 80 bytes; moving a call shifts every field
// after it.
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
    // These four bytes lie where G[0] would be, and all ones is a NaN, not a flow value.
    out[0] = out[1] = out[2] = out[3] = 0xFF;
    return out;
}

SimHeatMeter::SimHeatMeter(int fd, const std::string& cataloguePath, int generation,
                           std::uint8_t address)
    : SimArchiveMeter(
          fd, cataloguePath, generation, address,
          [this](std::uint8_t function) { return KindOf(function); },
          [](int, const ArchiveDate&) { return HeatRecord::NoDataWire(); }) {}

// The base holds a function that calls KindOf on this object, so the slave is stopped before the
// object goes.
SimHeatMeter::~SimHeatMeter() {
    Stop();
}

int SimHeatMeter::KindOf(std::uint8_t function) const {
    if (Generation() == 0) {
        if (function != 0x41)
            return -1;
        // The kind is the low two bits of the current setting: 0x06 gives kind 2.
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

void SimHeatMeter::SetRecord(int kind, ArchiveDate date, const HeatRecord& record) {
    SetAnswer(kind, date, {Answer::Record, record.Wire(), 0, std::nullopt});
}

void SimHeatMeter::SetMissing(int kind, ArchiveDate date) {
    SetAnswer(kind, date, {Answer::Record, HeatRecord::NoDataWire(), 0, std::nullopt});
}

void SimHeatMeter::SetSilent(int kind, ArchiveDate date) {
    SetAnswer(kind, date, {Answer::Silent, {}, 0, std::nullopt});
}

void SimHeatMeter::SetException(int kind, ArchiveDate date, std::uint8_t code) {
    SetAnswer(kind, date, {Answer::Exception, {}, code, std::nullopt});
}

void SimHeatMeter::SetSized(int kind, ArchiveDate date, const HeatRecord& record,
                            std::size_t dataBytes, std::optional<std::uint8_t> byteCount) {
    // The full record is built first and then resized: 78 data bytes with a byte count of 80 claim
    // two bytes more than are sent.
    Bytes data = record.Wire();
    data.resize(dataBytes, 0);
    SetAnswer(kind, date, {Answer::Record, std::move(data), 0, byteCount});
}

void SimHeatMeter::SetGenerator(
    std::function<std::optional<HeatRecord>(int kind, ArchiveDate)> generator) {
    // An empty generator is not wrapped, because calling it would throw std::bad_function_call.
    if (!generator) {
        SetFallback(nullptr);
        return;
    }
    SetFallback([generator = std::move(generator)](int kind, const ArchiveDate& date) {
        const std::optional<HeatRecord> made = generator(kind, date);
        return made ? made->Wire() : HeatRecord::NoDataWire();
    });
}

void SimHeatMeter::SetTotal(const std::string& name, std::uint32_t integer, float fraction) {
    SetTotalBits(name, integer, FloatBits(fraction));
}

void SimHeatMeter::SetTotalBits(const std::string& name, std::uint32_t integer,
                                std::uint32_t fractionBits) {
    SetEntryLongs(name, {integer, fractionBits});
}

// The value is stored as one 32-bit number with no float conversion.
void SimHeatMeter::SetRunTime(const std::string& name, std::uint32_t raw) {
    SetEntryLongs(name, {raw});
}

}  // namespace sim
