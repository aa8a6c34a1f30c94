// Text reports saved over older ones stay their user's files: a save by root keeps the user's
// owner and mode, and a report kept elsewhere behind a link stays behind it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TextReportFixture.h"
#include "reports/NotepadManLMR.h"
#include "sim/OtherUser.h"

namespace {

namespace fs = std::filesystem;

const char* const kReports[] = {"lmrminus_Flows.txt", "lmrminus_TempPress.txt", "lmrminus_Mass.txt",
                                "lmrminus_Energy.txt"};

std::vector<AEggLMR> OneRecord(float flow) {
    AEggDataLMR data;
    data.G1 = flow;
    return {AEggLMR(data, At(1, 15, 3, 26, 14, 0))};
}

}  // namespace

// After an archive read as root, the user's next read still replaces every report.
TEST_F(TextReportTest, ReadByRootLeavesTheReportsToTheirUser) {
    if (!sim::CanActAsOtherUser())
        GTEST_SKIP() << "needs root to run as two users";
    DeviceGeneration = 1;
    ASSERT_EQ(::chown(folder_.Path().c_str(), sim::kOtherUid, sim::kOtherGid), 0);
    const auto userRead = [&](float flow) {
        return sim::RunAsOrdinaryUser([&] {
            SaveLmrTextReport(OneRecord(flow), "lmrminus", Folder());
            return std::string();
        });
    };
    ASSERT_EQ(userRead(1), std::optional<std::string>(""));
    SaveLmrTextReport(OneRecord(2), "lmrminus", Folder());
    EXPECT_EQ(userRead(3), std::optional<std::string>(""));
    for (const char* name : kReports) {
        struct stat st {};
        ASSERT_EQ(::stat((folder_ / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, sim::kOtherUid) << name;
        EXPECT_EQ(st.st_gid, sim::kOtherGid) << name;
    }
    EXPECT_NE(Output("lmrminus_Flows.txt").find("0003"), std::string::npos);
}

// Reports kept in another folder behind links get the new text; the links stay.
TEST_F(TextReportTest, ReportsBehindLinksStayBehindThem) {
    DeviceGeneration = 1;
    fs::create_directory(folder_ / "kept");
    for (const char* name : kReports) {
        std::ofstream(folder_ / "kept" / name) << "an older report";
        fs::create_symlink(fs::path("kept") / name, folder_ / name);
    }
    SaveLmrTextReport(OneRecord(4), "lmrminus", Folder());
    for (const char* name : kReports) {
        EXPECT_TRUE(fs::is_symlink(folder_ / name)) << name;
        EXPECT_NE(ReadBytes(folder_ / "kept" / name), "an older report") << name;
    }
    EXPECT_NE(Output("lmrminus_Flows.txt").find("0004"), std::string::npos);
}
