// The main window's decisions that need no window: family, generation and catalogue of an
// identified device, the listening port, the start-up mode, the service command line and the
// address field.

#include "app/DeviceChoice.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ServiceAccess.h"
#include "app/StartUp.h"
#include "platform/NumberText.h"

namespace {

// One row of the decision table. The version is handed over separately and the product text serves
// to find the family; the generation is not compared when the family is unknown.
struct ChoiceCase {
    const char* product;
    std::uint32_t version;
    DeviceFamily family;
    int generation;
    const char* catalogue;
    bool eventLog;
};

}  // namespace

TEST(DeviceChoiceTest, FamilyGenerationAndCatalogue) {
    // The rows sit on both sides of each border: below 2000 is generation 0, from 2000 it is 1,
    // from 3000 it is 2, from 4000 it is 3. A flowmeter falls back to generation 0 at 10000, while
    // a heat meter at 12000 stays at 3. The family words are found anywhere in the text but must
    // match in case, and "DPV5" without "LS" is not enough. Only heat meters of generations 0 and
    // 1 have the event log.
    const ChoiceCase cases[] = {
        {"LMR-1 1999", 1999, DeviceFamily::HeatMeter, 0, "LmrGlobals.txt", true},
        {"LMR-1 2000", 2000, DeviceFamily::HeatMeter, 1, "LmrGlobals.txt", true},
        {"LMR-1 2999", 2999, DeviceFamily::HeatMeter, 1, "LmrGlobals.txt", true},
        {"LMR-1 3000", 3000, DeviceFamily::HeatMeter, 2, "Lmr3Globals.txt", false},
        {"LMR-1 3999", 3999, DeviceFamily::HeatMeter, 2, "Lmr3Globals.txt", false},
        {"LMR-1 4000", 4000, DeviceFamily::HeatMeter, 3, "Lmr4Globals.txt", false},
        {"LMR-1 12000", 12000, DeviceFamily::HeatMeter, 3, "Lmr4Globals.txt", false},
        {"xLMKx 2500", 2500, DeviceFamily::HeatMeter, 1, "LmrGlobals.txt", true},
        // The heat-meter words are tested first.
        {"LMR DPV5LS 4500", 4500, DeviceFamily::HeatMeter, 3, "Lmr4Globals.txt", false},
        {"DPV5LS 1500", 1500, DeviceFamily::Flowmeter, 0, "DpvGlobals.txt", false},
        {"DPV5LS 2000", 2000, DeviceFamily::Flowmeter, 1, "DpvGlobals.txt", false},
        {"DPV5LS 3000", 3000, DeviceFamily::Flowmeter, 2, "Dpv3Globals.txt", false},
        {"DPV5LS 4500", 4500, DeviceFamily::Flowmeter, 3, "Lmr4Globals.txt", false},
        {"DPV5LS 9999", 9999, DeviceFamily::Flowmeter, 3, "Lmr4Globals.txt", false},
        {"DPV5LS 10000", 10000, DeviceFamily::Flowmeter, 0, "DpvGlobals.txt", false},
        {"lmr 2000", 2000, DeviceFamily::Unknown, 0, "", false},
        {"DPV5 2000", 2000, DeviceFamily::Unknown, 0, "", false},
        {"", 0, DeviceFamily::Unknown, 0, "", false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " / " + std::to_string(c.version));
        const DeviceChoice choice = ChooseDevice(c.product, c.version);
        EXPECT_EQ(choice.Family, c.family);
        if (c.family != DeviceFamily::Unknown) {
            EXPECT_EQ(choice.Generation, c.generation);
        }
        EXPECT_EQ(choice.Catalogue, c.catalogue);
        EXPECT_EQ(choice.WithEventLog, c.eventLog);
    }
}

TEST(DeviceChoiceTest, ListeningPortFromThePhoneOrHostText) {
    // The port is what follows the last colon, or the whole text when there is none. An empty,
    // non-numeric or out-of-range value such as 70000 or -1 gives 5002. A leading '$' marks a
    // hexadecimal number: $1389 is 5001.
    const std::pair<const char*, int> cases[] = {{"192.168.0.7:5005", 5005},
                                                 {"5006", 5006},
                                                 {"a:b:5007", 5007},
                                                 {"host:", 5002},
                                                 {"19", 19},
                                                 {"", 5002},
                                                 {"host", 5002},
                                                 {"h:70000", 5002},
                                                 {"h:-1", 5002},
                                                 {"h:$1389", 5001}};
    for (const auto& [text, port] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ListeningPort(text), port);
    }
}

TEST(DeviceChoiceTest, ArchiveFileModeOnlyWhenTheLineBeginsWithDashO) {
    // Only the first two characters count and they must match exactly, so "-ox" passes while a
    // leading blank or a capital O does not.
    EXPECT_TRUE(IsArchiveFileMode("-o"));
    EXPECT_TRUE(IsArchiveFileMode("-o \"/data/a.arc\""));
    EXPECT_TRUE(IsArchiveFileMode("-ox"));
    for (const char* other : {"", "-", "-x", "o-", " -o", "-O"})
        EXPECT_FALSE(IsArchiveFileMode(other)) << other;
}

