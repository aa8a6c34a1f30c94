// The parameter-change dialog against a simulated flowmeter whose registers follow a small
// catalogue: what the show reads for generation 0, what each write button puts on the wire, the
// clock's date-time number in both decimal separators, and the failures.

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/Change.h"
#include "device/ADevice.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/NumberText.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimCatalogueDevice.h"
#include "sim/SimFlowmeter.h"
#include "sim/WindowTestSupport.h"

namespace {

using sim::Bytes;

// Builds the byte sequence a write must put on the wire: slave address 1, Modbus function 16,
// start register, register count, byte count, then the words, each number high byte first.
// WritePdu(13, {0x1105}) gives 1, 16, 0, 13, 0, 1, 2, 0x11, 0x05. The count's high byte is fixed
// at 0 and the byte count is a single byte, so at most 127 words fit.
Bytes WritePdu(std::uint16_t start, std::vector<std::uint16_t> words) {
    Bytes pdu{1,
              16,
              std::uint8_t(start >> 8),
              std::uint8_t(start),
              0,
              std::uint8_t(words.size()),
              std::uint8_t(2 * words.size())};
    for (auto w : words) {
        pdu.push_back(std::uint8_t(w >> 8));
        pdu.push_back(std::uint8_t(w));
    }
    return pdu;
}

class ChangeDialogTest : public ::testing::Test {
protected:
    ChangeDialogTest() {
        sim::EnsureQtApplication();
        catalogue = folder.Folder() + "/DpvTest.txt";
        std::ofstream(catalogue) << "No 13 int\r\naoption 128 int\r\nclock 200 srtclock\r\n"
                                    "clockWr 210 srtclock\r\n";
        settings = std::make_unique<ADeviceSet>(folder.SettingsFile());
        settings->PortName = pty.SlavePath();
        slave = std::make_unique<sim::SimCatalogueDevice>(pty.MasterFd(), catalogue);
        net = std::make_unique<ANet>(settings.get(), &log);
        device = std::make_unique<ADevice>(net.get(), settings.get(), catalogue);
        oldSeparator = platform::DecimalSeparator();
        DeviceGeneration = 0;
        dialog = std::make_unique<TOKBottomDlg>();
        dialog->DpvDevice = device.get();
    }
    ~ChangeDialogTest() override {
        dialog.reset();
        device.reset();
        net.reset();
        slave->Stop();
        platform::SetDecimalSeparator(oldSeparator);
        DeviceGeneration = 0;
    }
    void Show() {
        dialog->show();
        QApplication::processEvents();
    }
    // The one message shown since the last clear, with the dialog's error caption.
    void ExpectOneError(const std::string& text) const {
        ASSERT_EQ(1u, boxes.shown.size());
        EXPECT_EQ(text, boxes.shown[0].text);
        EXPECT_EQ("Ошибка", boxes.shown[0].caption);
    }
    std::vector<Bytes> Writes() const {
        std::vector<Bytes> writes;
        for (const auto& r : slave->Requests())
            if (r.pdu.size() > 1 && r.pdu[1] == 16)
                writes.push_back(r.pdu);
        return writes;
    }

