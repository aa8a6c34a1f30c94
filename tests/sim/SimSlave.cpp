/*
 * Plays a Modbus slave, RTU or ASCII, on a pair of descriptors so that tests can talk to it as to
 * a real device. A thread started by the constructor runs Run, which gathers bytes in pending_;
 * Process cuts them into frames, and HandleFrame records each one and chooses, shapes and sends
 * the answer. Tests steer it from their own threads through setters and scripted replies, which
 * share their state with the slave's thread under mutex_. pending_ and lateAnswers_ are used on
 * the slave's thread without that lock. Stop has to end the thread before anything its handlers
 * reach is destroyed.
 */
#include "SimSlave.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sim {

// --- checksums, written bit by bit (the program uses tables) --------------------------------

std::uint16_t ModbusCrc(const std::uint8_t* data, std::size_t count) {
    // The register starts at all ones, so an empty input gives 0xFFFF. Bits go through lowest
    // first, which is why the polynomial appears in its reflected form, 0xA001.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = crc & 1;
            crc >>= 1;
            if (carry) {
                crc ^= 0xA001;
            }
        }
    }
    return crc;
}

std::uint8_t ModbusLrc(const std::uint8_t* data, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += data[i];
    }
    // The two's complement of the sum, so that the data and its LRC add up to 0 modulo 256: bytes
    // 01 and 03 sum to 4 and give 0xFC.
    return static_cast<std::uint8_t>((~sum + 1) & 0xFF);
}

Bytes RtuFrame(const Bytes& pdu) {
    Bytes frame = pdu;
    const std::uint16_t crc = ModbusCrc(pdu.data(), pdu.size());
    // The CRC travels low byte first, the opposite of the 16-bit words inside the PDU.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

namespace {

void AppendHex(Bytes& out, std::uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    out.push_back(static_cast<std::uint8_t>(digits[value >> 4]));
    out.push_back(static_cast<std::uint8_t>(digits[value & 15]));
}

// The LRC is passed in rather than computed, so that HandleFrame can send a wrong one on purpose.
Bytes AsciiFrameWithLrc(const Bytes& pdu, std::uint8_t lrc) {
    Bytes frame{':'};
    for (std::uint8_t b : pdu) {
        AppendHex(frame, b);
    }
    AppendHex(frame, lrc);
    frame.push_back('\r');
    frame.push_back('\n');
    return frame;
}

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;  // lower case included: a real slave of this family does not take it
}

// Reads a word high byte first. The caller must have checked that at + 1 lies inside the buffer.
std::uint16_t Word(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// A PDU here still starts with the slave address, so the function code is byte 1. Function 3
// refused with code 2 becomes 83 02 after the address.
Bytes ExceptionPdu(const Bytes& request, std::uint8_t code) {
    return {request[0], static_cast<std::uint8_t>(request[1] | 0x80), code};
}

}  // namespace

Bytes AsciiFrame(const Bytes& pdu) {
    return AsciiFrameWithLrc(pdu, ModbusLrc(pdu.data(), pdu.size()));
}

Bytes Frame(Framing framing, const Bytes& pdu) {
    return framing == Framing::Rtu ? RtuFrame(pdu) : AsciiFrame(pdu);
}

// --- the slave ----------------------------------------------------------------------------------

SimSlave::SimSlave(int readFd, int writeFd, std::uint8_t address)
    : readFd_(readFd), writeFd_(writeFd), address_(address) {
    // Must exist before the thread starts, as Run polls it from its first round.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

SimSlave::~SimSlave() {
    // The thread is joined before stopFd_ is closed, so it never polls a closed descriptor. The
    // line descriptors are not closed here.
    Stop();
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

void SimSlave::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    const std::uint64_t one = 1;
    if (stopFd_ >= 0) {
        // Nothing reads the event back, so stopFd_ stays readable and ends both the poll in Run
        // and any later Wait. The flag set above serves WaitForRequests and the check at the top
        // of Run.
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    }
    // A second call finds the thread already joined and does nothing more. Handlers run on that
    // thread, so none of them may call Stop.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SimSlave::SetLineDelay(unsigned delayMs, unsigned jitterMs) {
    std::lock_guard lock(mutex_);
    lineDelayMs_ = delayMs;
    lineJitterMs_ = jitterMs;
}

void SimSlave::SetAddress(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    address_ = address;
}

void SimSlave::SetFraming(std::optional<Framing> framing) {
    std::lock_guard lock(mutex_);
    framing_ = framing;
}

void SimSlave::SetGapMs(int ms) {
    std::lock_guard lock(mutex_);
    gapMs_ = ms;
}

void SimSlave::SetRegister(std::uint16_t address, std::uint16_t value) {
    std::lock_guard lock(mutex_);
    registers_[address] = value;
}

void SimSlave::SetRegisters(std::uint16_t start, const std::vector<std::uint16_t>& values) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Addresses wrap at 16 bits: two values from 0xFFFF on land in registers 0xFFFF and 0.
        registers_[static_cast<std::uint16_t>(start + i)] = values[i];
    }
}

