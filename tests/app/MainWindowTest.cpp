// The main window on the offscreen platform against the simulated slave on a pseudo-terminal
// (and on loopback TCP for the listening socket): Connect's probe and choice of family and
// generation, the request pass and loop, the service field, the address and phone fields, the
// exchange log and "net.cfg" written back on close. Waits go through the sleep hook.

#include "app/TFormMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScreen>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/Arc.h"
#include "app/StartUp.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TSlaveID.h"
#include "device/ALmr.h"
#include "link/ANet.h"
#include "platform/Cp1251.h"
#include "platform/ProgramFolder.h"
#include "reports/ReportReadBack.h"
#include "sim/PeFileBuilder.h"
#include "sim/Pty.h"
#include "sim/SimEventLog.h"
#include "sim/SimMemory.h"
#include "sim/SimSlave.h"
#include "sim/SimTcp.h"

namespace {

using sim::Bytes;

// Each test gets its own folder with settings and catalogues, a fake device on a pseudo-terminal
// and a freshly built window. A test then clicks a button, types in a field or calls a handler
// directly, and judges the outcome from the memo text, the requests the device received and the
// message boxes caught meanwhile. The fixture sets the program's globals (FormMain, Form2,
// DeviceGeneration, CommandLine) before a test and clears the forms and the generation after it,
// because the window works through them. Files and globals must be ready before the window is
// constructed, and the window must go before the exchange log and the device it uses.
std::vector<std::string> Lines(const QPlainTextEdit* memo) {
    std::vector<std::string> lines;
    const QString text = memo->toPlainText();
    // Splitting an empty text would give one empty string, so an empty memo is answered here with
    // no lines at all. Tests rely on telling that apart from a memo holding one blank line.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

// A key typed into a widget: its press, then its release.
void Type(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Counts the lines that begin with the prefix. An empty prefix matches every line, which gives the
// total.
long CountLines(const QPlainTextEdit* memo, const std::string& prefix) {
    long n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so a prefix
    // occurring later in it is not counted.
    for (const std::string& line : Lines(memo))
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// Takes UTF-8 from the test source and stores it as CP1251. Binary mode keeps the line ends
// exactly as the test spells them, so both "\r\n" and "\n" lists can be tried.
void WriteFile(const std::string& path, const std::string& utf8) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << platform::Utf8ToCp1251(utf8);
}

// The counterpart of WriteFile: reads CP1251 back as UTF-8. A carriage return before the line feed
// is dropped, so the comparison does not depend on the kind of line end.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(platform::Cp1251ToUtf8(line));
    }
    return lines;
}

class MainWindowTest : public ::testing::Test {
protected:
    // The order matters: the program path is redirected first, then the files are written and the
    // device is given its data, and the window comes last because it takes its start state from
    // all of these.
    void SetUp() override {
        oldCurrent_ = std::filesystem::current_path();
        platform::SetProgramPathOverride(folder.File("tlk"));
        {
            // The file has to exist before the settings object opens it, so an empty one is
            // created and closed first. The enclosing block ends the settings object's life, which
            // puts the values on disk before the window is built.
            const std::string cfg = folder.File("net.cfg");
            { std::ofstream touch(cfg, std::ios::binary); }
            ADeviceSet settings(cfg);  // written back when it goes
            settings.PortName = pty.SlavePath();
            settings.Timeout = 1;
            // With a single try and no pauses, one unanswered request is enough to fail an
            // exchange, so a test needs to script only one silence.
            settings.Retries = 1;
            settings.Pause = 0;
            settings.RtsDelay = 0;
            settings.SlaveAddress = 1;
            settings.PhoneOrHost = "0";  // the listening socket takes a free port
        }
        // The same two entries go under every catalogue name, so a test can switch the product and
        // still find a float at 100 and an integer at 104.
        const std::string catalogue = "Fl 100 float\r\nIn 104 int\r\n";
        for (const char* name : {"LmrGlobals.txt", "Lmr3Globals.txt", "Lmr4Globals.txt",
                                 "DpvGlobals.txt", "Dpv3Globals.txt"})
            WriteFile(folder.File(name), catalogue);
        // The low word comes first: 0x0000 and 0x3FC0 combine to 0x3FC00000, the float 1.5. It
        // fills registers 100 and 101.
        slave.SetRegisters(100, {0x0000, 0x3FC0});  // 1.5
        slave.SetRegisters(104, {42});
        Identify("LMR-1 2500");
        // An earlier test may have left its own values in these globals. The constructor decides
        // from the command line whether the service field is shown, so the reset must come before
        // it.
        CommandLine.clear();
        DeviceGeneration = 0;
        // The exchange log form exists before the main window and is deleted after it, so the
        // window has somewhere to log during its whole life.
        Form2 = new TForm2;
        window = std::make_unique<TFormMain>();
        FormMain = window.get();
    }
    // Takes things down in the reverse of their use: the window while its log and its device still
    // exist, then the log form, then the simulated device. The current directory is restored with
    // an error code instead of an exception, so a failure there cannot break the teardown.
    void TearDown() override {
        window.reset();
        FormMain = nullptr;
        delete Form2;
        Form2 = nullptr;
        slave.Stop();
        DeviceGeneration = 0;
        platform::SetProgramPathOverride("");
        std::error_code ignored;
        std::filesystem::current_path(oldCurrent_, ignored);
    }

