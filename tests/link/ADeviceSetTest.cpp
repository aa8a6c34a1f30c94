// The settings record and its file "net.cfg".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "link/ADeviceSet.h"
#include "platform/Cp1251.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"
#include "sim/OtherUser.h"
#include "sim/RecordingLog.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so CR and LF come back as the bytes on disk and a comparison with FileText
// is byte for byte. A file that cannot be opened reads as an empty text.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends, and a record may load the file on the very next line.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lines in UTF-8, joined as the file holds them: code page 1251, CR LF.
std::string FileText(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    // The last line gets its end too: {"COM1"} becomes "COM1" and CR LF, six bytes.
    for (const std::string& line : lines) {
        text += platform::Utf8ToCp1251(line) + end;
    }
    return text;
}

// Gives each test a scratch folder and gathers the texts of message boxes in `boxes`. A record
// loads in its constructor and saves when it is destroyed, unless its FileName has been cleared,
// so the inner blocks in the tests mark the moment of the save. Loading also sets the globals
// PressureScale and TemperatureScale, which outlive the record.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/netcfg-XXXXXX";
        // mkdtemp writes the folder's name over the X's, so the pattern must be a writable array,
        // not a pointer to a literal.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir / "net.cfg";
        oldSeparator = platform::DecimalSeparator();
        // The separator shapes the scales in the saved text, and the expected texts are written
        // with a comma.
        platform::SetDecimalSeparator(',');
        // The hook holds `this`, so TearDown must put the old one back before the fixture goes.
        oldBox = platform::SetMessageBoxHook(
            [this](const std::string& text, const std::string&, unsigned) {
                boxes.push_back(text);
                return platform::IdOk;
            });
    }
    void TearDown() override {
        platform::SetDecimalSeparator(oldSeparator);
        platform::SetMessageBoxHook(oldBox);
        // The scales are globals that loads and tests change; they return to the defaults here so
        // that no value leaks into the next test.
        PressureScale = 1.6f;
        TemperatureScale = 151.f;
        // Records local to a test body are destroyed before TearDown runs, so their last save
        // still finds the folder.
        fs::remove_all(dir);
    }

    fs::path dir;
    fs::path file;
    char oldSeparator = ',';
    platform::MessageBoxHook oldBox;
    std::vector<std::string> boxes;
};

// The 19 lines in file order. Each differs from what a default record saves, so a line that is not
// read or not written shows up. The scales 2,5 and 160,25 are exact in binary and print back
// unchanged, which 1,6 would not.
const std::vector<std::string> kFullFile = {
    "\\\\.\\COM12",
    "Internet",
    "28800",
    "ATZ&F",
    "17",
    "192.168.0.7:5002",
    "150",
    "250",
    "5",
    "ASCII",
    "1",
    "C:\\Отчёты\\ЛМР общий.xlt",
    "lmr detail.xlt",
    "dpv общий.xlt",
    "dpv detail.xlt",
    "3",
    "DisBeLo",
    "2,5",
    "160,25",
};

TEST_F(SettingsFileTest, FullFileIsReadAndWrittenBackByteForByte) {
    const std::string original = FileText(kFullFile);
    WriteFile(file, original);
    {
        ADeviceSet set(file.string());
        EXPECT_EQ(set.PortName, "\\\\.\\COM12");
        EXPECT_EQ(set.Interface, InterfaceInternet);
        EXPECT_EQ(set.BaudRate, 28800);
        EXPECT_EQ(set.InitString, "ATZ&F");
        EXPECT_EQ(set.SlaveAddress, 17);
        EXPECT_EQ(set.PhoneOrHost, "192.168.0.7:5002");
        EXPECT_EQ(set.RtsDelay, 150);
        EXPECT_EQ(set.Pause, 250);
        EXPECT_EQ(set.Retries, 5);
        EXPECT_EQ(set.Protocol, ProtocolASCII);
        EXPECT_TRUE(set.RtsControl);
        EXPECT_EQ(set.LmrGeneralTemplate, "C:\\Отчёты\\ЛМР общий.xlt");
        EXPECT_EQ(set.DpvGeneralTemplate, "dpv общий.xlt");
        EXPECT_EQ(set.Timeout, 3);
        EXPECT_TRUE(set.DisconnectAfterArchive);
        EXPECT_EQ(PressureScale, 2.5f);
        EXPECT_EQ(TemperatureScale, 160.25f);
        // The file is spoilt while the record lives, so the match after the block proves that the
        // destructor wrote all the lines from the record and the globals.
        WriteFile(file, "overwritten in the meantime");
    }
    EXPECT_EQ(ReadFile(file), original);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsFileTest, DefaultsAreSavedAsTheFileExpectsThem) {
    WriteFile(file, "COM1\r\n");
    PressureScale = 9.f;  // every load starts from the defaults
    { ADeviceSet set(file.string()); }
    EXPECT_EQ(ReadFile(file),
              FileText({"COM1", "RS232", "9600", "", "1", "", "100", "100", "3", "RTU", "0", "", "",
                        "", "", "1", "SavBeLo", "1,60000002384186", "151"}));
}