std::optional<std::uint16_t> SimSlave::Register(std::uint16_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = registers_.find(address);
    if (it == registers_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void SimSlave::ClearRegisters() {
    std::lock_guard lock(mutex_);
    registers_.clear();
}

void SimSlave::SetReportSlaveId(Bytes body) {
    std::lock_guard lock(mutex_);
    reportSlaveId_ = std::move(body);
}

void SimSlave::SetHandler(std::uint8_t function, Handler handler) {
    std::lock_guard lock(mutex_);
    // An empty handler takes the entry out, which brings BuiltInAnswer back for that function. A
    // handler runs with mutex_ held, so a slow one holds up the methods that take the lock.
    if (handler) {
        handlers_[function] = std::move(handler);
    } else {
        handlers_.erase(function);
    }
}

void SimSlave::SetLengthRule(std::uint8_t function, LengthRule rule) {
    std::lock_guard lock(mutex_);
    if (rule) {
        // The rule is given the bytes received so far and returns the whole frame length, CRC
        // included. Zero or less means the length is not known, and the frame then ends at a
        // pause.
        lengthRules_[function] = std::move(rule);
    } else {
        lengthRules_.erase(function);
    }
}

void SimSlave::SetStreamHandler(StreamHandler handler) {
    std::lock_guard lock(mutex_);
    streamHandler_ = std::move(handler);
}

void SimSlave::Script(SimReply reply) {
    std::lock_guard lock(mutex_);
    // Scripts are used in order, one for each request that passes the checksum and address checks;
    // other frames leave the queue alone.
    scripts_.push_back(std::move(reply));
}

std::size_t SimSlave::ScriptsLeft() const {
    std::lock_guard lock(mutex_);
    return scripts_.size();
}

void SimSlave::SendRaw(const Bytes& bytes) {
    Write(bytes);
}

std::vector<SimRequest> SimSlave::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SimSlave::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void SimSlave::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool SimSlave::WaitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Stop also wakes the waiter, so the count is tested once more below and a stopped slave
        // with too few requests gives false.
        return requests_.size() >= count || stopped_;
    }) && requests_.size() >= count;
}

// Sleeps on stopFd_ instead of plainly sleeping, so Stop cuts the delay short. True means the
// whole time went by.
bool SimSlave::Wait(unsigned ms) {
    pollfd p{stopFd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(ms)) == 0;
}

void SimSlave::Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take just part of the bytes, so the loop goes on from where it ended.
        const ssize_t n = ::write(writeFd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd p{writeFd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return;  // the far end is gone; nobody is listening any more
        }
        done += static_cast<std::size_t>(n);
    }
}

void SimSlave::SendDueAnswers() {
    const auto now = std::chrono::steady_clock::now();
    // The list is kept in order of due time, so looking at the front is enough.
    while (!lateAnswers_.empty() && lateAnswers_.front().due <= now) {
        Write(lateAnswers_.front().bytes);
        lateAnswers_.erase(lateAnswers_.begin());
    }
}

