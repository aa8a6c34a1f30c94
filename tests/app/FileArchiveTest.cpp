// The archive-file window over recorded archive files, read through the real archive-file link
// and the real family devices: the path taken from the command line, the header checks, the
// summary, the report name, and the pass with its stops.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/FileArchive.h"
#include "app/StartUp.h"
#include "device/ADpv.h"
#include "device/ALmr.h"
#include "link/ANet.h"
#include "reports/XlsxWorkbook.h"
#include "sim/ArchiveFileBuilder.h"
#include "sim/RecordingLog.h"
#include "sim/RussianNumericLocale.h"
#include "sim/SimFlowmeter.h"
#include "sim/WindowTestSupport.h"

namespace {

using sim::Bytes;

const std::string kDamaged = "Файл архива повреждён: ";

// Sets up a program folder with settings, report templates and catalogues, and opens the window on
// files made by the builder. The link behind the window is the global ActiveNet, which outlives
// the window and has to be released separately.
class FileArchiveTest : public ::testing::Test {
protected:
    FileArchiveTest() {
        sim::EnsureQtApplication();
        folder.WriteSettings(false, "COM1", 3, "LmrDetail.xltx", "DpvDetail.xltx");
        const std::string built = std::string(TELKORA_BINARY_DIR) + "/app/";
        // The settings name the templates without a folder, so they are copied to where the
        // program's own files lie.
        for (const char* name : {"LmrDetail.xltx", "DpvDetail.xltx"})
            std::filesystem::copy_file(built + name, folder.Folder() + "/" + name);
        std::filesystem::copy_file(
            std::string(TELKORA_TEST_DIR) + "/device/fixtures/dpv_catalogue.txt",
            folder.Folder() + "/DpvGlobals.txt");
        // The heat meter's totals are not in its catalogue here: the file holds records only.
        std::ofstream(folder.Folder() + "/LmrGlobals.txt") << "aoption 10 int\r\n";
        // A value that no file in these tests leads to, so a test can tell a generation set from
        // the header from one left alone.
        DeviceGeneration = 3;
    }
    ~FileArchiveTest() override {
        // The window goes first, since its device works on the net. ActiveNet is null when a
        // window never got as far as making one.
        form.reset();
        if (ActiveNet)
            ReleaseActiveNet();
        DeviceGeneration = 0;
    }

    // A window over the file as the command line names it.
    TForm5& Open(const std::string& commandLine) {
        // The window is given the member, not the parameter, so the text lives at least as long as
        // the window does.
        line = commandLine;
        // The new window is built before the assignment destroys an old one. Tests that open
        // several in a row therefore reset the form and release the net in between.
        form = std::make_unique<TForm5>(line);
        // The handler is called directly and the window is not really shown, so the header is read
        // but the pass waits until a test calls FormActivate.
        form->FormShow();
        return *form;
    }
    // Writes the file and puts its path in double quotes directly after "-o", the form the window
    // accepts.
    TForm5& Open(sim::ArchiveFileBuilder& file) { return Open("-o\"" + file.Write() + "\""); }

    // Splits the summary into lines, so that tests can compare it as a whole or by index.
    std::vector<std::string> MemoLines() const {
        std::vector<std::string> lines;
        for (const auto& l : form->Memo1->toPlainText().split('\n'))
            lines.push_back(l.toStdString());
        return lines;
    }

