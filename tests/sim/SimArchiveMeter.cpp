/*
 * Answers a simulated meter's archive requests, register reads and register writes from tables
 * that a test fills. The constructor installs handlers for functions 0x41 to 0x44, 3 and 16. An
 * archive request is looked up by kind and date and falls back to a function when nothing is set,
 * while a register read first checks for a planned failure and then reads the register map. The
 * tables and the request logs share mutex_, which the handlers and the test's setters both take.
 */
#include "SimArchiveMeter.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr std::uint8_t kFirstArchiveFunction = 0x41;
constexpr std::uint8_t kLastArchiveFunction = 0x44;

// A refusal repeats the address and sets the top bit of the function, so a refused 0x41 comes back
// as 0xC1. The request must hold at least two bytes.
Bytes Refusal(const Bytes& pdu, std::uint8_t code) {
    return Bytes{pdu[0], static_cast<std::uint8_t>(pdu[1] | 0x80), code};
}

}  // namespace

void PutWord(Bytes& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

// The low word goes first but each word keeps its high byte first: 0x12345678 is sent as 56 78 12
// 34.
void PutLong(Bytes& out, std::uint32_t value) {
    PutWord(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutWord(out, static_cast<std::uint16_t>(value >> 16));
}

void PutFloat(Bytes& out, float value) {
    PutLong(out, FloatBits(value));
}

std::uint32_t FloatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

std::string ArchiveDate::Text() const {
    char text[32];
    // The fields come straight from the wire and may be as large as 255; even then the text has 19
    // characters and fits.
    std::snprintf(text, sizeof text, "%02u.%02u.%02u %02u:%02u", day, month, year, hour, minute);
    return text;
}

// madeFallback_ is declared before fallback_, so it takes its copy before the parameter is moved
// from. Swapping the two members would leave the copy to be made from a moved-from function.
SimArchiveMeter::SimArchiveMeter(int fd, const std::string& cataloguePath, int generation,
                                 std::uint8_t address, KindRule kindOf, Fallback fallback)
    : SimCatalogueDevice(fd, cataloguePath, address),
      generation_(generation),
      kindOf_(std::move(kindOf)),
      madeFallback_(fallback),
      fallback_(std::move(fallback)) {
    for (std::uint8_t f = kFirstArchiveFunction; f <= kLastArchiveFunction; ++f) {
        // Address, function, five date bytes and the CRC.
        SetLengthRule(f, [](const Bytes&) { return 9; });
        SetHandler(f, [this](const Bytes& pdu) { return ArchiveAnswer(pdu); });
    }
    SetHandler(3, [this](const Bytes& pdu) { return RegisterAnswer(pdu); });
    SetHandler(16, [this](const Bytes& pdu) { return WriteAnswer(pdu); });
}

bool SimArchiveMeter::HasEntry(const std::string& name) const {
    for (const SimCatalogueEntry& e : Entries())
        if (e.name == name)
            return true;
    return false;
}

std::optional<Bytes> SimArchiveMeter::WriteAnswer(const Bytes& pdu) {
    std::optional<Bytes> answer = BuiltInAnswer(pdu);
    // Address, function, start, count 3, byte count 6 and the six clock bytes.
    const bool written = answer && answer->size() > 1 && (*answer)[1] == 16;
    // HasEntry must come before Entry, which throws for a catalogue without a clock. The six data
    // bytes start at pdu[7] and are stored after the built-in write, so their order is the one
    // that stays.
    if (written && HasEntry("clock") && pdu.size() == 13 && pdu[4] == 0 && pdu[5] == 3 &&
        unsigned(pdu[2] << 8 | pdu[3]) == Entry("clock").address)
        SetEntryBytes("clock", Bytes(pdu.begin() + 7, pdu.end()));
    return answer;
}

// The handlers use tables of this class, which are destroyed before the base destructor runs, so
// serving has to end here.
SimArchiveMeter::~SimArchiveMeter() {
    Stop();
}

void SimArchiveMeter::SetBoundaries(std::uint8_t hour, std::uint8_t day) {
    // Hour 10 and day 5 give 0x050A.
    SetEntryRegisters("amd_hd", {static_cast<std::uint16_t>(hour | day << 8)});
}

void SimArchiveMeter::FailRead(const std::string& name, std::optional<std::uint8_t> exception) {
    // The name is looked up before anything changes, so an unknown one throws and leaves failing_
    // as it was. Only reads that start exactly at this register fail, not those that run across it
    // from a lower one.
    const std::uint16_t start = Entry(name).address;
    std::lock_guard lock(mutex_);
    failing_[start] = exception;
}

void SimArchiveMeter::HealReads() {
    std::lock_guard lock(mutex_);
    failing_.clear();
}

std::vector<std::uint16_t> SimArchiveMeter::RegisterReads() const {
    std::lock_guard lock(mutex_);
    return registerReads_;
}

void SimArchiveMeter::SetAnswer(int kind, const ArchiveDate& date, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[{kind, date}] = std::move(answer);
}

void SimArchiveMeter::SetFallback(Fallback fallback) {
    std::lock_guard lock(mutex_);
    fallback_ = fallback ? std::move(fallback) : madeFallback_;
}

// Drops the set answers and any replaced fallback; the request logs and the planned read failures
// stay.
void SimArchiveMeter::ClearAnswers() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    fallback_ = madeFallback_;
}

std::vector<SeenArchiveRequest> SimArchiveMeter::SeenArchiveRequests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void SimArchiveMeter::SetEntryLongs(const std::string& name,
                                    const std::vector<std::uint32_t>& values) {
    std::vector<std::uint16_t> registers;
    for (std::uint32_t v : values) {
        // The lower register holds the low half of each 32-bit value.
        registers.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
        registers.push_back(static_cast<std::uint16_t>(v >> 16));
    }
    SetEntryRegisters(name, registers);
}

std::optional<Bytes> SimArchiveMeter::ArchiveAnswer(const Bytes& pdu) {
    // The length here is without the CRC: two bytes of address and function and five of date. A
    // request of another length is refused and not logged.
    if (pdu.size() != 7) {
        return Refusal(pdu, 3);
    }
    const ArchiveDate date{pdu[2], pdu[3], pdu[4], pdu[5], pdu[6]};
    const int kind = kindOf_(pdu[1]);
    std::lock_guard lock(mutex_);
    // Logged before the kind is checked, so functions the meter refuses are in the list too.
    seen_.push_back({pdu[1], date});
    if (kind < 0) {
        return Refusal(pdu, 1);
    }
    Answer answer;
    const auto it = answers_.find({kind, date});
    if (it != answers_.end()) {
        answer = it->second;
    } else {
        // The fallback runs with mutex_ held, so it must not call a method that locks it again.
        answer.data = fallback_(kind, date);
    }
    switch (answer.kind) {
        case Answer::Silent:
            return std::nullopt;
        case Answer::Exception:
            return Refusal(pdu, answer.code);
        case Answer::Record:
            break;
    }
    // A set byteCount is sent in place of the real size, which lets a test announce a length that
    // does not match the data.
    Bytes out{pdu[0], pdu[1],
              answer.byteCount.value_or(static_cast<std::uint8_t>(answer.data.size()))};
    out.insert(out.end(), answer.data.begin(), answer.data.end());
    return out;
}

std::optional<Bytes> SimArchiveMeter::RegisterAnswer(const Bytes& pdu) {
    if (pdu.size() != 6) {
        return Refusal(pdu, 3);
    }
    const auto start = static_cast<std::uint16_t>(pdu[2] << 8 | pdu[3]);
    const auto count = static_cast<std::uint16_t>(pdu[4] << 8 | pdu[5]);
    {
        std::lock_guard lock(mutex_);
        registerReads_.push_back(start);
        const auto it = failing_.find(start);
        // A register listed without a code means silence, which differs from a register that is
        // not listed at all.
        if (it != failing_.end()) {
            if (!it->second) {
                return std::nullopt;
            }
            return Refusal(pdu, *it->second);
        }
    }
    // 125 registers make 250 data bytes, which still fits the one-byte count.
    if (count < 1 || count > 125) {
        return Refusal(pdu, 3);
    }
    Bytes out{pdu[0], 3, static_cast<std::uint8_t>(2 * count)};
    for (unsigned i = 0; i < count; ++i) {
        const auto value = Register(static_cast<std::uint16_t>(start + i));
        // One register that does not exist refuses the whole read, and the words gathered so far
        // are dropped.
        if (!value) {
            return Refusal(pdu, 2);
        }
        PutWord(out, *value);
    }
    return out;
}

}  // namespace sim