    HookRecorder hooks;
    sim::MessageBoxRecorder boxes;
    sim::ProgramFolderFixture folder;
    std::string catalogue;
    apptest::CursorLog<RecordingLog> log;
    sim::Pty pty;
    std::unique_ptr<ADeviceSet> settings;
    std::unique_ptr<sim::SimCatalogueDevice> slave;
    std::unique_ptr<ANet> net;
    std::unique_ptr<ADevice> device;
    std::unique_ptr<TOKBottomDlg> dialog;
    char oldSeparator;
};

TEST_F(ChangeDialogTest, GenerationZeroShowsAddressBaudRateAndModeTheDeviceHolds) {
    // The device reports the address in the low byte and the baud rate in the high byte: 0x0305 is
    // address 5 with rate number 3, shown as 9600. Writing uses the opposite order.
    slave->SetEntryRegisters("No", {0x0305});
    slave->SetEntryRegisters("aoption", {1});
    Show();
    EXPECT_EQ("5", dialog->Edit2->text().toStdString());
    EXPECT_EQ("9600", dialog->ComboBox1->currentText().toStdString());
    EXPECT_EQ(1, dialog->ArchiveModeIndex());
    for (QWidget* w :
         {static_cast<QWidget*>(dialog->ComboBox1), static_cast<QWidget*>(dialog->OKBtn),
          static_cast<QWidget*>(dialog->RadioGroup1), static_cast<QWidget*>(dialog->Button2),
          static_cast<QWidget*>(dialog->DateTimePicker1)})
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(boxes.shown.empty());
}

// The simulated flowmeter of each generation over its sample catalogue keeps what the dialog
// writes in its own form: the clock reads back as set through "clock", and in generation 0 the
// address, baud rate and archive mode show again at the next show (and as the header
// parameters "NAddr" and "Brate"), while registers 13 and 128 keep what was written.
TEST_F(ChangeDialogTest, EachGenerationsFlowmeterShowsAgainWhatTheDialogWrote) {
    const char* const catalogues[] = {"DpvGlobals.txt", "DpvGlobals.txt", "Dpv3Globals.txt",
                                      "Dpv4Globals.txt"};
    for (std::uint8_t generation = 0; generation <= 3; ++generation) {
        SCOPED_TRACE(int(generation));
        DeviceGeneration = generation;
        const std::string sample =
            std::string(TELKORA_SOURCE_DIR) + "/tests/sim/sample/" + catalogues[generation];
        slave->Stop();
        device.reset();
        slave = std::make_unique<sim::SimFlowmeter>(pty.MasterFd(), sample, generation);
        device = std::make_unique<ADevice>(net.get(), settings.get(), sample);
        dialog->DpvDevice = device.get();
        Show();
        dialog->DateTimePicker1->setDate(QDate(2025, 12, 9));
        dialog->DateTimePicker2->setTime(QTime(12, 34, 56));
        dialog->Button1->click();
        ASSERT_TRUE(device->ExecuteCommand("clock"));
        EXPECT_EQ(">12:34:56   09.12.25", device->ResultText);
        EXPECT_TRUE(boxes.shown.empty());
        if (generation != 0)
            continue;
        Show();
        dialog->Edit2->setText("17");
        dialog->ComboBox1->setCurrentText("19200");
        dialog->OKBtn->click();
        Show();
        EXPECT_EQ("17", dialog->Edit2->text().toStdString());
        EXPECT_EQ("19200", dialog->ComboBox1->currentText().toStdString());
        dialog->RadioGroup1Daily->click();
        dialog->Button2->click();
        Show();
        EXPECT_EQ(1, dialog->ArchiveModeIndex());
        EXPECT_EQ("17", dialog->Edit2->text().toStdString());
        dialog->reject();
        device->ExecuteCommand("NAddr");
        EXPECT_EQ("=17", device->ResultText);
        device->ExecuteCommand("Brate");
        EXPECT_EQ("=19200", device->ResultText);
        EXPECT_EQ(0x1105, slave->Register(13));
        EXPECT_EQ(0x0100, slave->Register(128));
        EXPECT_TRUE(boxes.shown.empty());
    }
}

TEST_F(ChangeDialogTest, ValuesTheListsDoNotOfferSelectNothingAndWriteWhatTheDeviceHeld) {
    // Address 0x11 is 17 and fits the edit field, but rate 9 and mode 7 have no entry, so both
    // selections are -1. OK must still send the held rate: the bytes swap from 0x0911 to 0x1109.
    slave->SetEntryRegisters("No", {0x0911});
    slave->SetEntryRegisters("aoption", {7});
    Show();
    EXPECT_EQ(-1, dialog->ComboBox1->currentIndex());
    EXPECT_EQ(-1, dialog->ArchiveModeIndex());
    dialog->OKBtn->click();
    EXPECT_EQ(0x1109, slave->Register(13));
}

// Restored from minimized, the dialog is shown again by the window system: that is no new show,
// and what the user typed stays.
TEST_F(ChangeDialogTest, RestoringTheMinimizedDialogKeepsWhatTheUserTyped) {
    slave->SetEntryRegisters("No", {0x0305});
    Show();
    dialog->Edit2->setText("17");
    // Taken after the first show, so a repeated read of the registers would raise the count and
    // fail the last check.
    const std::size_t asked = slave->RequestCount();
    dialog->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    dialog->setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_EQ("17", dialog->Edit2->text().toStdString());
    EXPECT_EQ(asked, slave->RequestCount());
}

// The text typed, the index chosen in the baud rate list, and the register word expected from
// them.
struct AddressCase {
    const char* address;
    int baud;
    std::uint16_t written;
};

TEST_F(ChangeDialogTest, AddressAndBaudRateGoToRegister13AddressFirst) {
    // The word is the low byte of the address times 256 plus the list index. 17 is 0x11, so index
    // 5 gives 0x1105; 300 is 0x012C, of which only 0x2C is kept, giving 0x2C00.
    const AddressCase cases[] = {{"17", 5, 0x1105}, {"300", 0, 0x2C00}, {"0", 6, 0x0006}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // OK closes the dialog, so each case shows it anew, and the requests of the case before
        // must not be counted again.
        slave->ClearRequests();
        Show();
        dialog->Edit2->setText(c.address);
        dialog->ComboBox1->setCurrentIndex(c.baud);
        dialog->OKBtn->click();
        EXPECT_EQ((std::vector<Bytes>{WritePdu(13, {c.written})}), Writes());
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ChangeDialogTest, ArchiveModeGoesToRegister128ModeFirst) {
    Show();
    dialog->RadioGroup1Daily->click();
    dialog->Button2->click();
    // Daily is mode 1 and travels in the high byte with a zero low byte, hence 0x0100.
    EXPECT_EQ((std::vector<Bytes>{WritePdu(128, {0x0100})}), Writes());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ChangeDialogTest, AnAddressThatIsNoNumberShowsTheConversionErrorAndWritesNothing) {
    Show();
    // The text fails as a whole; the leading 1 is not taken as an address. The dialog closes after
    // the message as it does after a successful write.
    dialog->Edit2->setText("1a");
    dialog->OKBtn->click();
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ("'1a' is not a valid integer value", boxes.shown[0].text);
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(dialog->isVisible());
}

// 8 March 2015 at noon is day 42071.5 of the class library's calendar; the device's clock
// words are second:minute, hour:day, month:year as the interpreter writes a date-time number.
TEST_F(ChangeDialogTest, TheClockIsWrittenAsTheDateTimeNumberOfThePickedMoment) {
    struct Case {
        std::uint8_t generation;
        char separator;
        std::uint16_t address;
    };
    // Generation 0 writes the clock to "clockWr" at 210, the others to "clock" at 200. The
    // separators vary because the moment passes through a number with a fraction, which must
    // survive a comma as well as a point.
    const Case cases[] = {{2, ',', 200}, {1, '.', 200}, {0, ',', 210}, {3, '.', 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.generation));
        DeviceGeneration = c.generation;
        platform::SetDecimalSeparator(c.separator);
        slave->ClearRequests();
        Show();
        dialog->DateTimePicker1->setDate(QDate(2015, 3, 8));
        dialog->DateTimePicker2->setTime(QTime(12, 0, 0));
        dialog->Button1->click();
        // Noon on 8 March 2015 gives 0x0000 for second and minute, 0x0C08 for hour 12 and day 8,
        // and 0x030F for month 3 and year 15.
        EXPECT_EQ((std::vector<Bytes>{WritePdu(c.address, {0x0000, 0x0C08, 0x030F})}), Writes());
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(ChangeDialogTest, LaterGenerationsOfferOnlyTheClockAndReadNothing) {
    DeviceGeneration = 2;
    Show();
    EXPECT_EQ(0u, slave->RequestCount());
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (w->property("Tag").isValid()) {
            // The "Tag" property decides what stays: controls tagged 0 are visible, those with
            // another tag are hidden. Widgets without the property are not checked.
            EXPECT_EQ(w->property("Tag").toInt() == 0, w->isVisible())
                << w->objectName().toStdString();
        }
    // The dialog has to be closed first, so that the next Show is a new show and the visibility is
    // worked out again.
    dialog->reject();
    // A later flowmeter of generation 0 gets its controls back.
    DeviceGeneration = 0;
    Show();
    EXPECT_TRUE(dialog->OKBtn->isVisible());
    EXPECT_TRUE(dialog->RadioGroup1->isVisible());
}

// A later generation sees only the clock group and Cancel: no empty room where the hidden
// generation-0 controls would be.
TEST_F(ChangeDialogTest, ALaterGenerationsDialogIsSizedToTheControlsItShows) {
    DeviceGeneration = 2;
    QSize shown, fitting;
    apptest::WhenModal<TOKBottomDlg>([&](TOKBottomDlg* d) {
        shown = d->size();
        fitting = d->sizeHint();
        d->reject();
    });
    dialog->ShowModalFor(device.get());
    EXPECT_EQ(fitting, shown);
}

TEST_F(ChangeDialogTest, ActivationPutsTheComputersClockIntoThePickers) {
    Show();
    // A date far in the past makes sure that pickers left untouched would fail the check.
    dialog->DateTimePicker1->setDate(QDate(2001, 1, 1));
    const QDateTime before = QDateTime::currentDateTime();
    dialog->FormActivate();
    EXPECT_EQ(before.date(), dialog->DateTimePicker1->date());
    EXPECT_LE(std::abs(dialog->DateTimePicker2->time().secsTo(before.time())), 2);
}

TEST_F(ChangeDialogTest, ShowingTheDialogPutsTheComputersClockIntoThePickers) {
    DeviceGeneration = 2;
    dialog->show();
    // A display server answers the show in its own time.
    for (int i = 0; i < 300 && dialog->DateTimePicker1->date() != QDate::currentDate(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(QDate::currentDate(), dialog->DateTimePicker1->date());
    EXPECT_LE(std::abs(dialog->DateTimePicker2->time().secsTo(QTime::currentTime())), 5);
}

TEST_F(ChangeDialogTest, AFailedWriteSaysOperationFailedAndClosesAllTheSame) {
    settings->Retries = 1;
    settings->Timeout = 1;
    Show();
    slave->Script(sim::SimReply::Silence());
    dialog->Button2->click();
    ExpectOneError("Operation failed");
    EXPECT_FALSE(dialog->isVisible());
}

// A failed "aoption" read leaves the value views with the "No" word: none of it may be
// written back as an archive mode the device never had.
TEST_F(ChangeDialogTest, WithoutAModeReadOrChosenTheArchiveModeWriteIsRefused) {
    settings->Retries = 1;
    settings->Timeout = 1;
    slave->SetEntryRegisters("No", {0x0305});
    slave->SetEntryRegisters("aoption", {1});
    slave->Script(sim::SimReply::Normal());   // "No"
    slave->Script(sim::SimReply::Silence());  // "aoption"
    Show();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(-1, dialog->ArchiveModeIndex());

    dialog->Button2->click();
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(1, slave->Register(128));
    ExpectOneError("Режим накопления архива не выбран");

    // A mode the user chose is written.
    Show();
    dialog->RadioGroup1Daily->setChecked(true);
    dialog->Button2->click();
    EXPECT_EQ((std::vector<Bytes>{WritePdu(128, {0x0100})}), Writes());
}

// The device refuses the clock (exception 4) or does not answer at all: the interpreter's
// command still returns true, but the write did not take.
TEST_F(ChangeDialogTest, AClockWriteTheDeviceRefusesOrNeverAnswersSaysOperationFailed) {
    settings->Retries = 1;
    settings->Timeout = 1;
    struct Case {
        const char* what;
        std::uint8_t generation;
        sim::SimReply reply;
    };
    const Case cases[] = {{"exception 4", 2, sim::SimReply::Exception(4)},
                          {"exception 4", 0, sim::SimReply::Exception(4)},
                          {"no answer", 2, sim::SimReply::Silence()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", generation " + std::to_string(c.generation));
        DeviceGeneration = c.generation;
        boxes.shown.clear();
        Show();
        slave->Script(c.reply);
        dialog->Button1->click();
        ExpectOneError("Operation failed");
        EXPECT_FALSE(dialog->isVisible());
    }
}

// A device keeps register 128 as written, the mode in the high byte: the next show reads
// 0x0100 for a daily archive, which selects neither item. Writing then must not send a mode
// nobody chose (0x0100 would otherwise go out as 00 00, hourly).
TEST_F(ChangeDialogTest, AModeValueTheListDoesNotOfferSelectsNothingAndIsNeverWrittenBack) {
    for (const std::uint16_t held : {std::uint16_t(0x0100), std::uint16_t(2), std::uint16_t(7)}) {
        SCOPED_TRACE(held);
        slave->SetEntryRegisters("aoption", {held});
        slave->ClearRequests();
        boxes.shown.clear();
        Show();
        EXPECT_EQ(-1, dialog->ArchiveModeIndex());
        dialog->Button2->click();
        EXPECT_TRUE(Writes().empty());
        EXPECT_EQ(held, slave->Register(128));
        ExpectOneError("Режим накопления архива не выбран");
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(ChangeDialogTest, TheBusyCursorShowsWhileADialogWriteExchangesWithTheDevice) {
    QPushButton* const buttons[] = {dialog->OKBtn, dialog->Button1, dialog->Button2};
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        Show();
        dialog->RadioGroup1Daily->setChecked(true);
        log.shapes.clear();
        button->click();
        ASSERT_FALSE(log.shapes.empty());
        EXPECT_EQ(std::vector<Qt::CursorShape>(log.shapes.size(), Qt::WaitCursor), log.shapes);
        EXPECT_EQ(nullptr, QApplication::overrideCursor());
    }
}

TEST_F(ChangeDialogTest, AFailedReadOfTheAddressClosesTheDialogWithoutAMessage) {
    settings->Retries = 1;
    settings->Timeout = 1;
    // Scripted before the show this time, so the silence meets the first read, that of "No".
    slave->Script(sim::SimReply::Silence());
    Show();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(1u, slave->RequestCount());  // "aoption" is not read
}

}  // namespace
