/*
 * Makes the archive meter into a flowmeter with a single archive, whose records are stored as the
 * bytes they have on the wire. The setters encode a record and file it under its date; a date
 * without one is answered with the default record or, failing that, with no-data bytes. The
 * generation selects the product text and the no-data size, and generation 0 also takes settings
 * through register writes. ArchiveRequests and RequestTexts turn the slave's request list back
 * into a form a test can compare.
 */
#include "SimFlowmeter.h"

#include <cstdio>

#include "SimMemory.h"

namespace sim {

namespace {

constexpr std::uint8_t kFirstArchiveFunction = 0x41;
constexpr std::uint8_t kLastArchiveFunction = 0x44;

std::string Product(int generation) {
    switch (generation) {
        case 0:
            return "DPV5LS v10100i";
        case 1:
            return "DPV5LS v2010i";
        case 2:
            return "DPV5LS v3010i";
        // Every generation other than 0 to 2 gets this text.
        default:
            return "DPV5LS v4012i7.2";
    }
}

}  // namespace

// The fallback only captures this object here. It first runs when a request comes in, and by then
// the base constructor has set the generation that NoDataBytes reads.
SimFlowmeter::SimFlowmeter(int fd, const std::string& cataloguePath, int generation,
                           std::uint8_t address)
    : SimArchiveMeter(
          fd, cataloguePath, generation, address,
          // Every archive function asks for the one archive; a date never set holds no data.
          [](std::uint8_t) { return 0; },
          [this](int, const ArchiveDate&) { return NoDataBytes(); }) {
    SetReportSlaveId(ReportSlaveIdBody("Maker", Product(generation), {0x39, 0x30}));
    if (generation == 0) {
        // The settings registers exist whatever the catalogue reads them through.
        for (unsigned r : {kAddressRegister, kArchiveModeRegister})
            if (!Register(std::uint16_t(r)))
                SetRegister(std::uint16_t(r), 0);
        // Takes the place of the write handler the base constructor installed. SettingsWriteAnswer
        // calls WriteAnswer itself, so clock writes still work.
        SetHandler(16, [this](const Bytes& pdu) { return SettingsWriteAnswer(pdu); });
    }
}

std::optional<Bytes> SimFlowmeter::SettingsWriteAnswer(const Bytes& pdu) {
    // Registers 13 and 128 keep what was written: the address and the baud-rate index as the
    // first and second data byte, the archive mode as the first. The device takes them into
    // its settings, which "No" (the address in the low byte, the index in the high one) and
    // "aoption" (the mode) read; a new address and baud rate take effect at its next start.
    std::optional<Bytes> answer = WriteAnswer(pdu);
    // Writing one register takes nine bytes: address, function, two of start, two of count, the
    // byte count and two of data.
    const bool oneRegister = pdu.size() == 9 && pdu[4] == 0 && pdu[5] == 1 && pdu[6] == 2;
    // Other writes and refused ones return here, so they leave the settings entries as they were.
    if (!oneRegister || !answer || answer->size() < 2 || (*answer)[1] != 16)
        return answer;
    const unsigned start = unsigned(pdu[2] << 8 | pdu[3]);
    // Data bytes 05 03 are stored in "No" as 0x0305: address 5 in the low byte, index 3 in the
    // high one.
    if (start == kAddressRegister && HasEntry("No"))
        SetEntryRegisters("No", {std::uint16_t(pdu[8] << 8 | pdu[7])});
    else if (start == kArchiveModeRegister && HasEntry("aoption"))
        SetEntryRegisters("aoption", {pdu[7]});
    return answer;
}

// The settings handler and the fallback call methods of this class, so serving ends before this
// part of the object goes. The base destructor calls Stop once more.
SimFlowmeter::~SimFlowmeter() {
    Stop();
}

// Two floats and four words make 16 bytes, the size NoDataBytes gives for generations other than
// 3.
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
    // All bits set read as a NaN when taken as a float, so the first value of the record is no
    // number.
    PutLong(out, 0xFFFFFFFFu);
    const std::size_t size = Generation() == 3 ? 40 : 16;
    // The counters fill the rest: six words after the first four bytes for a size of 16, eighteen
    // words for 40.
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

// The kind 0 must match what the kind rule in the constructor returns, or the lookup would not
// find the record.
void SimFlowmeter::SetRecordBytes(const ArchiveDate& date, const Bytes& data) {
    SetAnswer(0, date, {Answer::Record, data, 0, std::nullopt});
}

void SimFlowmeter::SetSilent(const ArchiveDate& date) {
    SetAnswer(0, date, {Answer::Silent, {}, 0, std::nullopt});
}

void SimFlowmeter::SetException(const ArchiveDate& date, std::uint8_t code) {
    SetAnswer(0, date, {Answer::Exception, {}, code, std::nullopt});
}

// The record is encoded once and its bytes are kept in the function, so later changes to the
// caller's record have no effect. Dates set one by one still come first.
void SimFlowmeter::SetDefaultRecord(const SimShortRecord& record) {
    SetFallback([data = WireBytes(record)](int, const ArchiveDate&) { return data; });
}

void SimFlowmeter::SetDefaultRecord(const SimLongRecord& record) {
    SetFallback([data = WireBytes(record)](int, const ArchiveDate&) { return data; });
}

void SimFlowmeter::ClearRecords() {
    // This also takes back a default record, so dates hold no data again.
    ClearAnswers();
}

void SimFlowmeter::SetCounters(std::uint16_t cnt1, std::uint16_t cnt2) {
    SetEntryRegisters("cnt1", {cnt1});
    SetEntryRegisters("cnt2", {cnt2});
}

void SimFlowmeter::SetArchiveOption(std::uint8_t option) {
    SetEntryRegisters("aoption", {option});
}

void SimFlowmeter::SetTotal(int channel, std::uint32_t whole, float fraction) {
    SetTotalBits(channel, whole, FloatBits(fraction));
}

// Takes the fraction as raw bits, so a test can store patterns that are not ordinary numbers.
// Channel 1 with 100000 and the bits of 0.5 fills the registers from "V1" on with 0x86A0, 0x0001,
// 0x0000 and 0x3F00.
void SimFlowmeter::SetTotalBits(int channel, std::uint32_t whole, std::uint32_t fractionBits) {
    SetEntryLongs("V" + std::to_string(channel), {whole, fractionBits});
}

void SimFlowmeter::SetRunTime(int channel, float hours) {
    SetEntryLongs("Tr" + std::to_string(channel), {FloatBits(hours)});
}

std::vector<ArchiveRequest> SimFlowmeter::ArchiveRequests() const {
    std::vector<ArchiveRequest> out;
    for (const SimRequest& r : Requests()) {
        // The size is checked first, so the indexes below stay in range; archive requests of
        // another length are left out.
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
        // When two entries share a register, emplace keeps the name that comes first in the
        // catalogue.
        names.emplace(reg, e.name);
    }
    std::vector<std::string> out;
    char text[64];
    for (const SimRequest& r : Requests()) {
        // A request too short to hold a function still gets a line, so the texts match the request
        // list one for one.
        if (r.pdu.size() < 2) {
            out.push_back("?");
            continue;
        }
        const std::uint8_t f = r.pdu[1];
        if (f >= kFirstArchiveFunction && f <= kLastArchiveFunction && r.pdu.size() == 7) {
            const ArchiveDate date{r.pdu[2], r.pdu[3], r.pdu[4], r.pdu[5], r.pdu[6]};
            // A request with function 0x41 for 5 March of year 24 at 10:00 reads "41 05.03.24
            // 10:00".
            std::snprintf(text, sizeof text, "%02X %s", f, date.Text().c_str());
            out.push_back(text);
        } else if (f == 3 && r.pdu.size() == 6) {
            const auto start = static_cast<std::uint16_t>(r.pdu[2] << 8 | r.pdu[3]);
            // Only the start register counts: a read that begins inside an entry finds no name and
            // is shown by its number, as in "03 @201".
            const auto it = names.find(start);
            if (it != names.end()) {
                out.push_back(it->second);
            } else {
                std::snprintf(text, sizeof text, "03 @%u", start);
                out.push_back(text);
            }
        } else {
            // The function is shown in hexadecimal, so a register write with function 16 appears
            // as "10".
            std::snprintf(text, sizeof text, "%02X", f);
            out.push_back(text);
        }
    }
    return out;
}

}  // namespace sim
