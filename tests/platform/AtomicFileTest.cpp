// The file layer's replace-when-whole: what a replaced file keeps of the old one, and what a
// failure leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/AtomicFile.h"
#include "sim/FullDisk.h"
#include "sim/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

fs::perms ModeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

}  // namespace

// A new file gets the mode any new file of the user gets; a replaced one keeps its own.
TEST(AtomicFileTest, ModeIsTheUsersForANewFileAndKeptForAnOldOne) {
    sim::TempFolder folder("tlk-atomic");
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(platform::WriteFileAtomically(folder.File("new.txt"), "new"));
    EXPECT_EQ(ModeOf(folder / "new.txt"), static_cast<fs::perms>(0644));

    std::ofstream(folder / "old.txt") << "old";
    fs::permissions(folder / "old.txt", static_cast<fs::perms>(0640));
    ASSERT_TRUE(platform::WriteFileAtomically(folder.File("old.txt"), "replaced"));
    ::umask(mask);
    EXPECT_EQ(ReadFile(folder / "old.txt"), "replaced");
    EXPECT_EQ(ModeOf(folder / "old.txt"), static_cast<fs::perms>(0640));
    EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}

// Nothing of a file that was not committed, or failed half-way, reaches the old one or stays.
TEST(AtomicFileTest, FailureOrNoCommitLeavesTheOldFileAndNoTemporaryOne) {
    sim::TempFolder folder("tlk-atomic");
    const fs::path path = folder / "report.txt";
    std::ofstream(path) << "old";
    {
        platform::AtomicFile file(path.string());
        file.Write("never committed");
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);

    platform::AtomicFile file(path.string());
    {
        sim::FullDisk disk(10);
        file.Write(std::string(100 * 1024, 'x'));  // more than is held back: written at once
        EXPECT_TRUE(file.Failed());
        EXPECT_EQ(file.Error(), ENOSPC);
    }
    file.Write("more");
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}