TEST_F(SettingsFileTest, LineByLineReading) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<int, std::string>> saved;  // line number (1-based), saved text
    };
    const Case cases[] = {
        {"three lines",
         {"COM1", "Modem", "19200"},
         {{1, "COM1"}, {2, "Modem"}, {3, "19200"}, {4, ""}}},
        {"keyword with a blank", {"COM1", "Internet "}, {{2, "RS232"}}},
        {"keyword in lower case", {"COM1", "internet"}, {{2, "RS232"}}},
        {"slave address keeps its low byte", {"", "", "1", "", "257"}, {{5, "1"}}},
        {"RTS option from any non-zero number",
         {"", "", "1", "", "1", "", "1", "1", "1", "RTU", "2"},
         {{11, "1"}}},
        {"protocol keyword unknown",
         {"", "", "1", "", "1", "", "1", "1", "1", "ascii"},
         {{10, "RTU"}}},
        {"disconnect keyword in lower case",
         {"", "", "1", "", "1", "", "1", "1", "1", "RTU", "0", "", "", "", "", "1", "disbelo"},
         {{17, "SavBeLo"}}},
        {"scale that is not a number",
         {"", "", "1", "", "1", "", "1", "1", "1", "RTU", "0", "", "", "", "", "1", "", "abc", "x"},
         {{18, "1,60000002384186"}, {19, "151"}}},
        // A file carried over from a desktop with the other separator keeps its calibration.
        {"scale with a point",
         {"", "", "1", "", "1", "", "1", "1", "1", "RTU", "0", "", "", "", "", "1", "", "2.5",
          "1.6"},
         {{18, "2,5"}, {19, "1,60000002384186"}}},
        {"lines past the 19th are ignored",
         {"a",   "", "1", "", "1", "",  "1", "1", "1", "RTU",
          "0",   "", "",  "", "",  "1", "",  "1", "1", "not a number",
          "more"},
         {{1, "a"}, {19, "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, FileText(c.lines));
        std::vector<std::string> saved;
        {
            ADeviceSet set(file.string());
            // Taken from the live record. The save at the end of the block does not disturb the
            // next case, which writes the file afresh.
            saved = set.SaveLines();
        }
        // A short file still gives the full count, and the lookup below relies on it. ASSERT stops
        // the test before an index could run past the end.
        ASSERT_EQ(saved.size(), 19u);
        for (const auto& [line, text] : c.saved) {
            EXPECT_EQ(saved[static_cast<std::size_t>(line - 1)], text) << "line " << line;
        }
    }
}

TEST_F(SettingsFileTest, FileWithOtherLineEndsLoads) {
    struct Case {
        const char* name;
        std::string text;
        int slaveAddress;
    };
    const Case cases[] = {
        {"LF alone", FileText({"COM7", "Modem", "4800"}, "\n"), 1},
        {"CR alone, as an old editor writes", FileText({"COM7", "Modem", "4800"}, "\r"), 1},
        {"mixed, with an empty line", "COM7\rModem\n4800\r\n\r4", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.text);
        ADeviceSet set(file.string());
        set.FileName.clear();
        EXPECT_EQ(set.PortName, "COM7");
        EXPECT_EQ(set.Interface, InterfaceModem);
        EXPECT_EQ(set.BaudRate, 4800);
        EXPECT_EQ(set.InitString, "");
        EXPECT_EQ(set.SlaveAddress, c.slaveAddress);
    }
}

TEST_F(SettingsFileTest, ErrorsNameTheFileAndTheLine) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string lineText;
    };
    // The rate holds two letters O instead of zeros, and the time-out has text after its digit: a
    // number must fill its whole line. The line number in the message counts from 1.
    const Case cases[] = {
        {"baud rate", {"COM1", "RS232", "96OO"}, "line 3"},
        {"slave address", {"COM1", "RS232", "9600", "", "one"}, "line 5"},
        {"time-out",
         {"", "", "1", "", "1", "", "1", "1", "1", "RTU", "0", "", "", "", "", "1 s"},
         "line 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, FileText(c.lines));
        try {
            ADeviceSet set(file.string());
            // Reached only if the constructor accepts the bad number, since the error is expected
            // from the load itself.
            ADD_FAILURE() << "no error";
        } catch (const ESettingsError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.lineText), std::string::npos) << message;
            EXPECT_NE(message.find("is not a valid integer value"), std::string::npos) << message;
        }
        // The failed record wrote nothing.
        EXPECT_EQ(ReadFile(file), FileText(c.lines));
    }

    // A missing file, and a folder where the file should be.
    for (const std::string& unreadable : {(dir / "absent.cfg").string(), dir.string()}) {
        try {
            ADeviceSet set(unreadable);
            ADD_FAILURE() << "no error for " << unreadable;
        } catch (const ESettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(unreadable), std::string::npos) << e.what();
        }
    }
    // A failed load must not create the file it was asked for.
    EXPECT_FALSE(fs::exists(dir / "absent.cfg"));
}

