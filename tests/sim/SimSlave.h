#pragma once
// A simulated Modbus slave for tests. It sits on the device's end of a byte stream (a
// pseudo-terminal master or a connected socket), takes requests in RTU or ASCII framing, answers
// them from a holding-register map or from handlers that a test or a richer simulated device
// registers, and can be told how to misbehave, request by request.
//
// The checksums here are written apart from the program's framing code on purpose: a fault in
// the program's CRC or LRC must show up as a disagreement with this slave.
//
// A class built on SimSlave (a heat meter, a flowmeter, a modem) registers its handlers in its
// constructor and must call Stop() first thing in its destructor, so that the slave's thread
// never runs a handler of a half-destroyed object.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sim {

enum class Framing { Rtu, Ascii };

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS as it goes on the line: low byte first.
std::uint16_t ModbusCrc(const std::uint8_t* data, std::size_t count);
std::uint8_t ModbusLrc(const std::uint8_t* data, std::size_t count);
// pdu = address, function, data. RTU appends the CRC, low byte first; ASCII gives ":", the
// upper-case hexadecimal of pdu and LRC, CR LF.
Bytes RtuFrame(const Bytes& pdu);
Bytes AsciiFrame(const Bytes& pdu);
Bytes Frame(Framing framing, const Bytes& pdu);

// One request as the slave saw it.
struct SimRequest {
    Framing framing = Framing::Rtu;
    Bytes pdu;               // address, function, data; no checksum, no ASCII dress
    Bytes raw;               // the bytes as they came
    bool checksumOk = true;  // false: ignored, not answered
};

// How the slave treats the next request it answers. The fields combine: an exception answer
// can come late, split and after garbage.
struct SimReply {
    bool silent = false;                    // no answer at all
    bool badChecksum = false;               // the CRC (RTU) or LRC (ASCII) is off by one
    std::optional<std::uint8_t> exception;  // answer with this exception code instead
    std::optional<std::size_t> truncateTo;  // only the first n bytes of the frame
    std::optional<Bytes> raw;               // these bytes instead of any answer
    Bytes garbageBefore;                    // sent before the frame
    unsigned delayMs = 0;                   // wait before answering
    std::vector<std::size_t> chunks;        // send in pieces of these sizes (the rest last) ...
    unsigned chunkDelayMs = 0;              // ... with this wait between them
    // Answer this long after the request came, while later requests are taken and answered
    // meanwhile (a slow device whose answer outlives the program's time-out).
    unsigned lateMs = 0;

    static SimReply Normal() { return {}; }
    static SimReply Silence() {
        SimReply r;
        r.silent = true;
        return r;
    }
    static SimReply BadChecksum() {
        SimReply r;
        r.badChecksum = true;
        return r;
    }
    static SimReply Exception(std::uint8_t code) {
        SimReply r;
        r.exception = code;
        return r;
    }
    static SimReply Truncated(std::size_t bytes) {
        SimReply r;
        r.truncateTo = bytes;
        return r;
    }
    static SimReply Raw(Bytes bytes) {
        SimReply r;
        r.raw = std::move(bytes);
        return r;
    }
    static SimReply Garbage(Bytes bytes) {
        SimReply r;
        r.garbageBefore = std::move(bytes);
        return r;
    }
    static SimReply Delayed(unsigned ms) {
        SimReply r;
        r.delayMs = ms;
        return r;
    }
    static SimReply Late(unsigned ms) {
        SimReply r;
        r.lateMs = ms;
        return r;
    }
    static SimReply Chunked(std::vector<std::size_t> sizes, unsigned delayMs) {
        SimReply r;
        r.chunks = std::move(sizes);
        r.chunkDelayMs = delayMs;
        return r;
    }
};

class SimSlave {
public:
    // Answers a request of one function code: gets the request pdu (address, function, data)
    // and gives the answer pdu (address, function, data; the slave adds the checksum), or
    // nothing for no answer.
    using Handler = std::function<std::optional<Bytes>(const Bytes& pdu)>;
    // The length of a whole RTU request (checksum included) of a function code from its first
    // bytes: the length, 0 when more bytes are needed to tell, or -1 when only a pause on the
    // line can end it.
    using LengthRule = std::function<int(const Bytes& head)>;
    // Sees the pending input before the Modbus framing does (AT commands of a modem, the raw
    // blocks of a firmware transfer): returns how many bytes it took (0: not its business) and
    // fills reply with what to send back.
    using StreamHandler = std::function<std::size_t(const Bytes& pending, Bytes& reply)>;

