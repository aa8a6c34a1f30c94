#pragma once
// A serial port over POSIX termios that keeps the Win32 behaviour the links were written for:
// 8N1 at any baud rate, DTR and RTS low after set-up, RTS raised and dropped by the program,
// purge of both directions, and reads bounded by an interval time-out between bytes and a total
// time-out of multiplier x count + constant.

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

enum class ModemLine { Rts, Dtr };

// Raises or drops a modem-control line of an open descriptor. The real one uses TIOCMBIS /
// TIOCMBIC; pseudo-terminals refuse those, so tests install their own.
using ModemControlHook = std::function<bool(int fd, ModemLine line, bool raise)>;
ModemControlHook SetModemControlHook(ModemControlHook hook);

class SerialPort {
public:
    // Never opened, open, or invalid (a failed open or set-up, or closed). Only an open port
    // ever reaches a descriptor: no call touches a descriptor that is not ours.
    enum class State { NeverOpened, Open, Invalid };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // "/dev/..." (any name starting with "/") is used as it stands; "COMn" and "\\.\COMn" map
    // to "/dev/ttyS(n-1)". Any other name is tried as it stands.
    static std::string MapPortName(const std::string& name);

    // Opens for reading and writing, exclusive. On failure the state becomes Invalid.
    bool Open(const std::string& name);
    // Why the last Open failed, for the exchange log: the name as given, the device it stands
    // for when that differs ("COM2 (/dev/ttyS1)") and the reason; empty after a good open.
    const std::string& OpenFailure() const { return openFailure_; }
    // 8 data bits, no parity, one stop bit, raw, no flow control, DTR and RTS low. Any baud rate,
    // including those plain termios lacks (14400, 28800). rtsToggle asks the driver to drive
    // RTS by itself; Linux drivers have no such mode, so it is accepted and has no effect.
    bool SetState(unsigned baudRate, bool rtsToggle);
    // Read time-outs in milliseconds (0 = not used), as Win32 COMMTIMEOUTS reads them.
    bool SetTimeouts(unsigned intervalMs, unsigned totalMultiplierMs, unsigned totalConstantMs);
    // Drops pending input and output.
    bool Purge();
    bool ClearBreak();
    bool SetRts(bool raise);
    bool SetDtr(bool raise);
    // Writes everything; false when the port is not open or the write failed.
    bool Write(const void* data, std::size_t count, std::size_t* written);
    // Reads up to count bytes under the time-outs; true with *received = 0 after a time-out.
    bool Read(void* buffer, std::size_t count, std::size_t* received);
    // Closes an open port; the state becomes Invalid. Harmless in any state.
    void Close();
    void MarkInvalid();

    State GetState() const { return state_; }
    // The read time-outs in force, in milliseconds, as SetTimeouts last set them.
    unsigned ReadIntervalMs() const { return intervalMs_; }
    unsigned ReadTotalMultiplierMs() const { return multiplierMs_; }
    unsigned ReadTotalConstantMs() const { return constantMs_; }
    bool IsOpen() const { return state_ == State::Open; }
    int Fd() const { return state_ == State::Open ? fd_ : -1; }

private:
    bool Refuse(const std::string& name, const std::string& path, const std::string& reason);

    State state_ = State::NeverOpened;
    int fd_ = -1;
    std::string openFailure_;
    unsigned intervalMs_ = 0;
    unsigned multiplierMs_ = 0;
    unsigned constantMs_ = 0;
};

}  // namespace platform