int SimSlave::MsUntilNextLateAnswer() const {
    if (lateAnswers_.empty()) {
        // A negative timeout makes poll wait without limit.
        return -1;
    }
    // Rounded up, so that 0.4 ms left becomes 1 and not 0, which would make Run spin until the
    // answer is due. An overdue answer gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        lateAnswers_.front().due - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

void SimSlave::Run() {
    bool peerGone = false;
    for (;;) {
        int gap;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return;
            }
            // Read anew each round, so a change by SetGapMs counts from the next poll.
            gap = gapMs_;
        }
        // Once the far end has gone, its descriptor is left out (poll would report the hang-up
        // again and again) and only Stop() is waited for.
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {peerGone ? -1 : readFd_, POLLIN, 0}};
        int waitMs = pending_.empty() ? -1 : gap;
        const int lateMs = MsUntilNextLateAnswer();
        if (lateMs >= 0 && (waitMs < 0 || lateMs < waitMs)) {
            waitMs = lateMs;
        }
        const int ready = ::poll(fds, 2, waitMs);
        // Done after each wake-up and not just after a timeout, so a steady flow of input does not
        // hold back answers that are due.
        SendDueAnswers();
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents) {
            return;
        }
        if (ready == 0) {
            Process(true);
            continue;
        }
        // A closing peer can raise POLLIN and POLLHUP together. Testing POLLIN first reads its
        // last bytes before the line is given up.
        if (fds[1].revents & POLLIN) {
            std::uint8_t chunk[512];
            const ssize_t n = ::read(readFd_, chunk, sizeof chunk);
            if (n > 0) {
                pending_.insert(pending_.end(), chunk, chunk + n);
                Process(false);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            peerGone = true;  // end of stream: only Stop() is left to wait for
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            peerGone = true;
        }
    }
}

// Takes as many frames as pending_ holds, since one read can bring several. Bytes of an unfinished
// frame stay for the next call.
void SimSlave::Process(bool gapExpired) {
    while (!pending_.empty()) {
        StreamHandler stream;
        std::optional<Framing> forced;
        {
            std::lock_guard lock(mutex_);
            // Copied so that the handler runs without mutex_ held; SimModem's handler takes a lock
            // of its own.
            stream = streamHandler_;
            forced = framing_;
        }
        if (stream) {
            Bytes reply;
            const std::size_t taken = std::min(stream(pending_, reply), pending_.size());
            // A handler that takes nothing leaves the bytes to the framing below, and its reply is
            // dropped. This is how a connected SimModem passes data through to the slave.
            if (taken > 0) {
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(taken));
                Write(reply);
                continue;
            }
        }

        // Without a forced framing the first byte decides. ':' is 0x3A, so RTU requests to slave
        // 58 need the framing set.
        const Framing framing = forced.value_or(pending_[0] == ':' ? Framing::Ascii : Framing::Rtu);
        if (framing == Framing::Ascii) {
            // Whatever precedes the start character is line noise.
            std::size_t start = 0;
            while (start < pending_.size() && pending_[start] != ':') {
                ++start;
            }
            if (start > 0) {
                Bytes noise(pending_.begin(), pending_.begin() + static_cast<long>(start));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(start));
                // Noise is recorded as a request with a bad checksum and gets no answer. It is met
                // here only when ASCII is forced, as detection needs a leading ':'.
                HandleFrame(framing, std::move(noise), {}, false);
                continue;
            }
            std::size_t end = 1;
            while (end + 1 < pending_.size() &&
                   !(pending_[end] == '\r' && pending_[end + 1] == '\n')) {
                ++end;
            }
            if (end + 1 >= pending_.size()) {
                // An ASCII frame ends at CR LF alone, so a pause does not close it.
                return;  // the frame is not complete yet
            }
            Bytes raw(pending_.begin(), pending_.begin() + static_cast<long>(end + 2));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(end + 2));
            Bytes decoded;
            // At least address, function and LRC, two digits each. ":0111EE" with CR LF has end =
            // 7, so 6 digits, decoded to 01 11 EE; 01 + 11 is 0x12 and its LRC is 0xEE.
            bool ok = (end - 1) % 2 == 0 && end - 1 >= 6;
            for (std::size_t i = 1; ok && i + 1 < end; i += 2) {
                const int high = HexValue(raw[i]);
                const int low = HexValue(raw[i + 1]);
                ok = high >= 0 && low >= 0;
                decoded.push_back(static_cast<std::uint8_t>(high * 16 + low));
            }
            if (ok) {
                ok = ModbusLrc(decoded.data(), decoded.size() - 1) == decoded.back();
                // Drops the LRC, so the PDU has the same shape as in RTU.
                decoded.pop_back();
            }
            HandleFrame(framing, std::move(raw), ok ? std::move(decoded) : Bytes{}, ok);
            continue;
        }

        // RTU: the function code tells the length; functions without a rule end at a pause.
        int length = -1;
        // A positive length is the whole frame with its CRC; 0 or -1 leaves the end to a pause.
        if (pending_.size() >= 2) {
            const std::uint8_t function = pending_[1];
            LengthRule rule;
            {
                std::lock_guard lock(mutex_);
                const auto it = lengthRules_.find(function);
                if (it != lengthRules_.end()) {
                    rule = it->second;
                }
            }
            if (rule) {
                length = rule(pending_);
            } else if (function >= 1 && function <= 6) {
                // Address, function, two 16-bit fields and the CRC.
                length = 8;
            } else if (function == 15 || function == 16) {
                // Seven bytes come before the data and two after. Writing two registers has a byte
                // count of 4, so 13 bytes in all; until the count has come the length stays
                // unknown.
                length = pending_.size() >= 7 ? 9 + pending_[6] : 0;
            } else if (function == 7 || function == 11 || function == 12 || function == 17) {
                length = 4;
            }
        } else {
            length = 0;
        }
        std::size_t take = 0;
        if (length > 0 && pending_.size() >= static_cast<std::size_t>(length)) {
            take = static_cast<std::size_t>(length);
        } else if (gapExpired) {
            take = pending_.size();  // a pause ends whatever has come
        } else {
            return;
        }
        Bytes raw(pending_.begin(), pending_.begin() + static_cast<long>(take));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
        // The size test comes first, as the subtraction would wrap on a shorter frame.
        const bool ok = raw.size() >= 4 && ModbusCrc(raw.data(), raw.size() - 2) ==
                                               (raw[raw.size() - 2] | raw[raw.size() - 1] << 8);
        Bytes pdu = ok ? Bytes(raw.begin(), raw.end() - 2) : Bytes{};
        HandleFrame(framing, std::move(raw), std::move(pdu), ok);
    }
}