    HookRecorder hooks;
    sim::MessageBoxRecorder boxes;
    sim::ProgramFolderFixture folder;
    std::string line;
    std::unique_ptr<TForm5> form;
};

// A daily heat-meter file of 8 records ending on 8 March 2015 from serial number 123.
sim::ArchiveFileBuilder& DailyHeatMeter(sim::ArchiveFileBuilder& file, int records = 8) {
    // Newest takes minute, hour, day, month and year. Kind 2 is the daily archive, and firmware
    // 2010 is shown as 2.010 and belongs to generation 1.
    file.DeviceType(1).Kind(2).Newest(0, 0, 8, 3, 15).Serial(123).Scheme(4).Firmware(2010);
    // Each record is 80 bytes filled with its own number, starting at 1. The record count is not
    // set here, yet the summary shows 8, the number of records added.
    for (int i = 0; i < records; ++i)
        file.Record(Bytes(80, std::uint8_t(i + 1)));
    return file;
}

// Records of no particular content, so that the file holds as many as its header counts.
sim::ArchiveFileBuilder& Records(sim::ArchiveFileBuilder& file, int count) {
    for (int i = 0; i < count; ++i)
        file.Record(Bytes(80, 0));
    return file;
}

TEST_F(FileArchiveTest, TheSummaryListsTheHeader) {
    sim::ArchiveFileBuilder file;
    auto& window = Open(DailyHeatMeter(file));
    EXPECT_FALSE(window.CloseRequested());
    // The begin is worked out from the end and the length: 8 daily records ending on 8 March reach
    // back 7 days, to 1 March.
    EXPECT_EQ((std::vector<std::string>{
                  "Тип устройтсва:ЛМР-1", "Тип архива:Суточный", "Начало архива:01.03.15  00:00",
                  "Конец архива:08.03.15  00:00", "Длина архива:8", "Номер схемы:4",
                  "Серийный номер:123", "Версия ПО:2.010", "Версия Kovrak:1.1"}),
              MemoLines());
    EXPECT_EQ(1, DeviceGeneration);
    EXPECT_NE(nullptr, dynamic_cast<ALmr*>(window.Device));
    EXPECT_EQ(ActiveNet, window.Device->Net());
    // The serial number is padded to five digits, 'd' stands for daily, and the end comes before
    // the begin, each as year, month and day.
    EXPECT_EQ("00123d150308-150301.xls", window.MakeReportName());
    EXPECT_TRUE(boxes.shown.empty());
}

// The version texts are C formats with a point, also under the locale that the program takes
// from a Russian desktop's environment.
TEST_F(FileArchiveTest, VersionTextsHaveAPointUnderADecimalCommaLocale) {
    sim::RussianNumericLocale russian;
    SKIP_WITHOUT_RUSSIAN_LOCALE(russian);
    sim::ArchiveFileBuilder file;
    Open(DailyHeatMeter(file));
    const auto lines = MemoLines();
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("Версия ПО:2.010", lines[7]);
    EXPECT_EQ("Версия Kovrak:1.1", lines[8]);
    form.reset();
    if (ActiveNet)
        ReleaseActiveNet();

    sim::ArchiveFileBuilder old;
    Open(DailyHeatMeter(old).Kovrak(1000));
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ("Неправильная версия Kovrak:1.000", boxes.shown[0].text);
    EXPECT_EQ("1.100", boxes.shown[0].caption);
}

TEST_F(FileArchiveTest, AFlowmeterFileWithANegativeSerialNumber) {
    sim::ArchiveFileBuilder file;
    file.DeviceType(0).Kind(1).Newest(0, 15, 8, 3, 15).Serial(-5).Firmware(12345);
    auto& window = Open(Records(file, 1));
    const auto lines = MemoLines();
    ASSERT_EQ(9u, lines.size());
    EXPECT_EQ("Тип устройтсва:ДПВ5ЛС", lines[0]);
    EXPECT_EQ("Тип архива:Часовой", lines[1]);
    EXPECT_EQ("Начало архива:08.03.15  15:00", lines[2]);  // one record: begin is the end
    EXPECT_EQ("Конец архива:08.03.15  15:00", lines[3]);
    EXPECT_EQ("Серийный номер:-5", lines[6]);
    EXPECT_EQ("Версия ПО:12.345", lines[7]);
    EXPECT_NE(nullptr, dynamic_cast<ADpv*>(window.Device));
}

// The header fields that go into a report name, and the name expected from them.
struct NameCase {
    std::int32_t serial;
    std::uint8_t kind;
    std::array<std::uint8_t, 5> newest;  // minute, hour, day, month, year
    std::uint16_t records;
    const char* name;
};

TEST_F(FileArchiveTest, TheReportNameJoinsSerialEndAndBegin) {
    const NameCase cases[] = {
        {123, 2, {0, 0, 8, 3, 15}, 8, "00123d150308-150301.xls"},
        {7, 1, {0, 15, 8, 3, 15}, 24, "00007h030815-030716.xls"},
        {123456, 0, {30, 10, 8, 3, 15}, 3, "123456t081030-081026.xls"},
        {42, 2, {0, 0, 8, 3, 15}, 1, "00042d150308-150308.xls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ArchiveFileBuilder file;
        file.DeviceType(0).Kind(c.kind).Serial(c.serial);
        file.Newest(c.newest[0], c.newest[1], c.newest[2], c.newest[3], c.newest[4]);
        EXPECT_EQ(c.name, Open(Records(file, c.records)).MakeReportName());
        form.reset();
        ReleaseActiveNet();
    }
    // Monthly positions carry no letter; the two positions are parted by '-' all the same.
    sim::ArchiveFileBuilder file;
    file.DeviceType(0).Kind(3).Serial(5).Newest(0, 0, 1, 3, 15);
    auto& window = Open(Records(file, 2));
    EXPECT_EQ("00005" + window.EndClock->Text(1) + "-" + window.BeginClock->Text(1) + ".xls",
              window.MakeReportName());
}

TEST_F(FileArchiveTest, TheHeatMeterPassReadsEveryRecordNewestFirstAndSavesTheWorkbook) {
    sim::ArchiveFileBuilder file;
    auto& window = Open(DailyHeatMeter(file));
    auto* lmr = dynamic_cast<ALmr*>(window.Device);
    ASSERT_NE(nullptr, lmr);
    // The pass runs inside this call, so its results can be checked as soon as it returns.
    window.FormActivate();
    // The message text is evaluated only when the check fails, so indexing the empty list does no
    // harm on success.
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    ASSERT_EQ(8u, lmr->Records.size());
    EXPECT_EQ("08.03.15  00:00", lmr->Records.front().Position.Text(0));
    EXPECT_EQ("01.03.15  00:00", lmr->Records.back().Position.Text(0));
    EXPECT_EQ(8, window.ProgressBar1->value());
    EXPECT_FALSE(lmr->ReadParamsFirst);
    // The workbook is saved as .xlsx although MakeReportName gives a name ending in .xls.
    EXPECT_TRUE(std::filesystem::exists(folder.Folder() + "/00123d150308-150301.xlsx"));

    // A later activation reads nothing again from the consumed file.
    window.FormActivate();
    EXPECT_EQ(8u, lmr->Records.size());
    EXPECT_TRUE(boxes.shown.empty());
}

// Started as the program starts it: the window is shown and nothing else is done to it; the
// pass comes of the show alone.
TEST_F(FileArchiveTest, AShownWindowRunsThePassWithoutFurtherHelp) {
    sim::ArchiveFileBuilder file;
    line = "-o\"" + DailyHeatMeter(file).Write() + "\"";
    form = std::make_unique<TForm5>(line);
    form->show();
    // The device exists as soon as show returns, because the show handler has read the header by
    // then. Only the records may take longer.
    auto* lmr = dynamic_cast<ALmr*>(form->Device);
    ASSERT_NE(nullptr, lmr);
    // A display server answers the show in its own time.
    for (int i = 0; i < 300 && lmr->Records.size() < 8; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(8u, lmr->Records.size());
    EXPECT_EQ(8, form->ProgressBar1->value());
}

// A flowmeter recording cut short of the records its header counts: the records it still holds
// would be finished into a report as if they were the whole archive, so nothing is read.
TEST_F(FileArchiveTest, AFileThatRunsOutOfRecordsIsRefusedAsDamaged) {
    sim::ArchiveFileBuilder file;
    file.DeviceType(0).Kind(1).Newest(0, 1, 1, 3, 0).RecordCount(5);
    file.Registers({1000}).Registers({1001});  // the channel counters
    file.Record(sim::SimFlowmeter::WireBytes(sim::SimShortRecord{10.0f, 20.0f, 1, 2, 269, 269}));
    file.Record(sim::SimFlowmeter::WireBytes(sim::SimShortRecord{11.0f, 21.0f, 3, 4, 100, 269}));
    auto& window = Open(file);
    EXPECT_TRUE(window.CloseRequested());
    EXPECT_EQ(nullptr, window.Device);
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ(kDamaged + "в нём нет места для 5 записей", boxes.shown[0].text);
    EXPECT_EQ("Чтение архива", boxes.shown[0].caption);
    window.FormActivate();
    EXPECT_FALSE(std::filesystem::exists(folder.Folder() + "/lmrhour_Flows.txt"));
}

TEST_F(FileArchiveTest, ClosingTheWindowDuringThePassStopsAfterTheNextRecord) {
    sim::ArchiveFileBuilder file;
    DailyHeatMeter(file);
    line = "-o\"" + file.Write() + "\"";
    form = std::make_unique<TForm5>(line);
    form->show();  // the show runs the window's own show handler
    auto* lmr = dynamic_cast<ALmr*>(form->Device);
    ASSERT_NE(nullptr, lmr);
    bool closed = false;
    // The hook is called while the pass is running and closes the window once two records are in.
    // The flag keeps it from closing again while the count is still two.
    sim::PumpHook pump([&](int) {
        if (!closed && lmr->Records.size() == 2) {
            closed = true;
            form->close();
        }
    });
    form->FormActivate();
    EXPECT_TRUE(form->StopRequested);
    // The close only asks for a stop. The record already under way is still read, so two at the
    // moment of closing become three.
    EXPECT_EQ(3u, lmr->Records.size());
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ("Операция прекращена пользователем", boxes.shown[0].text);
    EXPECT_EQ("Чтение архива", boxes.shown[0].caption);
    // The records read are finished into the report.
    EXPECT_TRUE(std::filesystem::exists(folder.Folder() + "/00123d150308-150301.xlsx"));
}

// Started as the program starts in archive-file mode, closed by the user after two records: the
// pass stops, its message is answered, the report is written and the program ends.
TEST_F(FileArchiveTest, ClosedDuringThePassTheProgramEnds) {
    sim::ArchiveFileBuilder file;
    CommandLine = "-o\"" + DailyHeatMeter(file).Write() + "\"";
    // The program's own message boxes, each answered by the user a moment after it shows.
    apptest::ProgramHooks programHooks;
    // The saved workbook is not handed to this machine's desktop.
    SetShowWorkbookHook([](const std::string&) {});
    std::vector<std::string> answered;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            answered.push_back(box->text().toStdString());
            box->accept();
        }
    });
    user.start(50);
    bool closed = false;
    sim::PumpHook pump([&](int) {
        auto* lmr = Form5 ? dynamic_cast<ALmr*>(Form5->Device) : nullptr;
        if (!closed && lmr && lmr->Records.size() == 2) {
            closed = true;
            Form5->close();
        }
        QCoreApplication::processEvents();
    });
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        hung = true;
        QCoreApplication::exit();
    });
    watchdog.start(20000);

    EXPECT_EQ(0, RunWindows());
    EXPECT_FALSE(hung) << "the program did not end when its window closed";
    EXPECT_TRUE(closed);
    EXPECT_EQ(nullptr, Form5);
    EXPECT_EQ(std::vector<std::string>{"Операция прекращена пользователем"}, answered);
    EXPECT_TRUE(std::filesystem::exists(folder.Folder() + "/00123d150308-150301.xlsx"));
    CommandLine.clear();
}