    // Sets what the device answers to an identification request. The last two bytes are the serial
    // number, low byte first: 0x39, 0x30 is 0x3039, or 12345.
    void Identify(const std::string& product) {
        slave.SetReportSlaveId(sim::ReportSlaveIdBody("Maker", product, {0x39, 0x30}));
    }
    std::vector<Bytes> Pdus() const {
        std::vector<Bytes> pdus;
        for (const sim::SimRequest& r : slave.Requests())
            pdus.push_back(r.pdu);
        return pdus;
    }
    // The first byte of a recorded request is the device address and the second the function code,
    // so anything shorter than two bytes cannot match.
    long Requests(std::uint8_t function) const {
        long n = 0;
        for (const Bytes& pdu : Pdus())
            n += pdu.size() > 1 && pdu[1] == function;
        return n;
    }
    // Connects and then forgets the traffic and memo text this caused, so later counts start from
    // zero. Message boxes are not cleared. A failed assertion here leaves only this helper, and
    // the calling test goes on.
    void ConnectHeatMeter() {
        window->BitBtn2Click();
        ASSERT_TRUE(window->CurrentDevice);
        slave.ClearRequests();
        window->Memo1->clear();
    }
    // Pumps the window's events until done() or a few seconds have passed.
    bool PumpUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        // The time limit turns an event that never comes into a failed expectation instead of a
        // hanging test. Events are handled on this thread, which is also the window's.
        while (!done() && timer.elapsed() < 8000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once more after the loop, so a condition met by the very last round of events
        // still counts.
        return done();
    }

    apptest::TempFolder folder;
    apptest::MessageBoxes boxes;
    apptest::Sleeps sleeps;
    sim::Pty pty;
    // Built from the descriptor of the member above it, so the pseudo-terminal must stay declared
    // first. It is then also destroyed after the slave.
    sim::SimSlave slave{pty.MasterFd()};
    std::unique_ptr<TFormMain> window;

private:
    std::filesystem::path oldCurrent_;
};

}  // namespace

// The "1" and "0" expected in the fields are the slave address and the phone or host that SetUp
// stored, which shows the window was filled from the file.
TEST_F(MainWindowTest, StartsWithTheSettingsInItsFieldsAndTheDeviceControlsOff) {
    EXPECT_EQ(window->windowTitle(), "Modbus Telkora  V5.30");
    EXPECT_EQ(window->Edit2->text(), "1");
    EXPECT_EQ(window->Edit3->text(), "0");
    EXPECT_FALSE(window->SpeedButton1->isEnabled());
    EXPECT_FALSE(window->Button3->isEnabled());
    EXPECT_TRUE(window->Button6->isHidden());
    EXPECT_TRUE(window->Edit1->isHidden());  // no service code on the command line
    EXPECT_EQ(ActiveNet, nullptr);
    EXPECT_FALSE(window->CurrentDevice);
}

// The command line must equal the service code exactly: one trailing space is enough to keep the
// field hidden.
TEST_F(MainWindowTest, ServiceFieldShowsForTheServiceCommandLineOnly) {
    for (const auto& [line, shown] : std::vector<std::pair<std::string, bool>>{
             {"-4719", true}, {"-4719 ", false}, {"", false}}) {
        CommandLine = line;
        ServiceAccessCode = "-4719";
        TFormMain other;
        EXPECT_EQ(!other.Edit1->isHidden(), shown) << "'" << line << "'";
        other.FormClose();
    }
}

TEST_F(MainWindowTest, WithoutNetCfgTheWindowCannotBeBuilt) {
    // The fixture's window goes before the file is removed, since settings are written back as
    // they go and could create the file anew.
    window.reset();
    std::filesystem::remove(folder.File("net.cfg"));
    EXPECT_THROW(TFormMain(), ESettingsError);
}