TEST_F(SettingsFileTest, AbsoluteNameLeavesTheCurrentDirectory) {
    WriteFile(file, "COM1\r\n");
    const fs::path before = fs::current_path();
    ADeviceSet set(file.string());
    set.FileName.clear();
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(SettingsFileTest, RecordWithoutFileNameIsNeverWritten) {
    WriteFile(file, "COM1\r\n");
    {
        ADeviceSet set(file.string());
        // A changed port name would make an unwanted write visible in the comparison below.
        set.PortName = "COM9";
        set.FileName.clear();
        EXPECT_FALSE(set.Save());
    }
    EXPECT_EQ(ReadFile(file), "COM1\r\n");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsFileTest, FailedSaveIsReportedAndLosesNothing) {
    WriteFile(file, "COM1\r\n");
    // A directory where the file should be: the rename over it fails.
    const fs::path blocked = dir / "blocked.cfg";
    fs::create_directory(blocked);
    // The file inside serves as a witness: it must still be there, unchanged, after the failed
    // save.
    WriteFile(blocked / "keep", "kept");
    {
        ADeviceSet set(file.string());
        set.FileName = blocked.string();
        // A save called directly tells of failure by its result and raises no box. The single box
        // counted below belongs to the destructor, which has no result to give.
        EXPECT_FALSE(set.Save());
        // The destructor gets a path in a folder that does not exist, so its failure can be told
        // from the first by the name in the box.
        set.FileName = (dir / "no such folder" / "net.cfg").string();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("no such folder"), std::string::npos) << boxes[0];
    EXPECT_EQ(ReadFile(blocked / "keep"), "kept");
    // No temporary file is left behind.
    std::vector<std::string> names;
    // A temporary file from the first failed save would lie here, beside the target.
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blocked.cfg", "net.cfg"}));
}

// A settings file the user has made read-only is not replaced behind the user's back, though the
// folder would let a rename do it; the save is said to have failed.
TEST_F(SettingsFileTest, ReadOnlyFileIsNotReplaced) {
    WriteFile(file, "COM1\r\n");
    // The folder itself stays writable, so creating a file and renaming it would succeed. The mode
    // bits would not stop root either, yet the test expects the same refusal whoever runs it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        ADeviceSet set(file.string());
        set.PortName = "COM9";
    }
    EXPECT_EQ(boxes,
              std::vector<std::string>{"Не удалось записать файл \"" + file.string() + "\""});
    EXPECT_EQ(ReadFile(file), "COM1\r\n");
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// One run as root (for the serial port) leaves "net.cfg" its user's: the user still starts the
// program with it and saves it afterwards.
TEST_F(SettingsFileTest, SaveByRootLeavesTheFileToItsUser) {
    if (!sim::CanActAsOtherUser())
        GTEST_SKIP() << "needs root to run as two users";
    // mkdtemp makes the folder for its owner alone, so the other user must own it to enter it and
    // save there.
    ASSERT_EQ(::chown(dir.c_str(), sim::kOtherUid, sim::kOtherGid), 0);
    WriteFile(file, "COM1\r\n");
    ASSERT_EQ(::chown(file.c_str(), sim::kOtherUid, sim::kOtherGid), 0);
    // A mode unlike the usual 0644, so the check at the end shows that it survived both saves.
    fs::permissions(file, static_cast<fs::perms>(0640));
    {
        ADeviceSet set(file.string());
        // Root's save happens as this block closes. A new file made by root would belong to root,
        // so the owner has to be kept or set back.
        set.PortName = "COM2";
    }
    const auto result = sim::RunAsOrdinaryUser([&] {
        {
            ADeviceSet set(file.string());
            if (set.PortName != "COM2")
                return "loaded " + set.PortName;
            set.PortName = "COM3";
        }
        // The inner block has closed, so the save is done and any box it raised is in `boxes`. The
        // first text goes back as the result, and an empty one means success.
        return boxes.empty() ? std::string() : boxes.front();
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadFile(file).substr(0, 6), "COM3\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, sim::kOtherUid);
    EXPECT_EQ(st.st_gid, sim::kOtherGid);
    // The mask drops the file type but keeps the set-id and sticky bits, so none of those may
    // appear either.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// "net.cfg" kept elsewhere behind a link, or in a folder that takes no new file, is saved all
// the same: the link stays, and the file holds the new settings.
TEST_F(SettingsFileTest, SaveThroughALinkOrInAReadOnlyFolder) {
    const fs::path shared = dir / "shared.cfg";
    const struct {
        const char* name;
        bool link;
        mode_t folderMode;
    } cases[] = {
        {"link", true, 0755},
        {"read-only folder", false, 0555},
        {"link in a read-only folder", true, 0555},
    };
    // Without the right to switch users, the files are given to the current user, which changes
    // nothing, and the cases still run.
    const uid_t uid = sim::CanActAsOtherUser() ? sim::kOtherUid : ::geteuid();
    const gid_t gid = sim::CanActAsOtherUser() ? sim::kOtherGid : ::getegid();
    for (const auto& c : cases) {
        // The old link must go first, or writing `file` in the next case would follow it into
        // shared.cfg.
        fs::remove(file);
        fs::remove(shared);
        WriteFile(c.link ? shared : file, "COM1\r\n");
        if (c.link)
            fs::create_symlink("shared.cfg", file);
        // Changes the owner of the real file in both cases, not of the link.
        ASSERT_EQ(::lchown((c.link ? shared : file).c_str(), uid, gid), 0);
        ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
        // Set last, because mode 0555 lets an ordinary user neither create nor rename anything in
        // the folder. A save there has to write into the existing file.
        ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
        const auto result = sim::RunAsOrdinaryUser([&] {
            {
                ADeviceSet set(file.string());
                set.PortName = "COM9";
            }
            return boxes.empty() ? std::string() : boxes.front();
        });
        ::chmod(dir.c_str(), 0755);
        // The folder is made writable again before this assertion can leave the test, as TearDown
        // and the next case must remove files from it.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, "") << c.name;
        EXPECT_EQ(ReadFile(file).substr(0, 6), "COM9\r\n") << c.name;
        EXPECT_EQ(fs::is_symlink(file), c.link) << c.name;
        // With a link there are two entries, the link and its target; without one, just the file.
        // A leftover temporary file would add one more.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                  c.link ? 2 : 1)
            << c.name;
    }
}

// A scale the float cannot hold is no number to the program: it takes the default. Whatever is
// loaded, the save writes a text that loads back to the very same value.
TEST_F(SettingsFileTest, ScalesSurviveLoadSaveLoad) {
    using limits = std::numeric_limits<float>;
    // The edges of float. 3,40282346638529E38 is the largest float printed with 15 digits; it lies
    // slightly above the true value and must round back to it, not be refused, while 1e39 is out
    // of range. At the small end, 1E-45 rounds up to the smallest denormal, about 1.4E-45, and
    // 1e-60 rounds to zero. That zero is a valid scale and does not bring in the default.
    const struct {
        const char* text;
        std::optional<float> loaded;  // none: the defaults 1.6 and 151
    } cases[] = {
        {"2,5", 2.5f},
        {"0,1", 0.1f},
        {"0", 0.f},
        {"-7,25", -7.25f},
        {"1e39", std::nullopt},
        {"-1E39", std::nullopt},
        {"1e400", std::nullopt},
        {"INF", std::nullopt},
        {"NAN", std::nullopt},
        {"3,40282346638529E38", limits::max()},
        {"-3,4028234E38", limits::lowest()},
        {"1,17549435E-38", limits::min()},
        {"1E-45", limits::denorm_min()},
        {"1e-60", 0.f},
    };
    for (const char separator : {',', '.'}) {
        platform::SetDecimalSeparator(separator);
        for (const auto& c : cases) {
            std::string text = c.text;
            // The table is written with commas; for the second pass they become points, and texts
            // without a comma stay as they are.
            std::replace(text.begin(), text.end(), ',', separator);
            SCOPED_TRACE(text);
            WriteFile(file, FileText({"", "", "1", "", "1", "", "1", "1", "1", "RTU", "0", "", "",
                                      "", "", "1", "", text, text}));
            // Both scales get the same text but have different defaults, so a refused text must
            // give two different values.
            const float pressure = c.loaded.value_or(1.6f);
            const float temperature = c.loaded.value_or(151.f);
            {
                ADeviceSet set(file.string());
                EXPECT_EQ(PressureScale, pressure);
                EXPECT_EQ(TemperatureScale, temperature);
            }
            // The block above saved the file on closing, so this load reads the program's own
            // output rather than the table's text.
            ADeviceSet again(file.string());
            again.FileName.clear();
            EXPECT_EQ(PressureScale, pressure);
            EXPECT_EQ(TemperatureScale, temperature);
        }
    }
    EXPECT_TRUE(boxes.empty());

    // A scale that is no finite number, however it came about, is saved as the default it would
    // load as.
    platform::SetDecimalSeparator('.');
    WriteFile(file, "COM1\r\n");
    ADeviceSet set(file.string());
    set.FileName.clear();
    // Set after the load, since loading would overwrite both values with the defaults.
    PressureScale = limits::infinity();
    TemperatureScale = limits::quiet_NaN();
    const auto lines = set.SaveLines();
    EXPECT_EQ(lines[17], "1.60000002384186");
    EXPECT_EQ(lines[18], "151");
}

TEST_F(SettingsFileTest, OutOfRangeInterfaceAndProtocolKeepNineteenLines) {
    WriteFile(file, "COM1\r\n");
    ADeviceSet set(file.string());
    set.FileName.clear();
    // Neither value has a keyword in the file. Each must still yield a line, or all the lines
    // after it would move up and load into the wrong settings.
    set.Interface = 7;
    set.Protocol = ProtocolRaw;
    const auto lines = set.SaveLines();
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[1], "RS232");
    EXPECT_EQ(lines[9], "RTU");
}

TEST(ACOMSetTest, HostAndPortParts) {
    struct Case {
        std::string text;
        std::string host;
        std::string port;
    };
    // The split is at the last colon, so "a:b:5002" gives host "a:b" and port "5002". Without a
    // colon the whole text is the port and the host is empty.
    const Case cases[] = {
        {"meter.example:5002", "meter.example", "5002"},
        {"5002", "", "5002"},
        {"a:b:5002", "a:b", "5002"},
        {"", "", ""},
        {"host:", "host", ""},
    };
    for (const Case& c : cases) {
        ACOMSet set;
        set.PhoneOrHost = c.text;
        EXPECT_EQ(set.HostPart(), c.host) << c.text;
        EXPECT_EQ(set.PortPart(), c.port) << c.text;
    }
}

TEST(ACOMSetTest, DefaultsLeaveTheRtsOption) {
    ACOMSet set("/tmp/archive.bin");
    EXPECT_EQ(set.PortName, "/tmp/archive.bin");
    EXPECT_FALSE(set.RtsControl);
    // Turned on first, because the option starts as false and a reset could not otherwise be told
    // from one left alone.
    set.RtsControl = true;
    set.BaudRate = 115200;
    set.Timeout = 9;
    set.SetDefaults();
    EXPECT_TRUE(set.RtsControl);
    // The name given to the constructor is not kept: SetDefaults puts its own port name in place.
    EXPECT_EQ(set.PortName, "COM2");
    EXPECT_EQ(set.BaudRate, 9600);
    EXPECT_EQ(set.Timeout, 1);
}

}  // namespace
