// The file layer's replace-when-whole: what a saved file keeps of the old one (owner, group, mode,
// the link it is reached by), how it is saved where no replacement can keep them, and what a
// failure leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "platform/AtomicFile.h"
#include "sim/FullDisk.h"
#include "sim/OtherUser.h"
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

namespace {

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

Owner OwnerOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

std::string Describe(const Owner& owner) {
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %04o", static_cast<unsigned>(owner.uid),
                  static_cast<unsigned>(owner.gid), static_cast<unsigned>(owner.mode));
    return text;
}

void MakeFile(const fs::path& path, const std::string& bytes, const Owner& owner) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chown(path.c_str(), owner.uid, owner.gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), owner.mode), 0) << path;
}

// A group no one else on the machine uses, for a folder that a group of users shares.
constexpr gid_t kSharedGroup = 4242;

// The user that RunAsOrdinaryUser runs as.
uid_t OrdinaryUid() {
    return sim::CanActAsOtherUser() ? sim::kOtherUid : ::geteuid();
}
gid_t OrdinaryGid() {
    return sim::CanActAsOtherUser() ? sim::kOtherGid : ::getegid();
}

// An empty text when the file holds what is expected, else what it holds.
std::string Expect(const fs::path& path, const std::string& bytes) {
    const std::string held = ReadFile(path);
    return held == bytes ? std::string() : path.string() + " holds \"" + held + "\"; ";
}

}  // namespace

// A replacement ends with the owner, group and mode of the file it replaces, so that a save by
// root (run for the serial port) leaves the user's file the user's.
TEST(AtomicFileTest, ReplacementKeepsOwnerGroupAndMode) {
    if (!sim::CanActAsOtherUser())
        GTEST_SKIP() << "needs root to hand files to another user";
    const Owner cases[] = {
        {sim::kOtherUid, sim::kOtherGid, 0640},
        {sim::kOtherUid, kSharedGroup, 0664},
        {0, sim::kOtherGid, 0600},
        {sim::kOtherUid, sim::kOtherGid, 02755},
    };
    for (const Owner& owner : cases) {
        sim::TempFolder folder("tlk-atomic");
        const fs::path path = folder / "net.cfg";
        MakeFile(path, "old", owner);
        ASSERT_TRUE(platform::WriteFileAtomically(path.string(), "replaced")) << Describe(owner);
        EXPECT_EQ(ReadFile(path), "replaced");
        EXPECT_EQ(Describe(OwnerOf(path)), Describe(owner));
        EXPECT_EQ(EntriesIn(folder.Path()), 1u) << Describe(owner);
    }
}

// Users of one group share a folder and the files in it: whoever saves, the file stays with the
// owner and group it had, so the next member may save it too.
TEST(AtomicFileTest, SaveInASharedFolderLeavesTheFileToItsOwnerAndGroup) {
    if (!sim::CanActAsOtherUser())
        GTEST_SKIP() << "needs root to set up a second user and a shared group";
    const Owner cases[] = {
        {0, kSharedGroup, 0664},               // owner cannot be given back: written in place
        {sim::kOtherUid, kSharedGroup, 0664},  // the saver's own file in the shared group
    };
    for (const Owner& owner : cases) {
        sim::TempFolder folder("tlk-atomic");
        ASSERT_EQ(::chown(folder.Path().c_str(), 0, kSharedGroup), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0775), 0);
        const fs::path path = folder / "net.cfg";
        MakeFile(path, "the old settings", owner);
        const auto result = sim::RunAsOrdinaryUser(
            [&] {
                if (!platform::WriteFileAtomically(path.string(), "new"))
                    return std::string("save failed: ") + std::strerror(errno);
                return Expect(path, "new");
            },
            {kSharedGroup});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "") << Describe(owner);
        EXPECT_EQ(Describe(OwnerOf(path)), Describe(owner));
        EXPECT_EQ(EntriesIn(folder.Path()), 1u) << Describe(owner);
    }
}

// A folder that takes no new file still lets its writable files be saved: in place, to the new
// length, whether they grow or shrink.
TEST(AtomicFileTest, FileInAReadOnlyFolderIsWrittenInPlace) {
    const struct {
        const char* old;
        const char* now;
    } cases[] = {
        {"short", "a good deal longer than before"},
        {"a good deal longer than what follows", "short"},
        {"same", "SAME"},
        {"something", ""},
        {"", "something"},
    };
    for (const auto& c : cases) {
        sim::TempFolder folder("tlk-atomic");
        const fs::path path = folder / "lmrminus_Flows.txt";
        MakeFile(path, c.old, {OrdinaryUid(), OrdinaryGid(), 0640});
        ASSERT_EQ(::chown(folder.Path().c_str(), OrdinaryUid(), OrdinaryGid()), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
        const auto result = sim::RunAsOrdinaryUser([&] {
            if (!platform::WriteFileAtomically(path.string(), c.now))
                return std::string("save failed: ") + std::strerror(errno);
            return Expect(path, c.now);
        });
        ::chmod(folder.Path().c_str(), 0755);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "") << c.old << " -> " << c.now;
        EXPECT_EQ(Describe(OwnerOf(path)), Describe({OrdinaryUid(), OrdinaryGid(), 0640}));
        EXPECT_EQ(EntriesIn(folder.Path()), 1u);
    }
}