void SimSlave::HandleFrame(Framing framing, Bytes raw, Bytes pdu, bool checksumOk) {
    SimReply reply;
    std::optional<Bytes> answer;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any check, so tests also see damaged frames and requests for other
        // slaves. A test woken by this may run before the answer has gone out.
        requests_.push_back({framing, pdu, std::move(raw), checksumOk});
        changed_.notify_all();
        // A request with a bad checksum, to another slave or to all slaves gets no answer.
        if (!checksumOk || pdu.size() < 2 || pdu[0] != address_) {
            return;
        }
        if (!scripts_.empty()) {
            // A script replaces the line delay as well, so a scripted reply is late only if it
            // says so itself.
            reply = std::move(scripts_.front());
            scripts_.pop_front();
        } else if (lineDelayMs_ > 0) {
            // A linear congruential step; its weak low bits are shifted away below. A delay of 200
            // with a jitter of 50 gives 200 to 250 ms, both ends included.
            jitterSeed_ = jitterSeed_ * 1664525u + 1013904223u;
            reply.lateMs =
                lineDelayMs_ + (lineJitterMs_ ? (jitterSeed_ >> 8) % (lineJitterMs_ + 1) : 0);
        }
        if (reply.silent) {
            return;
        }
        // A scripted exception or raw reply bypasses the handlers, so a write request answered
        // this way changes no register.
        if (reply.exception) {
            answer = ExceptionPdu(pdu, *reply.exception);
        } else if (!reply.raw) {
            const auto it = handlers_.find(pdu[1]);
            answer = it != handlers_.end() ? it->second(pdu) : BuiltInAnswer(pdu);
        }
    }

    Bytes out = reply.garbageBefore;
    if (reply.raw) {
        out.insert(out.end(), reply.raw->begin(), reply.raw->end());
    } else if (answer) {
        Bytes frame;
        if (!reply.badChecksum) {
            frame = Frame(framing, *answer);
        } else if (framing == Framing::Rtu) {
            frame = RtuFrame(*answer);
            // One flipped bit is enough to make the CRC wrong while the frame keeps its length.
            frame.back() ^= 0x01;
        } else {
            frame = AsciiFrameWithLrc(
                *answer, static_cast<std::uint8_t>(ModbusLrc(answer->data(), answer->size()) + 1));
        }
        // Cuts the frame alone; the garbage before it and raw replies keep their full length.
        if (reply.truncateTo && *reply.truncateTo < frame.size()) {
            frame.resize(*reply.truncateTo);
        }
        out.insert(out.end(), frame.begin(), frame.end());
    } else {
        return;
    }

    if (reply.lateMs > 0) {
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.lateMs);
        auto at = lateAnswers_.begin();
        // Goes behind answers with the same due time, so equal ones keep their order. Unlike
        // delayMs, a late answer does not block the thread, which can take further requests
        // meanwhile; it is sent whole, without chunks.
        while (at != lateAnswers_.end() && at->due <= due) {
            ++at;
        }
        lateAnswers_.insert(at, LateAnswer{due, std::move(out)});
        return;
    }
    if (reply.delayMs > 0 && !Wait(reply.delayMs)) {
        return;
    }
    std::size_t at = 0;
    for (std::size_t size : reply.chunks) {
        if (at >= out.size()) {
            break;
        }
        // With 8 bytes and chunks of 3 and 2, the loop sends 3 and 2 and the last 3 go out after
        // it.
        const std::size_t n = std::min(size, out.size() - at);
        Write(Bytes(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + n)));
        at += n;
        if (reply.chunkDelayMs > 0 && !Wait(reply.chunkDelayMs)) {
            return;
        }
    }
    if (at < out.size()) {
        Write(Bytes(out.begin() + static_cast<long>(at), out.end()));
    }
}