TEST(DeviceChoiceTest, CommandLineJoinsArgumentsAndQuotesThoseWithBlanks) {
    // Writable arrays, because the argument vector has the type of main's argv and string literals
    // do not convert to char*.
    char program[] = "tlk", o[] = "-o", path[] = "/data/my archive.arc", code[] = "-4719",
         quoted[] = "-o\"/a.arc\"", other[] = "-x", two[] = "two words";
    // The archive file follows a lone "-o" at once in double quotes.
    char* withPath[] = {program, o, path};
    EXPECT_EQ(JoinCommandLine(3, withPath), "-o\"/data/my archive.arc\"");
    char* asTyped[] = {program, quoted};
    EXPECT_EQ(JoinCommandLine(2, asTyped), "-o\"/a.arc\"");
    // Here "-o" comes last with nothing to follow it, so it stays bare, and only the argument
    // containing a blank is quoted.
    char* others[] = {program, other, two, o};
    EXPECT_EQ(JoinCommandLine(4, others), "-x \"two words\" -o");
    char* codeOnly[] = {program, code};
    EXPECT_EQ(JoinCommandLine(2, codeOnly), "-4719");
    // With a count of 1 there is just the program name, which is never part of the line.
    EXPECT_EQ(JoinCommandLine(1, codeOnly), "");
}

// Some desktop launchers hand "-o" and the quoted path over as one argument.
TEST(DeviceChoiceTest, DashOAndItsPathInOneArgumentGiveTheSameLineAsTwoArguments) {
    const std::pair<std::string, std::string> cases[] = {
        {"-o \"/data/my archive.arc\"", "-o\"/data/my archive.arc\""},
        {"-o   \"/a.arc\"", "-o\"/a.arc\""},
        {"-o /data/a.arc", "-o\"/data/a.arc\""},
        {"-o\"/a b.arc\"", "-o\"/a b.arc\""},
        {"-o   ", "-o"},
    };
    for (const auto& [argument, line] : cases) {
        SCOPED_TRACE(argument);
        std::string copy = argument;
        char program[] = "tlk";
        char* argv[] = {program, copy.data()};
        EXPECT_EQ(JoinCommandLine(2, argv), line);
    }
}

TEST(DeviceChoiceTest, ServiceFieldShowsOnlyForTheWholeCode) {
    EXPECT_TRUE(IsServiceCommandLine("-4719", "-4719"));
    // The comparison covers the whole line without trimming, so one extra blank, digit or argument
    // is enough to hide the field.
    for (const char* other : {"-4719 ", " -4719", "-47190", "-471", "", "-4719 x"})
        EXPECT_FALSE(IsServiceCommandLine(other, "-4719")) << other;
}

TEST(DeviceChoiceTest, ServiceCodeComesFromItsOwnFileOrIsTheDefault) {
    // The process number in the folder name keeps test runs at the same time out of each other's
    // files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tlk-code-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "service-code").string();
    EXPECT_EQ(LoadServiceAccessCode(file), "-4719");  // no file
    // Only the first line counts, and its carriage return must not become part of the code.
    std::ofstream(file, std::ios::binary) << "7777\r\nignored\r\n";
    EXPECT_EQ(LoadServiceAccessCode(file), "7777");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "\n";
    EXPECT_EQ(LoadServiceAccessCode(file), "-4719");  // an empty line keeps the default
    EXPECT_EQ(LoadServiceAccessCode(""), "-4719");

    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because setenv below may invalidate the text that getenv returned.
    // Afterwards the pointer is only compared with null, to tell an unset variable from an empty
    // one.
    const std::string saved = oldConfig ? oldConfig : "";
    ::setenv("XDG_CONFIG_HOME", folder.string().c_str(), 1);
    EXPECT_EQ(ServiceAccessCodePath(), (folder / "telkora" / "service-code").string());
    if (oldConfig)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}

TEST(DeviceChoiceTest, AddressFieldTakesTheLowByteOrOne) {
    // A whole number is cut to its low byte: 300 is 256 + 44 and gives 44, 256 gives 0, and -1
    // gives 255. Text that is no whole number, "1.5" and the empty text included, gives address 1.
    const std::pair<const char*, int> cases[] = {{"7", 7},   {"300", 44}, {"255", 255},
                                                 {"256", 0}, {"-1", 255}, {"", 1},
                                                 {"x", 1},   {"1.5", 1}};
    for (const auto& [text, address] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SlaveAddressFromText(text), address);
    }
}

TEST(DeviceChoiceTest, ServiceWriteRefusesTextThatIsNoNumber) {
    // The exception reaches the caller instead of a request, so "12a" can never be sent as 12.
    EXPECT_THROW(ServiceWriteRequest("12a"), platform::EConvertError);
    EXPECT_THROW(ServiceWriteRequest(""), platform::EConvertError);
}

TEST(DeviceChoiceTest, NumberTextsTakeTheDecimalSeparatorOfTheUsersLocale) {
    // A default-constructed QLocale is a copy of the current default, kept with the separator
    // because the loop changes both for the whole process.
    const QLocale before;
    const char separator = platform::DecimalSeparator();
    struct Case {
        const char* locale;
        // For "ar_EG" the comma is left over from the "de_DE" row before it, so the order of the
        // rows matters.
        char expected;
    };
    // The Arabic separator is no plain character: the one in use stays.
    for (const Case& c : {Case{"en_US", '.'}, Case{"ru_RU", ','}, Case{"C", '.'},
                          Case{"de_DE", ','}, Case{"ar_EG", ','}}) {
        QLocale::setDefault(QLocale(c.locale));
        UseLocaleDecimalSeparator();
        EXPECT_EQ(platform::DecimalSeparator(), c.expected) << c.locale;
        // The formatted number shows that the new separator is really used, not merely stored.
        EXPECT_EQ(platform::FloatToStr(1.5), std::string("1") + c.expected + "5") << c.locale;
    }
    QLocale::setDefault(before);
    platform::SetDecimalSeparator(separator);
}
