#pragma once
// A pseudo-terminal pair for tests: the program opens the slave side by its path as if it were a
// serial port, a simulated device sits on the master side.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Pty {
public:
    // Opens the pair and puts the line in raw mode (no echo, no line editing), so every byte
    // goes through unchanged. Throws std::runtime_error when no pseudo-terminal can be had.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The device's end.
    int MasterFd() const { return master_; }
    // The path the program opens ("/dev/pts/N").
    const std::string& SlavePath() const { return slavePath_; }

    // Bytes from the device's end, as a line would carry them (for stale input and the like).
    void WriteMaster(const std::vector<std::uint8_t>& bytes);
    // What the program wrote, collected until no byte has come for quietMs.
    std::vector<std::uint8_t> ReadMaster(int quietMs);
    // The device's end goes away, as an unplugged cable leaves the port: the program's end hangs
    // up and its writes fail from now on. Whoever serves the master stops first.
    void Unplug();

private:
    int master_ = -1;
    // Held open for the life of the pair, so that the line survives the program closing and
    // reopening its end, and the master never sees a hang-up.
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace sim