TEST_F(MainWindowTest, ConnectIdentifiesAHeatMeterAndShowsItsIdentity) {
    window->BitBtn2Click();
    ASSERT_TRUE(window->CurrentDevice);
    // LmrDevice is a typed view of the same object that CurrentDevice owns, so the two must be set
    // and cleared together. DpvDevice stays null for this family.
    EXPECT_EQ(window->LmrDevice, dynamic_cast<ALmr*>(window->CurrentDevice.get()));
    EXPECT_EQ(window->DpvDevice, nullptr);
    EXPECT_EQ(DeviceGeneration, 1);
    EXPECT_TRUE(window->CurrentDevice->Logger);  // generation 1 reads the event log
    EXPECT_EQ(window->CurrentDevice->RequestListFile, "ParamListLMR.txt");
    EXPECT_TRUE(window->SpeedButton1->isEnabled());
    EXPECT_FALSE(window->Button3->isEnabled());
    EXPECT_TRUE(window->Button6->isHidden());
    // The probe's identification and the device's own.
    EXPECT_EQ(Requests(0x11), 2);
    EXPECT_TRUE(boxes.shown.empty());
    // The result text starts with a line break: an empty first line.
    EXPECT_EQ(Lines(window->Memo1),
              (std::vector<std::string>{"", "Производство: Maker", "Продукт: LMR-1 2500",
                                        "Серийный номер: 12345"}));
    // A second Connect adds its lines below, again after an empty one.
    window->BitBtn2Click();
    // Each Connect adds four lines, the blank one included, so the second one starts at index 4.
    EXPECT_EQ(Lines(window->Memo1).size(), 8u);
    EXPECT_EQ(Lines(window->Memo1).at(4), "");
    EXPECT_GT(CountLines(Form2->Memo1, ""), 0);  // the link logged into the exchange log
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, AGenerationThreeFlowmeterGetsTheParameterAndReprogrammingButtons) {
    Identify("DPV5LS 4500");
    window->BitBtn2Click();
    ASSERT_TRUE(window->CurrentDevice);
    EXPECT_NE(window->DpvDevice, nullptr);
    EXPECT_EQ(window->LmrDevice, nullptr);
    EXPECT_EQ(DeviceGeneration, 3);
    EXPECT_FALSE(window->CurrentDevice->Logger);
    EXPECT_TRUE(window->Button3->isEnabled());
    EXPECT_FALSE(window->Button6->isHidden());

    // A failed Connect hides the reprogramming button again and leaves no device.
    slave.Script(sim::SimReply::Silence());
    window->BitBtn2Click();
    EXPECT_FALSE(window->CurrentDevice);
    EXPECT_EQ(window->DpvDevice, nullptr);
    EXPECT_TRUE(window->Button6->isHidden());
    EXPECT_FALSE(window->SpeedButton1->isEnabled());
    EXPECT_NE(ActiveNet, nullptr);  // the link stays until the next Connect
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, AConnectThatCannotOpenTheCatalogueLeavesTheDeviceControlsOff) {
    Identify("DPV5LS 4500");
    window->BitBtn2Click();
    ASSERT_FALSE(window->Button6->isHidden());
    // This flowmeter reads its catalogue from the Lmr4 file even though its product name starts
    // with DPV. The removal comes after a successful Connect so that there are enabled buttons to
    // lose.
    std::filesystem::remove(folder.File("Lmr4Globals.txt"));
    window->BitBtn2Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("Lmr4Globals.txt"), std::string::npos);
    EXPECT_FALSE(window->CurrentDevice);
    // No device: the buttons of the previous one must not stay as if it were there.
    EXPECT_TRUE(window->Button6->isHidden());
    EXPECT_FALSE(window->SpeedButton1->isEnabled());
}

// The probe is answered, so the link works and is kept, but no device class matches the name. That
// is why there is one identification request here and not the usual two.
TEST_F(MainWindowTest, AnUnknownProductIsNamedInAMessageAndGivesNoDevice) {
    Identify("XYZ 2000");
    window->BitBtn2Click();
    EXPECT_FALSE(window->CurrentDevice);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Неизвестное устройство:\r\nXYZ 2000");
    EXPECT_EQ(boxes.shown[0].caption, "");
    EXPECT_FALSE(window->SpeedButton1->isEnabled());
    EXPECT_NE(ActiveNet, nullptr);
    EXPECT_EQ(Requests(0x11), 1);
}

