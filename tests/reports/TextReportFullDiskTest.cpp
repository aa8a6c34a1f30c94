// Text reports on a disk that fills up while they are written: every report is either the old one
// untouched or the new one whole, each one that could not be written is named, and nothing is
// left behind. Once on a real tmpfs of a few KiB (where it can be mounted), once with the disk
// full injected at the file layer (always), and once so in a folder that takes no new file.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "TextReportFixture.h"
#include "platform/AtomicFile.h"
#include "reports/ATextReportFile.h"
#include "reports/NotepadManDPV.h"
#include "reports/NotepadManLMR.h"
#include "sim/FullDisk.h"
#include "sim/OtherUser.h"
#include "sim/SmallDisk.h"

namespace {

namespace fs = std::filesystem;

using SaveReports = std::function<void(std::size_t recordCount, const std::string& folder)>;

struct Family {
    const char* name;
    SaveReports save;
    std::vector<std::string> files;
};

// Hourly records back from one hour, each made from its index.
template <typename Egg, typename MakeData>
std::vector<Egg> HourlyRecords(std::size_t count, MakeData dataAt) {
    std::vector<Egg> records;
    AClock position = At(1, 15, 3, 26, 14, 0);
    for (std::size_t i = 0; i < count; ++i) {
        records.emplace_back(dataAt(i), position);
        position.Prev();
    }
    return records;
}

std::vector<AEggLMR> HeatMeterRecords(std::size_t count) {
    return HourlyRecords<AEggLMR>(count, [](std::size_t i) {
        AEggDataLMR d;
        d.G1 = static_cast<float>(i) * 1.25f;
        d.T1 = static_cast<std::uint16_t>(i * 300);
        d.P2 = static_cast<std::uint16_t>(i * 7);
        d.Gm3 = 3.5f;
        d.E1 = static_cast<float>(i);
        d.NSTime = static_cast<std::uint16_t>(i);
        return d;
    });
}

std::vector<AEggDPV> FlowmeterRecords(std::size_t count) {
    return HourlyRecords<AEggDPV>(count, [](std::size_t i) {
        AShortDataDPV d;
        d.G1 = static_cast<float>(i) * 0.5f;
        d.G2 = 2;
        d.Y1 = d.Y2 = 269;
        return d;
    });
}

const Family kFamilies[] = {
    {"heat meter",
     [](std::size_t count, const std::string& folder) {
         SaveLmrTextReport(HeatMeterRecords(count), "lmrminus", folder);
     },
     {"lmrminus_Flows.txt", "lmrminus_TempPress.txt", "lmrminus_Mass.txt", "lmrminus_Energy.txt"}},
    {"flowmeter",
     [](std::size_t count, const std::string& folder) {
         SaveDpvTextReport(FlowmeterRecords(count), "lmrhour", 1, folder);
     },
     {"lmrhour_Flows.txt"}},
};

constexpr std::size_t kOldRecords = 2;
constexpr std::size_t kNewRecords = 200;
constexpr std::size_t kFreeBytes = 8 * 1024;
constexpr std::size_t kPage = 4096;

std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        contents[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return contents;
}

// The reports of a family as a save of that many records makes them on a roomy disk.
std::map<std::string, std::string> Reference(const Family& family, std::size_t count) {
    sim::TempFolder roomy("tlk-roomy");
    family.save(count, roomy.Path().string());
    return Contents(roomy.Path());
}

// Saves the old reports, then, with the disk filling up as `fill` arranges, the new ones; the
// text lists every check that failed (empty: all held).
std::string CheckFullDisk(const Family& family, const fs::path& folder,
                          const std::function<void()>& fill) {
    const auto oldReports = Reference(family, kOldRecords);
    const auto newReports = Reference(family, kNewRecords);
    std::ostringstream failures;
    family.save(kOldRecords, folder.string());
    fill();
    std::string message;
    try {
        family.save(kNewRecords, folder.string());
        failures << "the save went through on a full disk; ";
    } catch (const EFCreateError& e) {
        message = e.what();
    }
    const auto after = Contents(folder);
    if (after.size() != family.files.size())
        failures << after.size() << " files in the folder (a temporary one left?); ";
    for (const std::string& name : family.files) {
        const std::string path = (folder / name).string();
        const bool named = message.find("Cannot create file " + path) != std::string::npos;
        const auto found = after.find(name);
        const std::string content = found == after.end() ? "<missing>" : found->second;
        if (content == oldReports.at(name) && !named)
            failures << name << " kept its old text but is not named in \"" << message << "\"; ";
        else if (content == newReports.at(name) && named)
            failures << name << " was written whole but is named as failed; ";
        else if (content != oldReports.at(name) && content != newReports.at(name))
            failures << name << " is neither the old report nor the new one (" << content.size()
                     << " bytes); ";
    }
    return failures.str();
}

std::size_t PagesOf(const std::map<std::string, std::string>& files) {
    std::size_t bytes = 0;
    for (const auto& [name, content] : files)
        bytes += (content.size() + kPage - 1) / kPage * kPage;
    return bytes;
}

}  // namespace

TEST_F(TextReportTest, FullTmpfsKeepsTheOldReportsAndNamesTheFailedOnes) {
    DeviceGeneration = 1;
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        // The old reports and 8 KiB besides: far from enough for 200 records.
        const std::size_t size = PagesOf(Reference(family, kOldRecords)) + kFreeBytes;
        const auto result = sim::RunOnSmallDisk(
            folder_.Path(), size, [&] { return CheckFullDisk(family, folder_.Path(), [] {}); });
        if (!result)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        EXPECT_EQ(*result, "");
    }
}

TEST_F(TextReportTest, InjectedFullDiskKeepsTheOldReportsAndNamesTheFailedOnes) {
    DeviceGeneration = 1;
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        for (const char* name : {"lmrminus_Flows.txt", "lmrminus_TempPress.txt",
                                 "lmrminus_Mass.txt", "lmrminus_Energy.txt", "lmrhour_Flows.txt"})
            fs::remove(folder_ / name);
        std::optional<sim::FullDisk> disk;
        EXPECT_EQ(CheckFullDisk(family, folder_.Path(), [&] { disk.emplace(kFreeBytes); }), "");
    }
}

// In a folder that takes no new file the reports are written in place; a disk that fills at any
// point of that still leaves each report the old one or the new one, whole.
TEST_F(TextReportTest, FullDiskWhileWritingInPlaceKeepsTheOldReports) {
    DeviceGeneration = 1;
    const uid_t uid = sim::CanActAsOtherUser() ? sim::kOtherUid : ::geteuid();
    const gid_t gid = sim::CanActAsOtherUser() ? sim::kOtherGid : ::getegid();
    ASSERT_EQ(::chown(folder_.Path().c_str(), uid, gid), 0);
    for (const Family& family : kFamilies) {
        for (const std::size_t freeBytes : {std::size_t{0}, std::size_t{100}, kFreeBytes}) {
            SCOPED_TRACE(std::string(family.name) + ", free " + std::to_string(freeBytes));
            for (const auto& entry : fs::directory_iterator(folder_.Path()))
                fs::remove(entry.path());
            const auto result = sim::RunAsOrdinaryUser([&] {
                std::optional<sim::FullDisk> disk;
                return CheckFullDisk(family, folder_.Path(), [&] {
                    ::chmod(folder_.Path().c_str(), 0555);
                    disk.emplace(freeBytes);
                });
            });
            ::chmod(folder_.Path().c_str(), 0755);
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, "");
        }
    }
}