namespace {

// A disk that fails one write call, the n-th from now (counting from 1), with the given error,
// and lets every other through.
class FailingWrite {
public:
    FailingWrite(int n, int error) : left_(n), error_(error) {
        previous_ = platform::SetFileWriteHook([this](int fd, const char* data, std::size_t size) {
            if (--left_ == 0) {
                errno = error_;
                return ssize_t{-1};
            }
            return ::write(fd, data, size);
        });
    }
    ~FailingWrite() { platform::SetFileWriteHook(previous_); }

private:
    int left_;
    int error_;
    platform::FileWriteHook previous_;
};

}  // namespace

// A write in place that fails at any step puts the old bytes back: the file is whole, as it was,
// and the save reports the failure.
TEST(AtomicFileTest, FailedWriteInPlaceLeavesTheOldFileWhole) {
    const std::string old = "the settings as they were";
    const std::string longer = old + " and a good deal more after them";
    const std::string shorter = "brief";
    using Fault = std::function<std::shared_ptr<void>()>;
    const struct {
        const char* name;
        std::string now;
        Fault fault;
        int error;
    } cases[] = {
        {"no room to grow", longer, [] { return std::make_shared<sim::FullDisk>(0); }, ENOSPC},
        {"room for part of the growth", longer,
         [&] { return std::make_shared<sim::FullDisk>(longer.size() - old.size() - 1); }, ENOSPC},
        {"growth fails", longer, [] { return std::make_shared<FailingWrite>(1, EIO); }, EIO},
        {"overwrite after growth fails", longer,
         [] { return std::make_shared<FailingWrite>(2, EIO); }, EIO},
        {"overwrite of a shorter text fails", shorter,
         [] { return std::make_shared<FailingWrite>(1, EIO); }, EIO},
    };
    for (const auto& c : cases) {
        sim::TempFolder folder("tlk-atomic");
        const fs::path path = folder / "net.cfg";
        MakeFile(path, old, {OrdinaryUid(), OrdinaryGid(), 0644});
        ASSERT_EQ(::chown(folder.Path().c_str(), OrdinaryUid(), OrdinaryGid()), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
        const auto result = sim::RunAsOrdinaryUser([&] {
            platform::AtomicFile file(path.string());
            file.Write(c.now);
            const auto disk = c.fault();
            if (file.Commit())
                return std::string("the save did not fail; ");
            return (file.Error() == c.error ? std::string() : "wrong error; ") + Expect(path, old);
        });
        ::chmod(folder.Path().c_str(), 0755);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "") << c.name;
        EXPECT_EQ(EntriesIn(folder.Path()), 1u) << c.name;
    }
}

// A file reached through a symbolic link stays reached through it: the link stays, and the file it
// leads to holds the new text, wherever that lies.
TEST(AtomicFileTest, LinkStaysALinkAndItsTargetGetsTheNewText) {
    const struct {
        const char* name;
        bool targetExists;
        std::function<void(const fs::path& link, const fs::path& target)> make;
    } cases[] = {
        {"relative link", true,
         [](const fs::path& link, const fs::path&) {
             fs::create_symlink("../shared/net.cfg", link);
         }},
        {"absolute link", true,
         [](const fs::path& link, const fs::path& target) { fs::create_symlink(target, link); }},
        {"link to a link", true,
         [](const fs::path& link, const fs::path& target) {
             fs::create_symlink(target, link.parent_path() / "hop");
             fs::create_symlink("hop", link);
         }},
        {"link to a file not there yet", false,
         [](const fs::path& link, const fs::path& target) { fs::create_symlink(target, link); }},
    };
    for (const auto& c : cases) {
        sim::TempFolder root("tlk-atomic");
        fs::create_directory(root / "program");
        fs::create_directory(root / "shared");
        const fs::path link = root / "program" / "net.cfg";
        const fs::path target = root / "shared" / "net.cfg";
        if (c.targetExists)
            std::ofstream(target) << "old";
        c.make(link, target);
        const std::size_t programEntries = EntriesIn(root / "program");
        ASSERT_TRUE(platform::WriteFileAtomically(link.string(), "new")) << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        EXPECT_EQ(ReadFile(target), "new") << c.name;
        EXPECT_EQ(EntriesIn(root / "program"), programEntries) << c.name;
        EXPECT_EQ(EntriesIn(root / "shared"), 1u) << c.name;
    }
}

// A file with a second name (a hard link) is written in place, so both names keep showing the
// same file and the new text.
TEST(AtomicFileTest, FileWithASecondNameKeepsIt) {
    sim::TempFolder folder("tlk-atomic");
    std::ofstream(folder / "net.cfg") << "old";
    fs::create_hard_link(folder / "net.cfg", folder / "net.cfg.other");
    ASSERT_TRUE(platform::WriteFileAtomically(folder.File("net.cfg"), "new"));
    EXPECT_EQ(ReadFile(folder / "net.cfg.other"), "new");
    EXPECT_EQ(fs::hard_link_count(folder / "net.cfg"), 2u);
    EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}