TEST_F(MainWindowTest, ADeviceThatFailsItsSecondIdentificationIsReleased) {
    // The first scripted reply serves the probe and the second the new device's own
    // identification. The device object therefore already exists when the exchange fails, and it
    // must be released without a message or any memo text.
    slave.Script(sim::SimReply::Normal());
    slave.Script(sim::SimReply::Silence());
    window->BitBtn2Click();
    EXPECT_FALSE(window->CurrentDevice);
    EXPECT_EQ(window->LmrDevice, nullptr);
    EXPECT_FALSE(window->SpeedButton1->isEnabled());
    EXPECT_TRUE(Lines(window->Memo1).empty());
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, RequestPassEndsAtTheFirstFailingLine) {
    ConnectHeatMeter();
    // The blank line is skipped. The unknown name is what fails: it ends the pass quietly, with no
    // request and no message, and the second "Fl" is never reached.
    WriteFile(folder.File("ParamListLMR.txt"), "Fl\r\n\r\nIn\r\nNoSuchName\r\nFl\r\n");
    window->BitBtn1Click();
    const std::vector<std::string> lines = Lines(window->Memo1);
    ASSERT_EQ(lines.size(), 2u) << window->Memo1->toPlainText().toStdString();
    EXPECT_EQ(lines[0].rfind("Fl", 0), 0u);
    // Only a digit of the value is looked for, which leaves the number's format open.
    EXPECT_NE(lines[0].find("1"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("In", 0), 0u);
    EXPECT_NE(lines[1].find("42"), std::string::npos);
    EXPECT_EQ(Requests(3), 2);  // the line after the failing one is not sent
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, RequestLoopRepeatsPassesUntilTheBoxIsCleared) {
    ConnectHeatMeter();
    WriteFile(folder.File("ParamListLMR.txt"), "Fl\nIn\n");
    window->CheckBox1->setChecked(true);
    int passes = 0;
    // BitBtn1Click does not return while the box is checked, so the test can act only from inside
    // the message pump. The pump runs once per pass here: clearing the box on the third call gives
    // three passes of two requests, six in all.
    const auto old = platform::SetProcessMessagesHook([&] {
        if (++passes == 3)
            window->CheckBox1->setChecked(false);
    });
    window->BitBtn1Click();
    // The hook refers to local variables of this test, so it must be replaced before they go out
    // of scope.
    platform::SetProcessMessagesHook(old);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(Requests(3), 6);
    EXPECT_EQ(Lines(window->Memo1).size(), 2u);  // each pass starts with a cleared memo
}

// A loop whose link can no longer send anything (the port went away) stops after that pass with
// the connection message instead of running empty passes as fast as the window thread can.
TEST_F(MainWindowTest, RequestLoopStopsOnceTheLinkCannotSend) {
    ConnectHeatMeter();
    WriteFile(folder.File("ParamListLMR.txt"), "Fl\nIn\n");
    window->CheckBox1->setChecked(true);
    int passes = 0;
    const auto old = platform::SetProcessMessagesHook([&] {
        if (++passes == 2)
            ActiveNet->Handle.Close();  // unplugged during the second pass' pump
        if (passes == 50)
            window->CheckBox1->setChecked(false);
    });
    window->BitBtn1Click();
    platform::SetProcessMessagesHook(old);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(Requests(3), 4);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Отсутсвует соединение");
    EXPECT_EQ(boxes.shown[0].caption, "ЛМР-1");
    EXPECT_EQ(CountLines(Form2->Memo1, "Посылка невозможна"), 1);

    // A loop whose device only stays silent keeps going: every pass waits for its answers.
    ConnectHeatMeter();
    boxes.shown.clear();
    slave.Script(sim::SimReply::Silence());
    passes = 0;
    const auto again = platform::SetProcessMessagesHook([&] {
        if (++passes == 3)
            window->CheckBox1->setChecked(false);
    });
    window->CheckBox1->setChecked(true);
    window->BitBtn1Click();
    platform::SetProcessMessagesHook(again);
    EXPECT_EQ(passes, 3);
    EXPECT_TRUE(boxes.shown.empty());
}

// A link whose release takes its time, as a modem's hang-up does: what the window showed and did
// while the release waited.
class SlowReleaseLink : public ANet {
public:
    struct Seen {
        bool busyCursor = false;
        bool windowsServed = false;  // what was posted to the windows before the close ran
    };
    SlowReleaseLink(ACOMSet* settings, Seen* seen, const bool* posted)
        : ANet(settings, nullptr, NoSerialPort{}), seen_(seen), posted_(posted) {}
    ~SlowReleaseLink() override {
        platform::Sleep(1000);
        const QCursor* cursor = QApplication::overrideCursor();
        seen_->busyCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
        seen_->windowsServed = *posted_;
    }

private:
    Seen* seen_;
    const bool* posted_;
};

TEST_F(MainWindowTest, ClosingShowsTheBusyCursorAndKeepsTheWindowsServedWhileTheLinkGoes) {
    ConnectHeatMeter();
    window->ReleaseDevice();
    ReleaseActiveNet();
    SlowReleaseLink::Seen seen;
    bool posted = false;
    ActiveNet = new SlowReleaseLink(window->DeviceSet.get(), &seen, &posted);
    QMetaObject::invokeMethod(
        Form2, [&] { posted = true; }, Qt::QueuedConnection);
    window->close();
    EXPECT_EQ(ActiveNet, nullptr);
    EXPECT_TRUE(seen.busyCursor);
    EXPECT_TRUE(seen.windowsServed);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowTest, RequestErrorsAreShownAndNothingIsSent) {
    ConnectHeatMeter();
    // No request list at all.
    window->BitBtn1Click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("ParamListLMR.txt"), std::string::npos);
    // The missing list is noticed before any exchange, so the device hears nothing.
    EXPECT_EQ(slave.RequestCount(), 0u);

    // A line the interpreter cannot take ends the run with the connection message.
    WriteFile(folder.File("ParamListLMR.txt"), "Fl\n=5\nIn\n");
    window->BitBtn1Click();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, "Отсутсвует соединение");
    EXPECT_EQ(boxes.shown[1].caption, "ЛМР-1");
    EXPECT_EQ(Lines(window->Memo1).size(), 1u);  // the interrupted pass keeps its lines
}

TEST_F(MainWindowTest, CommandsStartedDuringARunningExchangeLeaveItsDeviceAlone) {
    ConnectHeatMeter();
    WriteFile(folder.File("ParamListLMR.txt"), "Fl\n");
    window->CheckBox1->setChecked(true);
    ADevice* const device = window->CurrentDevice.get();
    ANet* const link = ActiveNet;
    int pumps = 0;
    // The handlers are called from within the running pass, just as a click processed by the
    // message pump would call them. While a pass runs they must do nothing, or the loop would go
    // on with a deleted device.
    const auto old = platform::SetProcessMessagesHook([&] {
        ++pumps;
        window->BitBtn2Click();  // Connect would release the device of the running pass
        window->Edit1KeyUp(Qt::Key_Return);
        if (pumps == 2)
            window->close();  // waits for the loop, which ends after this pass
    });
    window->BitBtn1Click();
    platform::SetProcessMessagesHook(old);
    EXPECT_EQ(pumps, 2);
    // Connect and the service field would both begin with an identification, so a count of zero
    // shows that neither got as far as the link.
    EXPECT_EQ(Requests(0x11), 0);
    EXPECT_EQ(window->CurrentDevice.get(), device);
    EXPECT_EQ(ActiveNet, link);
    // The close asked for meanwhile follows once the run has ended.
    EXPECT_TRUE(PumpUntil([&] { return ActiveNet == nullptr; }));
    EXPECT_FALSE(window->CurrentDevice);
}

