/*
 * Gives each test a folder of its own to write reports into and puts the decimal separator and
 * DeviceGeneration back afterwards, so tests may change both freely. A test writes into Folder(),
 * then compares Output() with Golden() for the same report.
 */
#pragma once
// Shared by the text-report tests: a scratch folder, byte-exact file reads and the golden files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "device/AClock.h"
#include "link/ANet.h"
#include "platform/NumberText.h"
#include "sim/TempFolder.h"

// A position of the given kind and date (two-digit year).
inline AClock At(int kind, int year, int month, int day, int hour, int minute) {
    // The kind goes in first, through the constructor; Set then fills in the date and time.
    AClock clock(kind);
    clock.Set(year, month, day, hour, minute);
    return clock;
}

class TextReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedSeparator_ = platform::DecimalSeparator();
        savedGeneration_ = DeviceGeneration;
    }
    void TearDown() override {
        platform::SetDecimalSeparator(savedSeparator_);
        DeviceGeneration = savedGeneration_;
    }

    std::string Folder() const { return folder_.Path().string(); }

    static std::string ReadBytes(const std::filesystem::path& path) {
        // Binary mode keeps line ends as written. An unreadable file fails the test and yields an
        // empty string.
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.good()) << path;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Output(const std::string& name) const { return ReadBytes(folder_ / name); }
    static std::string Golden(const std::string& name) {
        return ReadBytes(std::filesystem::path(TELKORA_TEST_DIR) / "reports" / "golden" / name);
    }

    sim::TempFolder folder_{"tlk-text"};

private:
    char savedSeparator_ = ',';
    std::uint8_t savedGeneration_ = 0;
};