    // fd is not owned; the same descriptor is read and written (a pty master, a socket).
    explicit SimSlave(int fd, std::uint8_t address = 1) : SimSlave(fd, fd, address) {}
    SimSlave(int readFd, int writeFd, std::uint8_t address = 1);
    virtual ~SimSlave();
    SimSlave(const SimSlave&) = delete;
    SimSlave& operator=(const SimSlave&) = delete;

    // Ends the thread; harmless when called again.
    void Stop();

    void SetAddress(std::uint8_t address);
    // Without a forced framing, a request that starts with ':' is ASCII and anything else RTU.
    void SetFraming(std::optional<Framing> framing);
    // The pause that ends an RTU request of a function without a length rule.
    void SetGapMs(int ms);

    void SetRegister(std::uint16_t address, std::uint16_t value);
    void SetRegisters(std::uint16_t start, const std::vector<std::uint16_t>& values);
    std::optional<std::uint16_t> Register(std::uint16_t address) const;
    void ClearRegisters();
    // The body of the Report Slave ID answer (after its byte count).
    void SetReportSlaveId(Bytes body);

    // A handler replaces the built-in answer of its function code; an empty one restores it.
    void SetHandler(std::uint8_t function, Handler handler);
    void SetLengthRule(std::uint8_t function, LengthRule rule);
    void SetStreamHandler(StreamHandler handler);

    // A slow line: every answer that no script treats otherwise leaves delayMs (and up to
    // jitterMs more, drawn per answer) after its request came, on its own timer, while later
    // requests, retries included, are taken and answered meanwhile. 0 ends it.
    void SetLineDelay(unsigned delayMs, unsigned jitterMs = 0);

    // Queues the treatment of the next answered request; without one a request is answered
    // normally.
    void Script(SimReply reply);
    std::size_t ScriptsLeft() const;

    // Sends bytes on the slave's own account (a late answer, a modem's unsolicited text).
    void SendRaw(const Bytes& bytes);

    std::vector<SimRequest> Requests() const;
    std::size_t RequestCount() const;
    void ClearRequests();
    // True when at least count requests have come within timeoutMs.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;

protected:
    // The answer of the built-in functions (3, 16, 17), for a handler that changes a request
    // before the slave takes it.
    std::optional<Bytes> BuiltInAnswer(const Bytes& pdu);

private:
    void Run();
    // Takes whole requests from the front of pending; gapExpired: the line has been quiet.
    void Process(bool gapExpired);
    void HandleFrame(Framing framing, Bytes raw, Bytes pdu, bool checksumOk);
    void Write(const Bytes& bytes);
    // Waits up to ms unless Stop() comes first; false when stopped.
    bool Wait(unsigned ms);
    // Late answers: sends those that are due; the wait until the next one (-1: none).
    void SendDueAnswers();
    int MsUntilNextLateAnswer() const;

    const int readFd_;
    const int writeFd_;
    int stopFd_ = -1;

    mutable std::recursive_mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::uint8_t address_;
    std::optional<Framing> framing_;
    int gapMs_ = 20;
    std::map<std::uint16_t, std::uint16_t> registers_;
    Bytes reportSlaveId_;
    std::map<std::uint8_t, Handler> handlers_;
    std::map<std::uint8_t, LengthRule> lengthRules_;
    StreamHandler streamHandler_;
    std::deque<SimReply> scripts_;
    unsigned lineDelayMs_ = 0;
    unsigned lineJitterMs_ = 0;
    std::uint32_t jitterSeed_ = 12345;
    std::vector<SimRequest> requests_;

    Bytes pending_;  // the thread's own
    struct LateAnswer {
        std::chrono::steady_clock::time_point due;
        Bytes bytes;
    };
    std::vector<LateAnswer> lateAnswers_;  // the thread's own, in the order they fall due
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace sim