// Reads and writes registers_ without locking, so the caller must hold mutex_.
std::optional<Bytes> SimSlave::BuiltInAnswer(const Bytes& pdu) {
    const std::uint8_t function = pdu[1];
    switch (function) {
        case 3: {
            if (pdu.size() != 6) {
                return ExceptionPdu(pdu, 3);
            }
            const std::uint16_t start = Word(pdu, 2);
            const std::uint16_t count = Word(pdu, 4);
            if (count < 1 || count > 125) {
                return ExceptionPdu(pdu, 3);
            }
            Bytes answer{pdu[0], 3, static_cast<std::uint8_t>(2 * count)};
            for (unsigned i = 0; i < count; ++i) {
                const auto it = registers_.find(static_cast<std::uint16_t>(start + i));
                if (it == registers_.end()) {
                    // One absent register refuses the whole read, and the values gathered so far
                    // are discarded.
                    return ExceptionPdu(pdu, 2);
                }
                answer.push_back(static_cast<std::uint8_t>(it->second >> 8));
                answer.push_back(static_cast<std::uint8_t>(it->second & 0xFF));
            }
            return answer;
        }
        case 16: {
            if (pdu.size() < 7) {
                return ExceptionPdu(pdu, 3);
            }
            const std::uint16_t start = Word(pdu, 2);
            const std::uint16_t count = Word(pdu, 4);
            const std::uint8_t byteCount = pdu[6];
            if (count < 1 || count > 123 || byteCount != 2 * count ||
                pdu.size() != 7u + byteCount) {
                return ExceptionPdu(pdu, 3);
            }
            for (unsigned i = 0; i < count; ++i) {
                // All registers are checked before any is written, so a refused write leaves the
                // image unchanged.
                if (!registers_.count(static_cast<std::uint16_t>(start + i))) {
                    return ExceptionPdu(pdu, 2);
                }
            }
            for (unsigned i = 0; i < count; ++i) {
                registers_[static_cast<std::uint16_t>(start + i)] = Word(pdu, 7 + 2 * i);
            }
            // The answer repeats address, function, start and count, without the data.
            return Bytes(pdu.begin(), pdu.begin() + 6);
        }
        case 17: {
            Bytes answer{pdu[0], 17, static_cast<std::uint8_t>(reportSlaveId_.size())};
            answer.insert(answer.end(), reportSlaveId_.begin(), reportSlaveId_.end());
            return answer;
        }
        default:
            return ExceptionPdu(pdu, 1);
    }
}

}  // namespace sim
