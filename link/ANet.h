#pragma once
// The link to one device and the base of every link kind. ANet itself is the serial link; the
// framing (RTU with CRC-16, ASCII with LRC, raw single bytes) and the exchange log are shared by
// every kind, so the device objects cannot tell one kind from another.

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
    // capacity: the size of the caller's answer buffer; nothing is written past it.
    bool ReceiveFrame(char* answer, int* length, int expected, int capacity);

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
    // One AT command and its numeric result code; 254 when nothing could be written or no reply
    // came. Defined with the modem link.
    std::uint8_t SendATCommand(const std::string& command, int tries);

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
    // For link kinds that never open the serial port (the archive-file link opens its own file),
    // whatever the interface setting says.
    struct NoSerialPort {};
    ANet(ACOMSet* settings, ALogSink* log, NoSerialPort);

    bool ReceiveAsciiFrame(char* answer, int* length, int capacity);
    bool ReceiveRtuFrame(char* answer, int* length, int expected, int capacity);

  private:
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

// Releases the active link (through its virtual destructor) and sets ActiveNet to null.
void ReleaseActiveNet();

// The Windows version code the RTS set-up asks for: 2 ("any other version") here, so with the
// RTS option off the program drives RTS itself.
std::uint8_t GetVersionOS();
