#include "link/ANet.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/Hooks.h"

ANet* ActiveNet = nullptr;
std::uint8_t DeviceGeneration = 0;
bool MaskedRangeFlag = false;

namespace {

// The two byte tables of the table-driven CRC-16/MODBUS (reflected polynomial 0xA001): for an
// index, the high and the low byte of the CRC of that byte value.
struct CrcTables {
    std::array<std::uint8_t, 256> high{};
    std::array<std::uint8_t, 256> low{};
};

constexpr CrcTables MakeCrcTables() {
    CrcTables tables;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
        tables.high[i] = static_cast<std::uint8_t>(crc >> 8);
        tables.low[i] = static_cast<std::uint8_t>(crc & 0xFF);
    }
    return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

std::string Hex2(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

std::uint8_t Byte(const char* data, int index) {
    return static_cast<std::uint8_t>(data[index]);
}

constexpr char kStrikePattern[] = ":010300130001E8\r\n:0103\r\n:40\r\r1E8\r\n";
constexpr int kStrikePatternLength = sizeof kStrikePattern - 1;
static_assert(kStrikePatternLength == 34);

}  // namespace

// --- construction and release ---------------------------------------------------------------

ANet::ANet(ACOMSet* settings, ALogSink* log, NoSerialPort) : Settings(settings), LogMemo(log) {
    // A negative hold delay in the settings would become a wait of weeks.
    RtsDelay = static_cast<std::uint32_t>(std::max<std::int32_t>(0, Settings->RtsDelay));
    if (!Settings->RtsControl) {
        const std::uint8_t version = GetVersionOS();
        if (version == 8 || version == 9) {
            RtsDelay = 0;
            ProgramRts = false;
        } else {
            ProgramRts = true;
        }
    } else {
        // With the option on at construction the program keeps driving RTS even if the option
        // is switched off later: an RS485 adapter left without RTS could never transmit.
        ProgramRts = true;
    }
}

ANet::ANet(ACOMSet* settings, ALogSink* log) : ANet(settings, log, NoSerialPort{}) {
    if (Settings->Interface == InterfaceRS232) {
        OpenComPort();
    }
}

ANet::~ANet() {
    alive_.reset();
    if (ActiveNet == this) {
        ActiveNet = nullptr;
    }
    // The port's steps fail without effect on a port that was never opened, but the waits are
    // kept: every release takes its 200 ms, as the devices on the line expect.
    if (Handle.GetState() != platform::SerialPort::State::Invalid) {
        Handle.SetDtr(false);
        platform::Sleep(100);
        Handle.ClearBreak();
        platform::Sleep(100);
        Handle.Close();
        Handle.MarkInvalid();
    }
}

void ReleaseActiveNet() {
    ANet* net = ActiveNet;
    ActiveNet = nullptr;
    delete net;
}

std::uint8_t GetVersionOS() {
    return 2;
}

bool SetPortTimeouts(platform::SerialPort& port, unsigned ms) {
    return port.SetTimeouts(ms, ms, ms);
}

unsigned MillisecondsOf(std::uint32_t seconds, std::uint32_t msPerSecond) {
    const std::uint64_t ms = std::uint64_t{seconds} * msPerSecond;
    return static_cast<unsigned>(std::min<std::uint64_t>(ms, std::numeric_limits<unsigned>::max()));
}

int ANet::ReadLateInput(char* buffer, int count, unsigned waitMs) {
    // The read time-outs in force outside this wait; the port keeps them.
    const unsigned intervalMs = Handle.ReadIntervalMs();
    const unsigned multiplierMs = Handle.ReadTotalMultiplierMs();
    const unsigned constantMs = Handle.ReadTotalConstantMs();
    if (!Handle.IsOpen() || count <= 0) {
        return -1;
    }
    Handle.SetTimeouts(std::max(1u, waitMs), 0, std::max(1u, waitMs));
    std::size_t got = 0;
    const bool ok = Handle.Read(buffer, static_cast<std::size_t>(count), &got);
    Handle.SetTimeouts(intervalMs, multiplierMs, constantMs);
    return ok ? static_cast<int>(got) : -1;
}

// --- transactions on a slow line ----------------------------------------------------------------

namespace {

// The pause that parts one answer from the next: an answer's bytes come together, the answers
// of two attempts at least a read time-out apart.
constexpr unsigned kAnswerGapMs = 500;
// One look at the line while it settles.
constexpr unsigned kSettleStepMs = 20;

unsigned MsBetween(std::chrono::steady_clock::time_point from,
                   std::chrono::steady_clock::time_point to) {
    if (to <= from) {
        return 0;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    return static_cast<unsigned>(std::min<long long>(ms, std::numeric_limits<unsigned>::max()));
}

}  // namespace

void ANet::BeginExchange() {
    inExchange_ = true;
    attemptsSent_ = 0;
    answersSeen_ = 0;
}

void ANet::EndExchange(bool answered) {
    if (!inExchange_) {
        return;
    }
    inExchange_ = false;
    if (attemptsSent_ == 0 || (answered && attemptsSent_ == 1)) {
        return;
    }
    // The answers that no attempt has seen yet are still owed; how late they may come is shown
    // by how long this transaction's own answer took, or, without one, by all it waited.
    const Clock::time_point now = Clock::now();
    settleDue_ = true;
    owedAnswers_ = std::max(0, attemptsSent_ - answersSeen_);
    settleQuietMs_ = MsBetween(firstSend_, now);
    quietSince_ = now;
}

void ANet::SettleLine() {
    settleDue_ = false;
    const std::weak_ptr<void> alive = AliveToken();
    const unsigned quietMs = settleQuietMs_;
    const unsigned gapMs = std::min(kAnswerGapMs, quietMs);
    // Whatever the line does, the wait ends: past all the owed answers and a quiet time after.
    const Clock::time_point start = Clock::now();
    const Clock::time_point last =
        std::max(start, quietSince_) + std::chrono::milliseconds(3ull * quietMs + kAnswerGapMs);
    Clock::time_point lastByte = quietSince_;
    bool anyByte = false;
    int arrived = 0;
    char scratch[256];
    for (;;) {
        const int got = ReadLateInput(scratch, sizeof scratch, kSettleStepMs);
        if (alive.expired() || got < 0) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (got > 0) {
            // What waited in the input came at some moment since the transaction: now, for all
            // that can be told.
            if (!anyByte || MsBetween(lastByte, now) >= gapMs) {
                ++arrived;
            }
            anyByte = true;
            lastByte = now;
        }
        const unsigned quietFor = MsBetween(lastByte, now);
        const bool allCame = arrived >= owedAnswers_ && quietFor >= gapMs;
        if (allCame || quietFor >= quietMs || now >= last) {
            return;
        }
    }
}

// --- serial port ------------------------------------------------------------------------------

bool ANet::OpenComPort() {
    if (!Handle.Open(Settings->PortName)) {
        Handle.MarkInvalid();
        Log("Невозможно проинициализировать COM порт");
        Log(Handle.OpenFailure());
        return false;
    }
    const bool rtsToggle = !Settings->RtsControl && !ProgramRts;
    if (Settings->BaudRate <= 0 ||
        !Handle.SetState(static_cast<unsigned>(Settings->BaudRate), rtsToggle)) {
        Handle.Close();
        Handle.MarkInvalid();
        return false;
    }
    SetPortTimeouts(Handle, MillisecondsOf(Settings->TimeoutSeconds(), 1000));
    Log("COM порт инициализирован успешно");
    return true;
}

bool ANet::Send(const char* data, int count, unsigned* sent) {
    const bool driveRts = Settings->RtsControl || ProgramRts;
    if (driveRts) {
        Handle.SetRts(true);
    }
    // A late answer to an earlier request must not be taken for the answer to this one.
    if (!Handle.Purge()) {
        Log("Буферы не очищены");
    }
    std::size_t written = 0;
    const bool ok = count >= 0 && Handle.Write(data, static_cast<std::size_t>(count), &written);
    if (driveRts) {
        // The write returns when the bytes are with the driver; the hold delay covers their time
        // on the line before the adapter is turned back to receive.
        platform::Sleep(RtsDelay);
        Handle.SetRts(false);
    }
    if (sent) {
        *sent = static_cast<unsigned>(written);
    }
    return ok;
}

bool ANet::Receive(char* buffer, int count, unsigned* received) {
    std::size_t got = 0;
    const bool ok = count >= 0 && Handle.Read(buffer, static_cast<std::size_t>(count), &got);
    if (received) {
        *received = static_cast<unsigned>(got);
    }
    return ok;
}

// --- exchange log -----------------------------------------------------------------------------

void ANet::Log(const std::string& text) {
    if (LogMemo) {
        LogMemo->AddLine(text);
    }
}

void ANet::LogBytes(const std::string& prefix, const char* data, int count) {
    std::string line = prefix;
    line.reserve(prefix.size() + 3 * static_cast<std::size_t>(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        line += Hex2(Byte(data, i));
        line += ' ';
    }
    Log(line);
}

// --- framing ----------------------------------------------------------------------------------

bool ANet::SendFrame(const char* pdu, int length) {
    const std::weak_ptr<void> alive = AliveToken();
    if (settleDue_) {
        SettleLine();
        if (alive.expired()) {
            return false;
        }
    }
    length = std::max(0, length);
    std::vector<char> frame(2 * static_cast<std::size_t>(length) + 5);
    std::copy(pdu, pdu + length, frame.begin());
    int frameLength = length;
    if (Settings->Protocol == ProtocolRTU) {
        const std::uint16_t crc = Crc16(pdu, length);
        frame[length] = static_cast<char>(crc & 0xFF);
        frame[length + 1] = static_cast<char>(crc >> 8);
        frameLength = length + 2;
    } else if (Settings->Protocol == ProtocolASCII) {
        EncodeAscii(frame.data(), &frameLength);
    }
    unsigned sent = 0;
    const bool ok = Send(frame.data(), frameLength, &sent);
    if (alive.expired()) {
        // Released while the send waited: nothing of the link is touched any more.
        return false;
    }
    lastSendRefused_ = !ok;
    if (ok) {
        LogBytes("WR:", frame.data(), frameLength);
        if (inExchange_ && attemptsSent_++ == 0) {
            firstSend_ = Clock::now();
        }
    } else {
        Log("Посылка невозможна");
    }
    return ok;
}

bool ANet::ReceiveFrame(char* answer, int* length, int expected, int capacity, int* answerBytes) {
    const std::weak_ptr<void> alive = AliveToken();
    int bytes = 0;
    bool ok = false;
    bytesCame_ = false;
    if (Settings->Protocol == ProtocolRaw) {
        unsigned received = 0;
        ok = capacity >= 1 && Receive(answer, 1, &received) && received >= 1;
        bytesCame_ = ok;
        bytes = 1;
    } else if (Settings->Protocol == ProtocolASCII) {
        ok = ReceiveAsciiFrame(answer, length, capacity, &bytes);
    } else {
        ok = ReceiveRtuFrame(answer, length, expected, capacity, &bytes);
    }
    if (ok && answerBytes) {
        *answerBytes = bytes;
    }
    if (!alive.expired() && bytesCame_) {
        ++answersSeen_;
    }
    return ok;
}

bool ANet::ReceiveAsciiFrame(char* answer, int* length, int capacity, int* answerBytes) {
    // A link released while it waits (the TCP links let window messages run) is not touched
    // again: the receive ends at once.
    const std::weak_ptr<void> alive = AliveToken();
    // The characters are collected apart from the caller's buffer, which receives only the
    // decoded bytes, and only when they fit.
    std::array<char, MaxAsciiCharacters> text;
    int count = 0;
    bool afterCr = false;
    for (;;) {
        char c = 0;
        unsigned received = 0;
        const bool ok = Receive(&c, 1, &received);
        if (alive.expired()) {
            return false;
        }
        if (!ok || received == 0) {
            Log("Нет ответа");
            platform::Beep();
            return false;
        }
        bytesCame_ = true;
        if (afterCr && c == '\n') {
            break;
        }
        afterCr = false;
        if (c == '\r') {
            afterCr = true;
        } else if (c == ':') {
            count = 0;
        } else {
            if (count == MaxAsciiCharacters) {
                Log("Незаконченный ответ");
                LogBytes("RD:", text.data(), count);
                return false;
            }
            text[count++] = c;
        }
    }
    LogBytes("RD:", text.data(), count);

    DecodeAscii(text.data(), &count);
    // Address, function and LRC at the least; a shorter frame is as good as incomplete, and one
    // that does not fit the caller's buffer is refused the same way.
    if (count < 3 || count > capacity) {
        Log("Незаконченный ответ");
        return false;
    }
    std::copy(text.begin(), text.begin() + count, answer);
    *length = count;

    const std::uint8_t computed = Lrc(answer, count - 1);
    const std::uint8_t received = Byte(answer, count - 1);
    if (computed != received) {
        Log("Неправильный LRC:0x" + Hex2(computed) + "!=0x" + Hex2(received));
        return false;
    }
    if (Byte(answer, 1) & 0x80) {
        Log("Исключительная ситуация:" + std::to_string(Byte(answer, 2)));
    }
    *answerBytes = count - 1;
    return true;
}

bool ANet::ReceiveRtuPart(char* part, int count, int* received, const std::weak_ptr<void>& alive) {
    unsigned got = 0;
    const bool ok = Receive(part, count, &got);
    *received = ok ? static_cast<int>(std::min<unsigned>(got, static_cast<unsigned>(count))) : 0;
    if (*received > 0) {
        bytesCame_ = true;
    }
    return !alive.expired();
}

bool ANet::RefuseIncompleteRtu(char* answer, int arrived, int whole) {
    // What never came is shown as zeros, never as what the buffer held before.
    std::fill(answer + arrived, answer + whole, '\0');
    Log("Незаконченный ответ");
    LogBytes("RD:", answer, whole);
    return false;
}

bool ANet::ReceiveRtuFrame(char* answer, int* length, int expected, int capacity,
                           int* answerBytes) {
    // The shortest answer (an exception) has five bytes; a buffer that cannot hold it cannot hold
    // any answer.
    if (capacity < 5) {
        Log("Незаконченный ответ");
        return false;
    }
    // A link released while it waits (the TCP links let window messages run) is not touched
    // again: the receive ends at once.
    const std::weak_ptr<void> alive = AliveToken();
    int received = 0;
    if (!ReceiveRtuPart(answer, 3, &received, alive)) {
        return false;
    }
    if (received == 0) {
        Log("Нет ответа");
        platform::Beep();
        return false;
    }
    // An answer counts only for the bytes that arrived: one cut short is refused whatever its
    // last bytes happen to say.
    if (received < 3) {
        return RefuseIncompleteRtu(answer, received, 3);
    }

    if (Byte(answer, 1) & 0x80) {
        if (!ReceiveRtuPart(answer + 3, 2, &received, alive)) {
            return false;
        }
        if (received < 2) {
            return RefuseIncompleteRtu(answer, 3 + received, 5);
        }
        const unsigned got = Byte(answer, 3) + 256u * Byte(answer, 4);
        const unsigned computed = Crc16(answer, 3);
        if (got != computed) {
            Log("Неправильный CRC:0x" + Hex4(got) + "!=0x" + Hex4(computed));
            LogBytes("RD:", answer, 5);
            return false;
        }
        LogBytes("RD:", answer, 5);
        Log("Исключительная ситуация:" + std::to_string(Byte(answer, 2)));
        *answerBytes = 3;
        return true;
    }

    const int rest = expected != 0 ? expected - 3 : Byte(answer, 2);
    if (rest < 0 || rest > capacity - 5) {
        Log("Незаконченный ответ");
        LogBytes("RD:", answer, 3);
        return false;
    }
    if (!ReceiveRtuPart(answer + 3, rest + 2, &received, alive)) {
        return false;
    }
    if (received < rest + 2) {
        return RefuseIncompleteRtu(answer, 3 + received, rest + 5);
    }

    if (MaskedRangeFlag && DeviceGeneration < 3) {
        // The data the answer declares read as zeros, as far as the buffer reaches.
        const int zeroed = std::min(static_cast<int>(Byte(answer, 2)), capacity - 3);
        std::fill(answer + 3, answer + 3 + zeroed, '\0');
        LogBytes("RD:", answer, rest + 5);
        *length = rest;
        *answerBytes = rest + 3;
        return true;
    }

    LogBytes("RD:", answer, rest + 5);
    const unsigned got = Byte(answer, rest + 3) + 256u * Byte(answer, rest + 4);
    const unsigned computed = Crc16(answer, rest + 3);
    if (got != computed) {
        Log("Неправильный CRC:0x" + Hex4(got) + "!=0x" + Hex4(computed));
        return false;
    }
    *length = rest;
    *answerBytes = rest + 3;
    return true;
}

void ANet::SendStrikePattern() {
    std::size_t written = 0;
    if (Handle.Write(kStrikePattern, kStrikePatternLength, &written)) {
        LogBytes("WR:", kStrikePattern, kStrikePatternLength);
    } else {
        Log("Посылка невозможна");
    }
}

// --- checksums and hexadecimal ----------------------------------------------------------------

std::uint16_t ANet::Crc16(const char* data, int length) {
    std::uint8_t high = 0xFF;
    std::uint8_t low = 0xFF;
    const std::uint16_t count = static_cast<std::uint16_t>(std::max(0, length));
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t index = low ^ Byte(data, i);
        low = high ^ kCrcTables.low[index];
        high = kCrcTables.high[index];
    }
    return static_cast<std::uint16_t>(high << 8 | low);
}

std::uint8_t ANet::Lrc(const char* data, int length) {
    std::uint8_t sum = 0;
    for (int i = 0; i < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + Byte(data, i));
    }
    return static_cast<std::uint8_t>(-sum);
}

void ANet::EncodeAscii(char* frame, int* length) {
    const int n = std::max(0, *length);
    frame[n] = static_cast<char>(Lrc(frame, n));
    // From the last byte to the first, so that no byte is overwritten before it is expanded.
    for (int k = n; k >= 0; --k) {
        ByteToHex(Byte(frame, k), &frame[2 * k + 1], &frame[2 * k + 2]);
    }
    frame[0] = ':';
    frame[2 * (n + 1) + 1] = '\r';
    frame[2 * (n + 1) + 2] = '\n';
    *length = 2 * (n + 1) + 3;
}

void ANet::DecodeAscii(char* frame, int* length) {
    const int n = std::max(0, *length) / 2;
    for (int i = 0; i < n; ++i) {
        frame[i] = static_cast<char>(HexToByte(frame[2 * i], frame[2 * i + 1]));
    }
    *length = n;
}

void ANet::ByteToHex(std::uint8_t value, char* high, char* low) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    *high = kDigits[value >> 4];
    *low = kDigits[value & 0x0F];
}

std::uint8_t ANet::HexToByte(char high, char low) {
    // Only "0"-"9" and "A"-"F" decode to their values; lower-case letters come out wrong on
    // purpose, and the LRC test then refuses the frame.
    auto nibble = [](char c) {
        const int code = static_cast<unsigned char>(c);
        return code <= '9' ? code - 0x30 : code - 0x37;
    };
    return static_cast<std::uint8_t>(nibble(high) * 16 + nibble(low));
}
