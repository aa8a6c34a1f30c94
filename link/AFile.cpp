#include "link/AFile.h"

#include <sys/stat.h>

#include <algorithm>

AFile::AFile(const std::string& path)
    : ANet(new ACOMSet(path), nullptr, NoSerialPort{}), ownSettings_(Settings) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    // A folder opens for reading here but is no archive file: it fails as a missing file does,
    // rather than passing for a file whose header is all zeros.
    struct stat info {};
    if (file_ && (::fstat(::fileno(file_.get()), &info) != 0 || S_ISDIR(info.st_mode))) {
        file_.reset();
    }
    if (!file_) {
        Handle.MarkInvalid();
        return;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    const std::size_t got = std::fread(Header.data(), 1, Header.size(), file_.get());
    if (got < Header.size()) {
        // A header cut short is no header: all of it reads as zeros, which the archive-file
        // window refuses.
        Header.fill(0);
    }
    std::fseek(file_.get(), Header[0], SEEK_SET);
}

AFile::~AFile() {
    file_.reset();
    ownSettings_.reset();
    Settings = nullptr;
}

bool AFile::Send(const char* request, int count, unsigned* sent) {
    if (sent) {
        *sent = static_cast<unsigned>(std::max(0, count));
    }
    if (!file_ || count < 2) {
        return true;
    }
    const std::uint8_t function = static_cast<std::uint8_t>(request[1]);
    if (function >= 0x41 && function <= 0x44) {
        PrepareRecord(request);
    } else if (function == 3 && count >= 6) {
        PrepareRegisters(request);
    }
    return true;
}

void AFile::PrepareRecord(const char* request) {
    Answer[0] = request[0];
    Answer[1] = request[1];
    Answer[2] = static_cast<char>(RecordDataBytes);
    const std::size_t got = std::fread(&Answer[3], 1, RecordBytes, file_.get());
    // The 81st byte is not used (the CRC takes its place), so a last record without it is
    // still whole; with less the recording has ended, and the device is silent from here on.
    if (got < static_cast<std::size_t>(RecordDataBytes)) {
        answerLength_ = 0;
        AnswerCursor = 0;
        return;
    }
    Seal(RecordDataBytes);
}

void AFile::PrepareRegisters(const char* request) {
    const int start =
        static_cast<std::uint8_t>(request[2]) * 256 + static_cast<std::uint8_t>(request[3]);
    if (start < FirstFileRegister || start > LastFileRegister) {
        // Not a recorded read: the previous answer and its cursor stay as they are.
        return;
    }
    // The byte count is one byte, so twice the quantity is taken modulo 256.
    const int n = static_cast<std::uint8_t>(2 * static_cast<std::uint8_t>(request[5]));
    Answer[0] = request[0];
    Answer[1] = 3;
    Answer[2] = static_cast<char>(n);
    const std::size_t got = std::fread(&Answer[3], 1, static_cast<std::size_t>(n), file_.get());
    if (got < static_cast<std::size_t>(n)) {
        answerLength_ = 0;
        AnswerCursor = 0;
        return;
    }
    // The file holds each register low byte first; the wire wants the high byte first.
    for (int i = 3; i + 1 < 3 + n; i += 2) {
        std::swap(Answer[i], Answer[i + 1]);
    }
    Seal(n);
}

void AFile::Seal(int dataBytes) {
    const int head = 3 + dataBytes;
    const std::uint16_t crc = Crc16(Answer.data(), head);
    Answer[head] = static_cast<char>(crc & 0xFF);
    Answer[head + 1] = static_cast<char>(crc >> 8);
    answerLength_ = head + 2;
    AnswerCursor = 0;
}

bool AFile::Receive(char* buffer, int count, unsigned* received) {
    const int left = std::max(0, answerLength_ - AnswerCursor);
    const int n = std::min(std::max(0, count), left);
    std::copy(Answer.begin() + AnswerCursor, Answer.begin() + AnswerCursor + n, buffer);
    AnswerCursor = static_cast<std::uint16_t>(AnswerCursor + n);
    if (received) {
        *received = static_cast<unsigned>(n);
    }
    return true;
}
