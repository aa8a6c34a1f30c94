#pragma once
// The link to one device and the base of every link kind. ANet itself is the serial link; the
// framing (RTU with CRC-16, ASCII with LRC, raw single bytes) and the exchange log are shared by
// every kind, so the device objects cannot tell one kind from another.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "link/ACOMSet.h"
#include "link/ALogSink.h"
#include "platform/SerialPort.h"

class ANet;

// The one active link, null when there is none.
extern ANet* ActiveNet;
// The connected device's generation (0 to 3); request formats and record sizes depend on it.
extern std::uint8_t DeviceGeneration;
// Set by every holding-register read to whether its range touches registers 0x8004 to 0x8006.
extern bool MaskedRangeFlag;

class ANet {
public:
    ANet(ACOMSet* settings, ALogSink* log);
    virtual ~ANet();
    ANet(const ANet&) = delete;
    ANet& operator=(const ANet&) = delete;

    // Raw bytes to and from the device; each link kind has its own.
    virtual bool Send(const char* data, int count, unsigned* sent);
    virtual bool Receive(char* buffer, int count, unsigned* received);

    bool SendFrame(const char* pdu, int length);
    // The link refused the last frame it was given (the port or connection is gone).
    bool LastSendRefused() const { return lastSendRefused_; }
    // capacity: the size of the caller's answer buffer; nothing is written past it. An RTU
    // answer is taken only when every byte that its function and byte count call for has
    // arrived. answerBytes (when given) receives, for a taken answer, how many of its bytes
    // came from the slave address to the last data byte (the checksum not counted). False, with
    // nothing more touched, also when the link was released while it waited.
    bool ReceiveFrame(char* answer, int* length, int expected, int capacity,
                      int* answerBytes = nullptr);

    void Log(const std::string& text);
    void LogBytes(const std::string& prefix, const char* data, int count);
    void SendStrikePattern();

    static std::uint16_t Crc16(const char* data, int length);
    static std::uint8_t Lrc(const char* data, int length);
    static void EncodeAscii(char* frame, int* length);
    static void DecodeAscii(char* frame, int* length);
    static void ByteToHex(std::uint8_t value, char* high, char* low);
    static std::uint8_t HexToByte(char high, char low);

    bool OpenComPort();

    // The transaction around a request's attempts. Nothing in the protocol pairs an answer with
    // its request, and on a slow line the answer to any attempt may still arrive after the
    // transaction has given up on it or taken an earlier one: after a transaction that needed
    // more than one attempt, or failed, nothing more is sent until the answers still owed to
    // its attempts have come, or the line has been quiet for as long as the transaction took
    // (from its first send to its answer or its end). A transaction whose first attempt is
    // answered costs no extra time.
    void BeginExchange();
    void EndExchange(bool answered);
    // One AT command and its numeric result code; 254 when nothing could be written or no reply
    // came. Each try waits trySilenceMs of silence (0: the port's whole silence for one byte).
    // Defined with the modem link.
    std::uint8_t SendATCommand(const std::string& command, int tries, unsigned trySilenceMs = 0);

    // A token that lives exactly as long as this link; see ANetRef.
    std::weak_ptr<void> AliveToken() const { return alive_; }

    ACOMSet* Settings;
    bool ProgramRts = false;
    std::uint32_t RtsDelay = 0;
    ALogSink* LogMemo;
    platform::SerialPort Handle;

    // The most characters an ASCII frame may hold between its ":" and CR LF; one more and the
    // frame is refused, so a peer that never ends its frame cannot run the collection on.
    static constexpr int MaxAsciiCharacters = 513;

protected:
    // Waits at most waitMs for what arrives and stores up to count bytes of it: the count that
    // came, 0 for none, -1 when the link has no line on which a late answer could come (no port,
    // no connection, a recorded file). The serial and modem links read their port; the TCP links
    // their connection, processing the window's messages as in every TCP wait.
    virtual int ReadLateInput(char* buffer, int count, unsigned waitMs);

    // For link kinds that never open the serial port (the archive-file link opens its own file),
    // whatever the interface setting says.
    struct NoSerialPort {};
    ANet(ACOMSet* settings, ALogSink* log, NoSerialPort);

    bool ReceiveAsciiFrame(char* answer, int* length, int capacity, int* answerBytes);
    bool ReceiveRtuFrame(char* answer, int* length, int expected, int capacity, int* answerBytes);
    // One receive of an RTU answer's part; received is what came (0 after a failed receive).
    // False when the link was released meanwhile.
    bool ReceiveRtuPart(char* part, int count, int* received, const std::weak_ptr<void>& alive);
    // Logs an answer that stopped after `arrived` of its `whole` bytes; always false.
    bool RefuseIncompleteRtu(char* answer, int arrived, int whole);

private:
    bool lastSendRefused_ = false;
    using Clock = std::chrono::steady_clock;
    // Drops what arrives until the owed answers have come (each a burst of bytes after a pause)
    // and the line is quiet, or until it has been quiet for the whole quiet time.
    void SettleLine();

    // The transaction under way: its first send, the attempts sent and the answers (whole or
    // not) that arrived for them.
    bool inExchange_ = false;
    Clock::time_point firstSend_{};
    int attemptsSent_ = 0;
    int answersSeen_ = 0;
    // Some byte of an answer came in the receive under way.
    bool bytesCame_ = false;
    // What the next send waits for.
    bool settleDue_ = false;
    int owedAnswers_ = 0;
    unsigned settleQuietMs_ = 0;
    Clock::time_point quietSince_{};
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A non-owning reference to a link that reads as null once the link has been released, so that
// nobody can reach a released link through a dangling pointer.
class ANetRef {
public:
    ANetRef() = default;
    ANetRef(ANet* net) : net_(net), alive_(net ? net->AliveToken() : std::weak_ptr<void>()) {}
    ANet* get() const { return net_ && !alive_.expired() ? net_ : nullptr; }
    ANet* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    ANet* net_ = nullptr;
    std::weak_ptr<void> alive_;
};

// Sets the three read time-outs of the port to ms each (write time-outs are not used).
bool SetPortTimeouts(platform::SerialPort& port, unsigned ms);

// seconds x msPerSecond, counted wide and bounded to what an unsigned wait can hold.
unsigned MillisecondsOf(std::uint32_t seconds, std::uint32_t msPerSecond);

// Releases the active link (through its virtual destructor) and sets ActiveNet to null.
void ReleaseActiveNet();

// The Windows version code the RTS set-up asks for: 2 ("any other version") here, so with the
// RTS option off the program drives RTS itself.
std::uint8_t GetVersionOS();
