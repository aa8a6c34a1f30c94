#include "device/ADevice.h"

#include <algorithm>
#include <functional>

#include "device/SLogger.h"
#include "platform/Cp1251.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"

namespace {

// Room for the longest answer the link can hand back (an ASCII frame decodes to fewer bytes
// than its 513 characters).
constexpr int AnswerCapacity = 512;

// Wait between sending a request of functions 16 and 17 or a raw frame and reading its answer.
constexpr unsigned AnswerDelayMs = 100;

// A Modbus slave refuses a request by setting the top bit of the function byte, so function 0x03
// comes back as 0x83. In a zeroed buffer an answer too short to hold that byte does not count as a
// refusal.
bool IsException(const std::uint8_t* answer) {
    return (answer[1] & 0x80) != 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

}  // namespace

bool HitsMaskedRegisters(std::uint16_t start, std::uint16_t count) {
    const std::uint32_t first = start;
    // Widened to 32 bits so a range at the top of the address space cannot wrap: start 0xFFFF with
    // count 2 ends at 0x10001. Start 0x8000 with count 4 ends at 0x8004 and misses the range;
    // count 5 hits it.
    const std::uint32_t end = first + count;  // one past the last, not wrapped
    return count != 0 && first <= 0x8006 && end > 0x8004;
}

// "1F" gives 0x1F; a lone "A" is taken as the high digit and gives 0xA0.
std::uint8_t HexByteOf(std::string_view text) {
    const int high = text.size() > 0 ? HexDigit(text[0]) : 0;
    const int low = text.size() > 1 ? HexDigit(text[1]) : 0;
    return std::uint8_t(high << 4 | low);
}

// --- blocks ---------------------------------------------------------------------------------

bool ARegisterBlock::TakeAnswer(const std::uint8_t* answer, int length) {
    // Cleared before the length test, so an answer too short to decode cannot leave the previous
    // read's values behind.
    Data.fill(0);
    RegistersReceived = 0;
    if (length < 3)
        return false;
    const int byteCount = answer[2];
    // This is the count the answer claims; fewer registers may be copied below when bytes are
    // missing.
    RegistersReceived = byteCount / 2;
    // Only the bytes that came, and never more than the data can hold.
    const int available = std::min(byteCount, length - 3);
    const int registers = std::min(available / 2, int(Data.size() / 2));
    for (int k = 0; k < registers; ++k) {
        // Registers arrive high byte first and are stored low byte first, which lets the value
        // views read them in host order: 0x1234 arrives as 12 34 and is kept as 34 12.
        Data[2 * k] = answer[4 + 2 * k];      // low byte
        Data[2 * k + 1] = answer[3 + 2 * k];  // high byte
    }
    return byteCount >= 2 * RegisterCount && available >= 2 * RegisterCount;
}

void AReportSlaveID::Parse(const std::uint8_t* answer, int length) {
    const int byteCount = length >= 3 ? answer[2] : 0;
    const std::uint8_t* data = answer + 3;
    // Bounded by both the claimed and the received bytes; a length below 3 gives 0, so nothing
    // past the answer is read.
    const int size = std::max(0, std::min(byteCount, length - 3));

    // A text ends at its zero or, without one, at the end of the data.
    int pos = 0;
    auto takeText = [&]() {
        const int begin = pos;
        while (pos < size && data[pos] != 0)
            ++pos;
        std::string text(reinterpret_cast<const char*>(data + begin), pos - begin);
        if (pos < size)
            ++pos;  // the zero
        return text;
    };
    const std::string maker = takeText();
    std::string product = takeText();
    // The cut comes after takeText has moved past the whole text, so a long product does not shift
    // the serial bytes. Code page 1251 uses one byte per character, so no character is split.
    if (product.size() > ProductCapacity - 1)
        product.resize(ProductCapacity - 1);
    const int r = size - pos;
    const std::uint8_t* serialBytes = data + pos;

    // Work goes on in a copy because the version conversion below can throw; the block then still
    // holds its previous head and product.
    ADeviceHead head = Head;
    head.Maker = platform::Cp1251ToUtf8(maker);
    head.Product = platform::Cp1251ToUtf8(product);

    std::uint32_t serial = 0;
    // The number of bytes left after the two texts selects the serial's form. With 2 or 8 bytes it
    // is a binary word, low byte first: 39 30 (hex) is 12345. With 6, the last four are ASCII
    // digits, so "0042" gives 42, and characters that are not digits are skipped. Other sizes
    // leave 0.
    if (r == 2 || r == 8) {
        serial = std::uint32_t(serialBytes[0] | serialBytes[1] << 8);
    } else if (r == 6) {
        for (int i = 2; i < 6; ++i) {
            if (serialBytes[i] >= '0' && serialBytes[i] <= '9')
                serial = serial * 10 + (serialBytes[i] - '0');
        }
    }

    // The version is the digits of the product's last word up to its first 'i': "X v2015i3" gives
    // the word "v2015i3" and version 2015. A trailing blank makes the last word empty, which ends
    // in the conversion error.
    const std::size_t blank = product.rfind(' ');
    const std::string lastWord = blank == std::string::npos ? product : product.substr(blank + 1);
    head.VersionText = platform::Cp1251ToUtf8(lastWord);
    std::string digits;
    for (char c : lastWord) {
        if (c == 'i')
            break;
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    // No digits: the class library's conversion error, as for any text that is no number.
    head.Version = std::uint32_t(platform::StrToInt(digits));
    // Versions below 2000 report serial 0, whatever the answer carried.
    head.SerialNumber = head.Version < 2000 ? 0 : serial;

    // Complete: only now does the block change.
    ProductChars.fill(0);
    std::copy(product.begin(), product.end(), ProductChars.begin());
    Head = std::move(head);
}

// --- device ---------------------------------------------------------------------------------

ADevice::ADevice(ANet* link, ADeviceSet* settings, const std::string& catalogueName)
    : Settings(settings), Link(link) {
    Catalogue.reserve(128);
    if (!catalogueName.empty())
        LoadCatalogue(catalogueName);
}

// Defined here, where SLogger is a complete type; the header only declares it, and the owning
// pointer to it needs the full type for deletion.
ADevice::~ADevice() = default;

bool ADevice::ReadArchiveRecord(AClock&) {
    return false;
}
void ADevice::BeginArchiveRead(AClock, bool, platform::MessageTarget*) {}
void ADevice::EndArchiveRead() {}
std::uint8_t ADevice::GetArchiveMode() {
    return ArchiveKind;
}

unsigned ADevice::Pause() const {
    // A negative setting must not reach the cast, where it would turn into an enormous wait.
    return Settings && Settings->Pause > 0 ? unsigned(Settings->Pause) : 0;
}

int ADevice::Retries() const {
    return Settings ? std::max(1, int(Settings->Retries)) : 1;
}

std::uint8_t ADevice::Exchange(const std::uint8_t* request, int length, int expected,
                               bool waitBeforeReceive, std::uint8_t* answer, int capacity,
                               int* answerLength, int* answerBytes,
                               const std::function<bool(const std::uint8_t*, int)>& accept,
                               bool pauseBeforeEachAttempt) {
    const int attempts = Retries();
    ANet* net = Link.get();
    if (net)
        net->BeginExchange();
    // The link hears of the transaction's end while it is still there to hear.
    const auto finish = [this](std::uint8_t status) {
        if (ANet* link = Link.get())
            link->EndExchange(status == 0);
        return status;
    };
    for (int failed = 0;;) {
        if (pauseBeforeEachAttempt)
            platform::Sleep(Pause());
        // Fetched before each use: a link released meanwhile (the TCP links let window messages
        // run while they wait) reads null here and is never touched again.
        net = Link.get();
        if (!net || !net->SendFrame(reinterpret_cast<const char*>(request), length))
            return finish(StatusNotSent);
        if (waitBeforeReceive)
            platform::Sleep(AnswerDelayMs);
        net = Link.get();
        if (!net)
            return finish(StatusNotSent);
        int received = *answerLength;
        int bytes = 0;
        if (net->ReceiveFrame(reinterpret_cast<char*>(answer), &received, expected, capacity,
                              &bytes) &&
            AnswersRequest(request, length, answer, net) && (!accept || accept(answer, bytes))) {
            *answerLength = received;
            *answerBytes = bytes;
            return finish(0);
        }
        ++failed;
        if (!pauseBeforeEachAttempt)
            platform::Sleep(Pause());
        if (failed >= attempts)
            return finish(StatusNoAnswer);
    }
}

bool ADevice::RequestArchiveAnswer(const std::uint8_t* request, int recordBytes,
                                   std::uint8_t* answer, int capacity, std::uint8_t* status) {
    int length = 0;
    int bytes = 0;
    // An answer that carries less than a whole record is as good as an incomplete one: its
    // missing bytes must not pass for a record. More bytes than a record are accepted (archive
    // files always give 80).
    *status = Exchange(
        request, 7, 0, true, answer, capacity, &length, &bytes,
        [recordBytes](const std::uint8_t* a, int received) {
            return IsException(a) || (a[2] >= recordBytes && received - 3 >= recordBytes);
        },
        true);
    if (*status != 0)
        return false;
    if (IsException(answer)) {
        *status = answer[0];
        return false;
    }
    return true;
}

bool ADevice::AnswersRequest(const std::uint8_t* request, int length, const std::uint8_t* answer,
                             const ANet* net) {
    // A raw transfer's answer is one byte of acknowledgement, with no function to compare.
    if (length < 2 || (net->Settings && net->Settings->Protocol == ProtocolRaw))
        return true;
    // Only the request's own function, or it with bit 7 (an exception), answers it; the slave
    // address stays uncompared, as devices have always had it.
    return answer[1] == request[1] || answer[1] == (request[1] | 0x80);
}

bool ADevice::ReadRegisters(ARegisterBlock& block) {
    block.Status = 0;
    if (block.RegisterCount > ARegisterBlock::MaxRegisters || !Settings) {
        block.Status = StatusNotSent;
        return false;
    }
    const std::uint8_t request[6] = {Settings->SlaveAddress,
                                     0x03,
                                     std::uint8_t(block.StartRegister >> 8),
                                     std::uint8_t(block.StartRegister),
                                     std::uint8_t(block.RegisterCount >> 8),
                                     std::uint8_t(block.RegisterCount)};
    MaskedRangeFlag = HitsMaskedRegisters(block.StartRegister, block.RegisterCount);
    std::uint8_t answer[AnswerCapacity];
    int length = 0;
    int bytes = 0;
    // An answer with fewer data bytes than asked for is a failed attempt, not a short value.
    const int wanted = 2 * block.RegisterCount;
    const std::uint8_t status =
        Exchange(request, 6, 0, false, answer, AnswerCapacity, &length, &bytes,
                 [wanted](const std::uint8_t* a, int received) {
                     // The byte count of a read's answer is twice the registers asked for: one
                     // of another size answers another read.
                     return IsException(a) || (a[2] == wanted && received - 3 >= wanted);
                 });
    // The masked range concerns this read's answer only.
    MaskedRangeFlag = false;
    if (status != 0) {
        block.Status = status;
        return false;
    }
    if (IsException(answer)) {
        block.Status = answer[1];
        return true;
    }
    block.TakeAnswer(answer, bytes);
    return true;
}

bool ADevice::WriteRegisters(AWriteRequest& request) {
    LastWriteSucceeded = false;
    if (request.RegisterCount > AWriteRequest::MaxRegisters || !Settings) {
        request.Status = StatusNotSent;
        return false;
    }
    const int count = request.RegisterCount;
    const int byteCount = 2 * (count & 0xFF);
    std::uint8_t frame[7 + 2 * AWriteRequest::MaxRegisters];
    frame[0] = Settings->SlaveAddress;
    frame[1] = 0x10;
    frame[2] = std::uint8_t(request.StartRegister >> 8);
    frame[3] = std::uint8_t(request.StartRegister);
    frame[4] = std::uint8_t(count >> 8);
    frame[5] = std::uint8_t(count);
    frame[6] = std::uint8_t(byteCount);
    for (int i = 0; i < count; ++i) {
        frame[7 + 2 * i] = std::uint8_t(request.Values[i] >> 8);
        frame[8 + 2 * i] = std::uint8_t(request.Values[i]);
    }
    std::uint8_t answer[AnswerCapacity];
    int length = 0;
    int bytes = 0;
    const std::uint8_t status =
        Exchange(frame, byteCount + 7, 6, true, answer, AnswerCapacity, &length, &bytes, nullptr);
    if (status != 0) {
        request.Status = status;
        return false;
    }
    // A refused write is no success.
    if (IsException(answer)) {
        request.Status = answer[1];
        return false;
    }
    LastWriteSucceeded = true;
    return true;
}

bool ADevice::ReportSlaveID(AReportSlaveID& block) {
    block.Status = 0;
    if (!Settings) {
        block.Status = StatusNotSent;
        return false;
    }
    const std::uint8_t request[2] = {Settings->SlaveAddress, 0x11};
    std::uint8_t answer[AnswerCapacity];
    int length = 0;
    int bytes = 0;
    // Judged by the bytes that came, as a read is: an answer cut short of its byte count
    // (over ASCII its LRC can still be good) is a failed attempt, never an identity.
    const std::uint8_t status = Exchange(
        request, 2, 0, true, answer, AnswerCapacity, &length, &bytes,
        [](const std::uint8_t* a, int received) { return IsException(a) || received - 3 >= a[2]; });
    if (status != 0) {
        block.Status = status;
        return false;
    }
    if (IsException(answer)) {
        block.Status = answer[1];
        return false;
    }
    // Parse reads no further than the bytes that came.
    block.Parse(answer, bytes);
    return true;
}

bool ADevice::RawTransaction(const std::uint8_t* request, int length, std::uint8_t* answer,
                             int answerCapacity) {
    std::uint8_t received[AnswerCapacity];
    int receivedLength = 1;
    int bytes = 0;
    const std::uint8_t status = Exchange(request, std::max(0, length), 0, true, received,
                                         AnswerCapacity, &receivedLength, &bytes, nullptr);
    if (status != 0)
        return false;
    const bool raw = Settings && Settings->Protocol == ProtocolRaw;
    if (!raw && IsException(received))
        return false;
    if (answer && answerCapacity > 0) {
        const int n = std::clamp(receivedLength, 0, std::min(answerCapacity - 1, 255));
        answer[0] = std::uint8_t(n);
        std::copy(received, received + n, answer + 1);
    }
    return true;
}

bool ADevice::StartReprogramming() {
    ANet* net = Link.get();
    if (!net || !Settings)
        return false;
    const char request[2] = {char(Settings->SlaveAddress), 0x46};
    return net->SendFrame(request, 2);
}

// Reads whole registers and cuts out the wanted bytes. Address 0x0103 with length 4 reads 3
// registers from 0x0081, which are bytes 0x0102 to 0x0107, and copies from offset 1.
std::uint8_t ADevice::ReadMemory(std::uint16_t address, std::uint8_t* out, int length) {
    const int odd = address & 1;
    const int registers = (length + odd + 1) / 2;
    if (length < 1 || registers > ARegisterBlock::MaxRegisters)
        return StatusNotSent;
    // A local block keeps the device's own registers, and the views on them, untouched. It starts
    // zeroed, so a failed read fills out with zeros.
    ARegisterBlock block;
    // Bit 15 is kept in place and only the lower 15 bits are halved: 0x8010 becomes register
    // 0x8008.
    block.StartRegister = std::uint16_t(((address & 0x7FFF) >> 1) | (address & 0x8000));
    block.RegisterCount = std::uint16_t(registers);
    ReadRegisters(block);
    // Byte 2r of the image is the low byte of register r, byte 2r + 1 its high byte.
    std::copy(block.Data.begin() + odd, block.Data.begin() + odd + length, out);
    return block.Status;
}

std::string ADevice::StatusText(std::uint8_t status) {
    switch (status) {
        case 1:
            return "Неизвестный запрос";
        case 2:
            return "Неподдерживаемый номер функции";
        case 3:
            return "Неправильное значение данных";
        case 4:
            return "Ошибка в приборе";
        case StatusNotSent:
            return "Невозможно отправить запрос";
        case StatusNoAnswer:
            return "Нет ответа от прибора";
        default:
            return "";
    }
}

// Moves a copy of the cursor by one calendar month and takes the distance between the indexes, so
// the result counts periods of the cursor's own kind. For a daily cursor, 15 March forward to 15
// April is 31.
std::int32_t ADevice::PeriodsInMonth(AClock position, bool forward) {
    std::uint8_t raw[6];
    position.GetRaw(raw);
    if (forward) {
        if (++raw[4] == 13) {
            raw[4] = 1;
            raw[5] = std::uint8_t((raw[5] + 1) % 100);
        }
    } else {
        if (--raw[4] == 0) {
            raw[4] = 12;
            // Adding 99 steps the two-digit year back without going below zero: January of year 00
            // becomes December of year 99.
            raw[5] = std::uint8_t((raw[5] + 99) % 100);
        }
    }
    AClock other = position;
    other.SetRaw(raw);
    const std::int32_t distance = other - position;
    return distance < 0 ? -distance : distance;
}

bool ADevice::RefuseUnknownArchiveKind(const AClock& start) const {
    const bool kindKnown = ArchiveKind <= AClock::Monthly;
    if (kindKnown && start.Kind >= AClock::TwoMinute && start.Kind <= AClock::Monthly)
        return false;
    // The device's archive kind is named first when both are unknown.
    const std::int32_t kind = kindKnown ? start.Kind : ArchiveKind;
    platform::MessageBox("Неизвестный тип архива: " + std::to_string(kind), "Чтение архива",
                         platform::MbOk);
    return true;
}