TEST_F(MainWindowTest, ServiceFieldWritesTheRegisterBetweenTwoConnects) {
    struct Case {
        const char* text;
        std::uint8_t first, second;
    };
    for (const Case& c :
         {Case{"4660", 0x34, 0x12}, Case{"65536", 0, 0}, Case{"0", 0, 0}, Case{"-1", 0xFF, 0xFF}}) {
        SCOPED_TRACE(c.text);
        slave.ClearRequests();
        window->Edit1->setText(c.text);
        Type(window->Edit1, Qt::Key_Return);
        const std::vector<Bytes> pdus = Pdus();
        ASSERT_EQ(pdus.size(), 5u);  // probe and device of each Connect, the write between
        EXPECT_EQ(pdus[2], (Bytes{1, 0x10, 0x80, 0x15, 0, 1, 2, c.first, c.second}));
        EXPECT_TRUE(window->CurrentDevice);
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindowTest, ServiceFieldActsOnlyOnEnterAndRefusesText) {
    window->Edit1->setText("12");
    Type(window->Edit1, Qt::Key_A);
    EXPECT_EQ(slave.RequestCount(), 0u);

    window->Edit1->setText("12x");
    window->Edit1KeyUp(Qt::Key_Enter);
    EXPECT_EQ(slave.RequestCount(), 0u);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "'12x' is not a valid integer value");
}

TEST_F(MainWindowTest, HoldingEnterInTheServiceFieldWritesTheRegisterOnce) {
    // A held key repeats as release and press pairs; only the key's own release counts.
    window->Edit1->setText("4660");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(window->Edit1, &press);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r", true);
        QCoreApplication::sendEvent(window->Edit1, &repeated);
        QKeyEvent again(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
        QCoreApplication::sendEvent(window->Edit1, &again);
    }
    EXPECT_EQ(slave.RequestCount(), 0u);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(window->Edit1, &release);
    EXPECT_EQ(Requests(0x10), 1);
}

// The Enter that answers the field's error box is pressed in the box and released in the field
// once the box has gone: that release must not run the field again.
TEST_F(MainWindowTest, AnEnterReleasedInTheServiceFieldWithoutItsPressDoesNothing) {
    window->Edit1->setText("12x");
    Type(window->Edit1, Qt::Key_Return);
    ASSERT_EQ(boxes.shown.size(), 1u);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(window->Edit1, &release);
    EXPECT_EQ(boxes.shown.size(), 1u);

    // A press the field lost with its focus does not count either.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(window->Edit1, &press);
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(window->Edit1, &out);
    QCoreApplication::sendEvent(window->Edit1, &release);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(slave.RequestCount(), 0u);
}

TEST_F(MainWindowTest, TheExchangeLogOpensBesideOrBelowTheMainWindowWithinTheScreen) {
    Form2->show();
    window->show();
    QCoreApplication::processEvents();
    const QRect desktop = window->screen()->availableGeometry();
    const QRect main = window->frameGeometry(), log = Form2->frameGeometry();
    EXPECT_FALSE(main.intersects(log)) << desktop.width() << "x" << desktop.height();
    EXPECT_TRUE(desktop.contains(main));
    EXPECT_TRUE(desktop.contains(log));
    window->close();
}

using CursorLog = apptest::CursorLog<TForm2>;

TEST_F(MainWindowTest, TheBusyCursorShowsWhileTheWindowExchangesWithTheDevice) {
    WriteFile(folder.File("ParamListLMR.txt"), "Fl\nIn\n");
    WriteFile(folder.File("LmrGlobals.txt"),
              "Fl 100 float\r\nIn 104 int\r\nG1dog 20 float _G1dog\r\nLogPointer 50 int\r\n");
    sim::SimMemory(slave).Set(20, {0x00, 0x00, 0xC0, 0x3F});
    sim::SimEventLog events(slave, 50);
    events.EmptyRing();
    auto* log = new CursorLog;
    delete Form2;
    Form2 = log;
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"Connect", [&] { window->BitBtn2Click(); }},
        {"Request", [&] { window->BitBtn1Click(); }},
        {"Identification",
         [&] {
             apptest::WhenModal<TSlaveID>([](TSlaveID* dialog) { dialog->reject(); });
             window->SpeedButton1Click();
         }},
        {"Parameters", [&] { window->Button5Click(); }},
        {"Event log", [&] { window->Button7Click(); }},
        {"Request without an answer",
         [&] {
             slave.Script(sim::SimReply::Silence());
             window->BitBtn1Click();
         }},
    };
    for (const auto& [what, command] : commands) {
        SCOPED_TRACE(what);
        log->shapes.clear();
        command();
        ASSERT_FALSE(log->shapes.empty());
        EXPECT_EQ(std::vector<Qt::CursorShape>(log->shapes.size(), Qt::WaitCursor), log->shapes);
        EXPECT_EQ(nullptr, QApplication::overrideCursor());
        ASSERT_TRUE(window->CurrentDevice);
    }
}

TEST_F(MainWindowTest, FieldsEditTheSettingsAndNetCfgIsWrittenOnClose) {
    // The address is kept in one byte: 300 - 256 = 44. An empty field falls back to address 1.
    window->Edit2->setText("300");
    EXPECT_EQ(window->DeviceSet->SlaveAddress, 44);
    window->Edit2->clear();
    EXPECT_EQ(window->DeviceSet->SlaveAddress, 1);
    window->Edit2->setText("9");
    window->UpDown1->Step(true);
    EXPECT_EQ(window->Edit2->text(), "10");
    EXPECT_EQ(window->DeviceSet->SlaveAddress, 10);
    window->Edit3->setText("192.168.1.5:5010");
    EXPECT_EQ(window->DeviceSet->PhoneOrHost, "192.168.1.5:5010");

    // The simulated device must answer to the address just typed, or Connect would meet only
    // silence. The host typed above is merely stored, as the connection still runs over the
    // pseudo-terminal.
    slave.SetAddress(10);
    ConnectHeatMeter();
    window->close();
    EXPECT_FALSE(window->CurrentDevice);
    EXPECT_EQ(ActiveNet, nullptr);
    const std::vector<std::string> lines = ReadLines(folder.File("net.cfg"));
    // The size is asserted first because the next two lines index into the file: the address is
    // its fifth line and the phone or host its sixth.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[4], "10");
    EXPECT_EQ(lines[5], "192.168.1.5:5010");
}

