/*
 * Checks how the program finds its own path and folder, makes that folder current and matches file
 * names without regard to case. Each test works in a fresh temporary directory. The path override
 * and the current directory belong to the whole process, so the fixture restores both afterwards.
 */
#include "platform/ProgramFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class ProgramFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a string literal, because mkdtemp writes the generated name into it.
        char pattern[] = "/tmp/telkora-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        saved_ = fs::current_path();
    }
    void TearDown() override {
        platform::SetProgramPathOverride("");
        // A test may have made dir_ current. Without this step the process would stay in a removed
        // directory and the next current_path() would fail.
        fs::current_path(saved_);
        fs::remove_all(dir_);
    }
    void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }

    std::string dir_;
    fs::path saved_;
};

TEST_F(ProgramFolderTest, RealPathIsThisProgram) {
    const std::string path = platform::ProgramPath();
    EXPECT_EQ(fs::path(path).filename(), "platform_tests");
    EXPECT_EQ(platform::ProgramFolder(), fs::path(path).parent_path().string() + "/");
}

TEST_F(ProgramFolderTest, OverrideMovesTheFolderAndItsCurrentDirectory) {
    // No file called tlk exists: the override is plain text, and the folder is what precedes its
    // last slash, with the slash kept.
    platform::SetProgramPathOverride(dir_ + "/tlk");
    EXPECT_EQ(platform::ProgramPath(), dir_ + "/tlk");
    EXPECT_EQ(platform::ProgramFolder(), dir_ + "/");
    ASSERT_TRUE(platform::MakeProgramFolderCurrent());
    // current_path() reports the path with symbolic links resolved, so the expected one must be
    // resolved too.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir_));

    platform::SetProgramPathOverride(dir_ + "/gone/tlk");
    EXPECT_FALSE(platform::MakeProgramFolderCurrent());
    EXPECT_EQ(fs::current_path(), fs::canonical(dir_)) << "a failed change leaves it";

    platform::SetProgramPathOverride("");
    EXPECT_EQ(fs::path(platform::ProgramPath()).filename(), "platform_tests");
}

TEST_F(ProgramFolderTest, ResolveFileNameFindsTheOneCaseInsensitiveMatch) {
    Touch("LmrGlobals.txt");
    Touch("net.cfg");
    Touch("Twin.txt");
    Touch("TWIN.txt");
    struct Case {
        std::string name;
        std::string resolved;
    };
    // An exact match wins even if another name differs only in case, as Twin.txt shows. With no
    // match the name comes back unchanged.
    const Case cases[] = {
        {dir_ + "/LmrGlobals.txt", dir_ + "/LmrGlobals.txt"},
        {dir_ + "/lmrglobals.txt", dir_ + "/LmrGlobals.txt"},
        {dir_ + "/LMRGLOBALS.TXT", dir_ + "/LmrGlobals.txt"},
        {dir_ + "/NET.CFG", dir_ + "/net.cfg"},
        {dir_ + "/twin.txt", dir_ + "/twin.txt"},  // two candidates: left as it is
        {dir_ + "/Twin.txt", dir_ + "/Twin.txt"},
        {dir_ + "/missing.txt", dir_ + "/missing.txt"},
        {dir_ + "/nodir/net.cfg", dir_ + "/nodir/net.cfg"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ResolveFileName(c.name), c.resolved);
    }
}

TEST_F(ProgramFolderTest, ResolveFileNameOfARelativeNameLooksInTheCurrentDirectory) {
    Touch("ParamListLMR.txt");
    fs::current_path(dir_);
    // A bare name stays bare, with no directory put in front.
    EXPECT_EQ(platform::ResolveFileName("paramlistlmr.txt"), "ParamListLMR.txt");
    EXPECT_EQ(platform::ResolveFileName("ParamListLMR.txt"), "ParamListLMR.txt");
    EXPECT_EQ(platform::ResolveFileName("other.txt"), "other.txt");
}

}  // namespace
