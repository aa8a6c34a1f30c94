#pragma once
// What the fuzz targets share: a cursor over the fuzz input, a link whose device answers come
// from that input, the quiet hooks of a program without a user, a scratch program folder, and
// the check that turns a broken promise into a finding.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/Hooks.h"
#include "platform/ProgramFolder.h"

namespace fuzz {

// A broken promise of the code under test: reported and ended, so libFuzzer keeps the input.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// The fuzz input taken from the front; an exhausted input gives zeros and empty runs.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        count = std::min(count, Left());
        std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + count);
        at_ += count;
        return bytes;
    }
    // A run of at most 255 bytes, its length first.
    std::vector<std::uint8_t> Run() { return Bytes(Byte()); }
    std::string Text(std::size_t count) {
        const auto bytes = Bytes(count);
        return std::string(bytes.begin(), bytes.end());
    }
    std::string Rest() { return Text(Left()); }
    std::size_t Left() const { return size_ - at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A device on an RTU line whose every answer is the next run of the input with a correct CRC
// after it, so that the answers reach the decoding behind the framing. An exhausted input is a
// silent device.
class ServedNet : public ANet {
public:
    ServedNet(ACOMSet* settings, Input& input)
        : ANet(settings, nullptr, NoSerialPort{}), input_(input) {}

    bool Send(const char* data, int count, unsigned* sent) override {
        (void)data;
        *sent = static_cast<unsigned>(count);
        const auto run = input_.Run();
        answer_.assign(run.begin(), run.end());
        if (!answer_.empty()) {
            const std::uint16_t crc = Crc16(answer_.data(), int(answer_.size()));
            answer_.push_back(char(crc & 0xFF));
            answer_.push_back(char(crc >> 8));
        }
        at_ = 0;
        ++Requests;
        return true;
    }

    bool Receive(char* buffer, int count, unsigned* received) override {
        const std::size_t n = std::min(std::size_t(std::max(0, count)), answer_.size() - at_);
        std::copy_n(answer_.begin() + std::ptrdiff_t(at_), n, buffer);
        at_ += n;
        *received = static_cast<unsigned>(n);
        return true;
    }

    int Requests = 0;

private:
    Input& input_;
    std::vector<char> answer_;
    std::size_t at_ = 0;
};

// Nobody waits, hears a beep or clicks a message box; every box is answered with OK.
inline void QuietHooks() {
    platform::SetSleepHook([](unsigned) {});
    platform::SetBeepHook([] {});
    platform::SetProcessMessagesHook([] {});
    platform::SetMessageBoxHook(
        [](const std::string&, const std::string&, unsigned) { return int(platform::IdOk); });
    platform::SetPostMessageHook(
        [](platform::MessageTarget*, unsigned, std::intptr_t, std::intptr_t) {});
}

// A program folder of the fuzz process's own, made once, made current and removed when the
// process ends; the program's relative names (settings, catalogues, reports) resolve into it.
inline const std::string& ScratchFolder() {
    // Kept for the whole process, so that the removal at its end still finds the name.
    static const std::string* folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "telkora-fuzz-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        platform::SetProgramPathOverride(pattern + "/tlk");
        Require(platform::MakeProgramFolderCurrent(), "the scratch folder can be made current");
        std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
        return new std::string(pattern);
    }();
    return *folder;
}

inline std::string WriteScratchFile(const std::string& name, const std::string& bytes) {
    const std::string path = ScratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// The settings of a device on an RTU line at address 1, loaded from the scratch folder, asked once
// per request and never written back; the hooks are quiet from here on.
inline std::unique_ptr<ADeviceSet> ScratchSettings() {
    QuietHooks();
    WriteScratchFile("net.cfg", "COM2\r\nRS232\r\n9600\r\n\r\n1\r\n");
    auto settings = std::make_unique<ADeviceSet>(ScratchFolder() + "/net.cfg");
    settings->FileName.clear();
    settings->Retries = 1;
    return settings;
}

}  // namespace fuzz