TEST_F(MainWindowTest, TheIdentificationDialogIdentifiesAfreshEachTime) {
    ConnectHeatMeter();
    std::vector<std::string> fields;
    // The action is registered before the click, because the click returns only when the modal
    // dialog has closed. It copies the fields out while the dialog still exists.
    apptest::WhenModal<TSlaveID>([&](TSlaveID* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ID Report");
        fields = {dialog->Edit4->text().toStdString(), dialog->Edit5->text().toStdString(),
                  dialog->Edit6->text().toStdString()};
        dialog->reject();
    });
    // The product changes after Connect, so "LMR-1 2600" can reach the dialog only through a new
    // request and not from what the device remembered.
    Identify("LMR-1 2600");
    window->SpeedButton1->click();
    EXPECT_EQ(fields, (std::vector<std::string>{"Maker", "LMR-1 2600", "12345"}));
    EXPECT_EQ(Requests(0x11), 1);
    EXPECT_EQ(SlaveID, nullptr);

    // Without a device the button does nothing.
    window->ReleaseDevice();
    // The handler is called directly, which bypasses the button's enabled state and tests its own
    // check for a missing device.
    window->SpeedButton1Click();
    EXPECT_EQ(Requests(0x11), 1);
}

TEST_F(MainWindowTest, TheSettingsCommandRefreshesTheFieldsWhateverTheResult) {
    // As with any modal dialog here, the action has to be in place before the button is clicked.
    // The values typed in the dialog must show up both in the window's fields and in its settings.
    apptest::WhenModal<TForm1>([](TForm1* dialog) {
        dialog->Edit3->setText("10.1.1.1:6000");
        dialog->Edit2->setText("12");
        dialog->BitBtn1->click();
    });
    window->Button1->click();
    EXPECT_EQ(window->Edit3->text(), "10.1.1.1:6000");
    EXPECT_EQ(window->Edit2->text(), "12");
    EXPECT_EQ(window->DeviceSet->SlaveAddress, 12);
    EXPECT_EQ(Form1, nullptr);
}

TEST_F(MainWindowTest, InternetConnectMakesThreeClientLinksWhenNoDeviceAnswers) {
    window->DeviceSet->Interface = InterfaceInternet;
    window->DeviceSet->PhoneOrHost = "127.0.0.1:1";  // nothing listens there
    window->show();
    // Showing the window is what opens the listening socket. Connect then closes it, and it does
    // not reopen when the attempts fail.
    ASSERT_TRUE(window->ServerSocket.IsOpen());
    window->BitBtn2Click();
    EXPECT_FALSE(window->CurrentDevice);
    EXPECT_FALSE(window->ServerSocket.IsOpen());  // closed for the rest of the run
    EXPECT_EQ(CountLines(Form2->Memo1, "Attempt to connect 127.0.0.1:1"), 3);
    // One four-second wait belongs to each attempt. The waits are recorded by the sleep hook, so
    // the test does not spend the twelve seconds.
    EXPECT_EQ(sleeps.Count(4000), 3);
    EXPECT_FALSE(window->SpeedButton1->isEnabled());
    EXPECT_TRUE(boxes.shown.empty());

    // A port part that is no number ends Connect with the conversion message and no link.
    window->DeviceSet->PhoneOrHost = "127.0.0.1:port";
    window->BitBtn2Click();
    // Unlike a device that does not answer, a bad port leaves no link at all: the one from the
    // previous Connect is gone and no new one is made.
    EXPECT_EQ(ActiveNet, nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "'port' is not a valid integer value");
}

TEST_F(MainWindowTest, ClientSocketErrorKeepsRefusalAndTimeOutQuietAndShowsAnyOther) {
    struct Case {
        int code;
        int left;             // the code after the event
        const char* message;  // empty: nothing shown
    };
    const Case cases[] = {
        {10061, 0, ""},
        {10060, 0, ""},
        {10065, 10065, "Socket error: No route to host (10065)"},
        {10054, 10054, "Socket error: Connection reset by peer (10054)"},
        {11001, 11001, "Socket error: Name or service not known (11001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        boxes.shown.clear();
        int code = c.code;
        // The code is passed by reference. The handler sets it to 0 for the two quiet errors, and
        // leaves any other code as it was after showing it.
        window->ClientSocket1Error(code);
        EXPECT_EQ(code, c.left);
        if (*c.message == '\0') {
            EXPECT_TRUE(boxes.shown.empty());
        } else {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text, c.message);
            EXPECT_EQ(boxes.shown[0].caption, "Telkora");
        }
    }
}