TEST_F(FileArchiveTest, FilesTheWindowCannotReadCloseIt) {
    struct Case {
        const char* what;
        std::string commandLine;  // "@" stands for the path of the file below
        std::function<void(sim::ArchiveFileBuilder&)> header;
        std::string text;  // the message, empty: none
        std::string caption;
    };
    auto fine = [](sim::ArchiveFileBuilder& f) { DailyHeatMeter(f); };
    const Case cases[] = {
        {"no quotes", "-o", fine, "", ""},
        {"one quote", "-o\"@", fine, "", ""},
        {"a blank before the quote", "-o \"@\"", fine, "", ""},
        {"a missing file", "-o\"/nonexistent/archive.arc\"", fine, "", ""},
        {"an old Kovrak version", "-o\"@\"", [](auto& f) { DailyHeatMeter(f).Kovrak(1000); },
         "Неправильная версия Kovrak:1.000", "1.100"},
        {"an unknown device", "-o\"@\"", [](auto& f) { DailyHeatMeter(f).DeviceType(2); },
         "Неизвестное устройство:\r\n2", ""},
        {"an unknown kind", "-o\"@\"", [](auto& f) { DailyHeatMeter(f).Kind(5); },
         "Неизвестный вид архива: 5", "Чтение архива"},
        {"a header cut short", "-o\"@\"", nullptr, "Неправильная версия Kovrak:0.000", "1.100"},
        // Headers the file cannot hold: damaged, nothing is read from them.
        {"data inside the header", "-o\"@\"", [](auto& f) { DailyHeatMeter(f).DataOffset(0); },
         kDamaged + "данные начинаются внутри заголовка (смещение 0)", "Чтение архива"},
        {"data at the header's last byte", "-o\"@\"",
         [](auto& f) { DailyHeatMeter(f).DataOffset(19); },
         kDamaged + "данные начинаются внутри заголовка (смещение 19)", "Чтение архива"},
        {"more records than the file holds", "-o\"@\"",
         [](auto& f) {
             DailyHeatMeter(f).RecordCount(65535).Registers(std::vector<std::uint16_t>(59));
         },
         kDamaged + "в нём нет места для 65535 записей", "Чтение архива"},
        {"one record more than the file holds", "-o\"@\"",
         [](auto& f) { DailyHeatMeter(f).RecordCount(9); },
         kDamaged + "в нём нет места для 9 записей", "Чтение архива"},
        {"a date that is no date", "-o\"@\"",
         [](auto& f) { DailyHeatMeter(f).Newest(61, 25, 40, 13, 15); },
         kDamaged + "дата последней записи 40.13.15 25:61 не существует", "Чтение архива"},
        {"29 February of a common year", "-o\"@\"",
         [](auto& f) { DailyHeatMeter(f).Newest(0, 0, 29, 2, 15); },
         kDamaged + "дата последней записи 29.02.15 00:00 не существует", "Чтение архива"},
        {"month 0", "-o\"@\"", [](auto& f) { DailyHeatMeter(f).Newest(0, 0, 8, 0, 15); },
         kDamaged + "дата последней записи 08.00.15 00:00 не существует", "Чтение архива"},
        {"a year of three digits", "-o\"@\"",
         [](auto& f) { DailyHeatMeter(f).Newest(0, 0, 8, 3, 115); },
         kDamaged + "дата последней записи 08.03.115 00:00 не существует", "Чтение архива"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        DeviceGeneration = 3;
        sim::ArchiveFileBuilder file;
        std::string path;
        if (c.header) {
            c.header(file);
            path = file.Write();
        } else {
            path = DailyHeatMeter(file).WriteCut(12);
        }
        std::string commandLine = c.commandLine;
        if (auto at = commandLine.find('@'); at != std::string::npos)
            commandLine.replace(at, 1, path);
        auto& window = Open(commandLine);
        EXPECT_TRUE(window.CloseRequested());
        EXPECT_EQ(nullptr, window.Device);
        EXPECT_EQ("Нет данных", window.Memo1->toPlainText().toStdString());
        // The generation is set once the header's version has been accepted.
        EXPECT_EQ(c.text.starts_with("Неизвестное") ? 1 : 3, DeviceGeneration);
        if (c.text.empty()) {
            EXPECT_TRUE(boxes.shown.empty());
        } else {
            ASSERT_EQ(1u, boxes.shown.size());
            EXPECT_EQ(c.text, boxes.shown[0].text);
            EXPECT_EQ(c.caption, boxes.shown[0].caption);
        }
        window.FormActivate();  // reads nothing
        form.reset();
        if (ActiveNet)
            ReleaseActiveNet();
    }
}

// Whole files of every shape the recording gives keep reading: the heat meter's totals after
// the records, padding before a later data offset, a last record without its unused byte, a
// leap day, and a file without records.
TEST_F(FileArchiveTest, WholeFilesOfEveryShapeAreRead) {
    struct Case {
        const char* what;
        std::function<void(sim::ArchiveFileBuilder&)> build;
        std::size_t cutBytes;  // taken off the end of the file
        std::size_t records;
    };
    const Case cases[] = {
        {"totals after the records",
         [](auto& f) {
             DailyHeatMeter(f).Registers({1, 2, 3});
         },
         0, 8},
        {"a later data offset",
         [](auto& f) {
             f.DataOffset(24).Raw({0, 0, 0, 0});
             Records(f, 2);
         },
         0, 2},
        {"no unused byte after the last record", [](auto& f) { DailyHeatMeter(f); }, 1, 8},
        {"a leap day", [](auto& f) { DailyHeatMeter(f).Newest(59, 23, 29, 2, 16); }, 0, 8},
        {"no records", [](auto& f) { f.Kind(2).Newest(0, 0, 8, 3, 15); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        sim::ArchiveFileBuilder file;
        c.build(file);
        line = "-o\"" + file.WriteCut(file.Build().size() - c.cutBytes) + "\"";
        form = std::make_unique<TForm5>(line);
        form->FormShow();
        ASSERT_FALSE(form->CloseRequested());
        auto* lmr = dynamic_cast<ALmr*>(form->Device);
        ASSERT_NE(nullptr, lmr);
        form->FormActivate();
        EXPECT_EQ(c.records, lmr->Records.size());
        EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
        form.reset();
        if (ActiveNet)
            ReleaseActiveNet();
    }
}

TEST_F(FileArchiveTest, ARelativePathIsTakenFromTheProgramsFolder) {
    sim::ArchiveFileBuilder file;
    std::filesystem::copy_file(DailyHeatMeter(file).Write(), folder.Folder() + "/march.arc");
    // Moves the working directory away, so that the relative name can only be found through the
    // program's folder.
    std::filesystem::current_path("/");
    auto& window = Open("-o\"march.arc\"");
    EXPECT_FALSE(window.CloseRequested());
    EXPECT_NE(nullptr, dynamic_cast<ALmr*>(window.Device));
}

TEST_F(FileArchiveTest, TheSettingsFileIsOnlyRead) {
    // Lines ended by LF alone: a write-back would end them with CR LF.
    folder.WriteSettings(false, "COM1", 3, "LmrDetail.xltx", "DpvDetail.xltx", "\n");
    const std::string before = folder.ReadSettings();
    sim::ArchiveFileBuilder file;
    Open(DailyHeatMeter(file)).FormActivate();
    // The window is destroyed before the comparison, so a write made on closing would be noticed
    // as well.
    form.reset();
    EXPECT_EQ(before, folder.ReadSettings());
}

TEST_F(FileArchiveTest, AMissingSettingsFileIsShownAndClosesTheWindow) {
    // Removed after the fixture wrote it, so the window meets the missing file when it opens.
    std::filesystem::remove(folder.SettingsFile());
    sim::ArchiveFileBuilder file;
    auto& window = Open(DailyHeatMeter(file));
    EXPECT_TRUE(window.CloseRequested());
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_NE(std::string::npos, boxes.shown[0].text.find("net.cfg"));
    // No net was made, which is why the fixture's destructor tests ActiveNet before releasing it.
    EXPECT_EQ(nullptr, ActiveNet);
}

}  // namespace