TEST_F(MainWindowTest, InternetConnectToAHostThatIsNotFoundShowsTheSocketErrorOfEachAttempt) {
    window->DeviceSet->Interface = InterfaceInternet;
    // A malformed name fails in the resolver itself, without asking any name server.
    window->DeviceSet->PhoneOrHost = "bad..name:5002";
    window->show();
    window->BitBtn2Click();
    EXPECT_FALSE(window->CurrentDevice);
    EXPECT_EQ(CountLines(Form2->Memo1, "Connection is not established."), 3);
    // The error is reported once per attempt, so three attempts give three boxes. A refused
    // connection in the same situation gives none.
    ASSERT_EQ(boxes.shown.size(), 3u);
    for (const apptest::MessageBoxes::Shown& shown : boxes.shown)
        EXPECT_EQ(shown.text, "Socket error: Name or service not known (11001)");
}

TEST_F(MainWindowTest, ClientSocketErrorMetOnAnotherThreadIsShownOnTheWindowThread) {
    std::vector<std::pair<std::string, std::thread::id>> shown;
    // The fixture's recorder is replaced for this test because the thread that shows the box
    // matters as well as the text.
    const platform::MessageBoxHook old = platform::SetMessageBoxHook(
        [&shown](const std::string& text, const std::string&, unsigned) {
            shown.emplace_back(text, std::this_thread::get_id());
            return static_cast<int>(platform::IdOk);
        });
    window->ClientSocket1->SetAddress("bad..name", 5002);
    std::thread other([this] { window->ClientSocket1->Open(); });
    other.join();
    // The other thread has already finished here, so its error is waiting in the window's queue.
    // The box appears only when this thread pumps events.
    EXPECT_TRUE(shown.empty());  // not from the other thread
    EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Socket error: Name or service not known (11001)");
    EXPECT_EQ(shown[0].second, std::this_thread::get_id());
    platform::SetMessageBoxHook(old);
}

TEST_F(MainWindowTest, ADeviceThatConnectsToTheListeningPortIsConnectedOverIt) {
    window->DeviceSet->PortName = folder.File("no-such-port");  // the interface is not used
    window->show();
    ASSERT_TRUE(window->ServerSocket.IsOpen());
    // The settings ask for port 0, so the system picks a free one and the real number must be read
    // from the open socket.
    const std::uint16_t port = window->ServerSocket.Port();
    EXPECT_EQ(Lines(Form2->Memo1).at(0), "Listen to " + std::to_string(port) + " ...");

    std::unique_ptr<sim::SimTcpPeer> peer = sim::ConnectSimTcp(port);
    ASSERT_TRUE(peer);
    // The identity is set before events are pumped, so it is in place when the window starts to
    // talk to the new connection.
    peer->Slave().SetReportSlaveId(sim::ReportSlaveIdBody("Maker", "LMR-1 3100", {1, 0}));
    ASSERT_TRUE(PumpUntil([&] { return window->CurrentDevice != nullptr; }));
    EXPECT_NE(window->LmrDevice, nullptr);
    EXPECT_EQ(DeviceGeneration, 2);
    EXPECT_EQ(CountLines(Form2->Memo1, "Connect to:127.0.0.1"), 1);
    EXPECT_EQ(sleeps.Count(5000), 1);
    // The usual two identifications went over the accepted connection, and the pseudo-terminal saw
    // none. That shows the configured interface was bypassed.
    EXPECT_EQ(peer->Slave().RequestCount(), 2u);
    EXPECT_EQ(slave.RequestCount(), 0u);

    // The device hangs up: the listening line comes again.
    peer->Disconnect();
    EXPECT_TRUE(PumpUntil([&] { return CountLines(Form2->Memo1, "Listen to ") == 2; }));
}

TEST_F(MainWindowTest, FirmwareVersionsComeFromTheLibraryInTheProgramFolder) {
    sim::PeFileBuilder library;
    // The explicit length of 15 keeps the zero byte and the "tail" after it in the resource, and
    // reading must stop at the zero. The 60 characters of the second are cut to 51, and the
    // missing number 3 ends the list, so the fourth is not read.
    library.Add(std::string("VERSION"), std::uint16_t(1), std::string("LMR4 i45.1\0tail", 15))
        .Add(std::string("VERSION"), std::uint16_t(2), std::string(60, 'v'))
        .Add(std::string("VERSION"), std::uint16_t(4), std::string("after a gap"));
    const Bytes image = library.Build();
    std::ofstream(folder.File("updsrc.dll"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    window->show();
    EXPECT_EQ(window->FirmwareVersions,
              (std::vector<std::string>{"LMR4 i45.1", std::string(51, 'v')}));
    EXPECT_NE(window->UpdateModule, nullptr);
    const std::vector<std::string> log = Lines(Form2->Memo1);
    // The listening line comes first, followed by one line for each version found.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "LMR4 i45.1");
}

TEST_F(MainWindowTest, WithoutTheFirmwareLibraryTheVersionListIsEmpty) {
    window->show();
    EXPECT_TRUE(window->FirmwareVersions.empty());
    EXPECT_EQ(window->UpdateModule, nullptr);
    // Only the listening line is logged. A missing library is not reported.
    EXPECT_EQ(Lines(Form2->Memo1).size(), 1u);
}

TEST_F(MainWindowTest, TheParameterWorkbookHoldsTheDeviceAndItsLabelledParameters) {
    std::filesystem::copy_file(std::string(TELKORA_BINARY_DIR) + "/app/LmrDetail.xltx",
                               folder.File("LmrDetail.xltx"));
    // One header parameter with a report label (read from the memory image), one without.
    WriteFile(folder.File("LmrGlobals.txt"), "G1dog 20 float _G1dog\r\nD1 104 int\r\n");
    // The image holds the float low byte first: 00 00 C0 3F is 0x3FC00000, or 1.5, the number
    // expected in the labelled cell.
    sim::SimMemory(slave).Set(20, {0x00, 0x00, 0xC0, 0x3F});
    ConnectHeatMeter();
    window->DeviceSet->LmrDetailTemplate = "LmrDetail.xltx";
    // Must exist before the click, so that it catches the workbook and any message box instead of
    // letting them open.
    readback::ShownWorkbooks shown;
    window->Button5->click();

    ASSERT_EQ(shown.Shown().size(), 1u) << ::testing::PrintToString(shown.Boxes());
    EXPECT_TRUE(shown.Boxes().empty());
    const readback::Workbook book(shown.Shown()[0]);
    ASSERT_TRUE(book.Ok());
    EXPECT_TRUE(book.Holds("_Device", 0, "ЛМР-1"));
    EXPECT_TRUE(book.Holds("_Firmware", 0, "LMR-1 2500"));
    EXPECT_TRUE(book.HoldsNumber("_SerialNo", 12345));
    EXPECT_TRUE(book.HoldsNumber("_G1dog", 1.5));
    EXPECT_EQ(window->CurrentDevice->ReportSink, nullptr);  // given back
    EXPECT_TRUE(Lines(window->Memo1).empty());
}

// A missing template costs only the workbook: one message names the file, and both parameters are
// still requested from the device.
TEST_F(MainWindowTest, WithoutATemplateTheParametersAreStillRead) {
    WriteFile(folder.File("LmrGlobals.txt"), "G1dog 20 float _G1dog\r\nD1 104 int\r\n");
    sim::SimMemory(slave).Set(20, {0x00, 0x00, 0xC0, 0x3F});
    ConnectHeatMeter();
    window->DeviceSet->LmrDetailTemplate = "Missing.xltx";
    readback::ShownWorkbooks shown;
    window->Button5Click();
    ASSERT_EQ(shown.Boxes().size(), 1u);
    EXPECT_NE(shown.Boxes()[0].find("Missing.xltx"), std::string::npos);
    EXPECT_EQ(Requests(3), 2);  // both catalogue parameters; the other names are unknown
    EXPECT_EQ(window->CurrentDevice->ReportSink, nullptr);
}

TEST_F(MainWindowTest, TheEventLogIsAddedToTheMemoOneLinePerTime) {
    std::filesystem::copy_file(std::string(TELKORA_BINARY_DIR) + "/app/LmrDetail.xltx",
                               folder.File("LmrDetail.xltx"));
    // The address in the catalogue and the one given to the simulated log must agree, or the
    // device would look for its log pointer in the wrong place.
    WriteFile(folder.File("LmrGlobals.txt"), "LogPointer 50 int\r\n");
    sim::SimEventLog log(slave, 50);
    log.EmptyRing();
    log.SetSlot(0, 0, 0, 12, 2, 1, 15, 0);   // 02.01.15 12:00:00
    // Sorting goes by the printed text, which starts with the day, so 1 February comes before 2
    // January. The arguments after the slot number run from the second up to the year.
    log.SetSlot(1, 30, 15, 8, 1, 2, 15, 0);  // 01.02.15 08:15:30, sorts first
    log.SetPointer(933 + 10);
    ConnectHeatMeter();
    window->DeviceSet->LmrDetailTemplate = "LmrDetail.xltx";
    window->Memo1->appendPlainText("kept");
    readback::ShownWorkbooks shown;
    window->Button7->click();

    const std::vector<std::string> lines = Lines(window->Memo1);
    ASSERT_EQ(lines.size(), 3u) << window->Memo1->toPlainText().toStdString();
    EXPECT_EQ(lines[0], "kept");  // the memo is not cleared first
    EXPECT_EQ(lines[1].rfind("01.02.15 08:15:30", 0), 0u);
    EXPECT_EQ(lines[2].rfind("02.01.15 12:00:00", 0), 0u);
    EXPECT_EQ(shown.Shown().size(), 1u);
    EXPECT_TRUE(shown.Boxes().empty());
}

TEST_F(MainWindowTest, TheArchiveCommandReleasesTheDeviceAfterItsDialogWhenTheSettingsAsk) {
    Form3 = new TForm3(window.get());
    // The second round connects again, so both settings start from a live device. The first must
    // keep the very same object, and the second must drop it.
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect);
        ConnectHeatMeter();
        ADevice* const device = window->CurrentDevice.get();
        window->DeviceSet->DisconnectAfterArchive = disconnect;
        bool opened = false;
        apptest::WhenModal<TForm3>([&](TForm3* dialog) {
            opened = true;
            dialog->done(QDialog::Rejected);  // closed without reading
        });
        window->Button2->click();
        // Guards against a false success: without it, a command that never opened the dialog would
        // pass the first round.
        EXPECT_TRUE(opened);
        EXPECT_EQ(window->CurrentDevice.get(), disconnect ? nullptr : device);
        EXPECT_EQ(window->LmrDevice, disconnect ? nullptr : window->LmrDevice);
        EXPECT_NE(ActiveNet, nullptr);  // no read ran, so the link stays
    }
    // The window is its Qt parent, but deleting it here is fine: a destroyed child takes itself
    // off the parent's list, so it is not deleted twice.
    delete Form3;
    Form3 = nullptr;
}
