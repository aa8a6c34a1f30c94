// The settings dialog and the additional-settings dialog on the offscreen platform: what they
// show of the settings, what OK, cancel and the immediate controls store.

#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "app/TForm1.h"
#include "app/TForm2.h"
#include "app/TForm4.h"

namespace {

// Each test gets a dialog that works on a settings object owned by the fixture and reached through
// a raw pointer. The tests act on the widgets and then read the settings directly, which shows
// which controls store at once and which wait for OK.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string file = folder.File("net.cfg");
        { std::ofstream touch(file, std::ios::binary); }
        // The file already exists and is empty when its name is handed over, so the values the
        // tests rely on are the ones assigned below.
        settings = std::make_unique<ADeviceSet>(file);
        settings->FileName.clear();  // nothing is written back
        settings->PortName = "COM3";
        settings->Interface = InterfaceInternet;
        settings->Protocol = ProtocolASCII;
        settings->BaudRate = 19200;
        settings->InitString = "ATZ";
        settings->SlaveAddress = 7;
        settings->PhoneOrHost = "10.0.0.1:5005";
        settings->RtsControl = true;
        settings->LmrGeneralTemplate = "LmrGeneral.xltx";
        settings->LmrDetailTemplate = "LmrDetail.xltx";
        settings->DpvGeneralTemplate = "DpvGeneral.xltx";
        settings->DpvDetailTemplate = "DpvDetail.xltx";
        settings->Pause = 100;
        settings->Retries = 3;
        settings->Timeout = 1;
        // Form4 is a global, made here for each test and deleted and nulled in TearDown, so no
        // test can reach the form of the one before.
        Form4 = new TForm4;
        dialog = std::make_unique<TForm1>(nullptr, settings.get());
    }
    void TearDown() override {
        // The dialog goes first, while the settings it points to and Form4 are both still alive.
        dialog.reset();
        delete Form4;
        Form4 = nullptr;
    }

    // Runs the additional-settings dialog with these texts and OK (true) or cancel.
    void RunAdditional(const char* pause, const char* retries, const char* timeout, bool ok) {
        // The handler has to be registered before Button2Click, because a modal dialog holds that
        // call until something closes it. The click at the end of the handler is what lets
        // RunAdditional return.
        apptest::WhenModal<TForm4>([=](TForm4* form) {
            form->Edit1->setText(pause);
            form->Edit2->setText(retries);
            form->Edit3->setText(timeout);
            (ok ? form->Button1 : form->Button2)->click();
        });
        dialog->Button2Click();
    }

    apptest::TempFolder folder;
    apptest::MessageBoxes boxes;
    std::unique_ptr<ADeviceSet> settings;
    std::unique_ptr<TForm1> dialog;
};

}  // namespace

TEST_F(SettingsDialogTest, ShowsTheSettingsAndOkWithoutChangesKeepsThem) {
    EXPECT_EQ(dialog->ComboBox2->currentText(), "COM3");
    EXPECT_EQ(dialog->ComboBox2->count(), 15);
    // Items count from 0, so item 8 is the ninth port. The escaped literal stands for \\.\COM9,
    // and the same form for COM10 must be absent from the list, for which findText gives -1.
    EXPECT_EQ(dialog->ComboBox2->itemText(8), "\\\\.\\COM9");
    EXPECT_EQ(dialog->ComboBox2->findText("\\\\.\\COM10"), -1);
    EXPECT_EQ(dialog->RadioGroup2->ItemIndex(), 2);
    EXPECT_EQ(dialog->RadioGroup3->SelectedText(), "ASCII");
    EXPECT_EQ(dialog->ComboBox1->currentText(), "19200");
    EXPECT_EQ(dialog->Edit2->text(), "7");
    EXPECT_EQ(dialog->Edit3->text(), "10.0.0.1:5005");
    EXPECT_TRUE(dialog->CheckBox1->isChecked());
    EXPECT_EQ(dialog->Edit5->text(), "LmrDetail.xltx");

    // Comparing all saved lines at once also catches a field that OK would alter without a widget
    // checked above showing it.
    const std::vector<std::string> before = settings->SaveLines();
    dialog->BitBtn1->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(settings->SaveLines(), before);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SettingsDialogTest, OkStoresWhatWasChanged) {
    dialog->ComboBox2->setEditText("/dev/ttyUSB7");  // not one of the list's entries
    dialog->RadioGroup2->Item(1)->click();
    dialog->RadioGroup3->Item(0)->click();
    dialog->ComboBox1->setCurrentText("2400");
    dialog->Edit2->setText("150");  // the up-down goes no higher than 100
    dialog->Edit3->setText("8123");
    dialog->CheckBox1->click();
    // OpenDialog1 is a replaceable callback, so no real file dialog opens. It returns a full path,
    // of which just the file name may reach the edit.
    dialog->OpenDialog1 = [](QWidget*, const QString&, const QString&) {
        return QString("/somewhere/else/Other.xlt");
    };
    dialog->Button5->click();
    EXPECT_EQ(dialog->Edit5->text(), "Other.xlt");
    dialog->BitBtn1->click();

    EXPECT_EQ(settings->PortName, "/dev/ttyUSB7");
    EXPECT_EQ(settings->Interface, InterfaceModem);
    EXPECT_EQ(settings->Protocol, ProtocolRTU);
    EXPECT_EQ(settings->BaudRate, 2400);
    EXPECT_EQ(settings->SlaveAddress, 100);
    EXPECT_EQ(settings->PhoneOrHost, "8123");
    EXPECT_FALSE(settings->RtsControl);
    // Button5 changed the detail template alone; its neighbour must come through OK unaltered.
    EXPECT_EQ(settings->LmrGeneralTemplate, "LmrGeneral.xltx");
    EXPECT_EQ(settings->LmrDetailTemplate, "Other.xlt");
}

TEST_F(SettingsDialogTest, EachTemplateButtonFillsItsOwnEditAndACancelledChoiceNothing) {
    // The name has to be cut after the last backslash too, not just after a slash as in the test
    // above.
    QString chosen = "C:\\templates\\Win.xlt";
    // The callback captures chosen by reference, so clearing it later makes the next call answer
    // like a cancelled file dialog, with an empty string.
    dialog->OpenDialog1 = [&](QWidget*, const QString&, const QString&) { return chosen; };
    dialog->Button7->click();
    EXPECT_EQ(dialog->Edit7->text(), "Win.xlt");
    EXPECT_EQ(dialog->Edit6->text(), "DpvGeneral.xltx");
    chosen.clear();
    dialog->Button4->click();
    EXPECT_EQ(dialog->Edit4->text(), "LmrGeneral.xltx");
}

TEST_F(SettingsDialogTest, CancelKeepsAllButTheImmediateControls) {
    dialog->Button1->click();  // "Default"
    EXPECT_EQ(dialog->Edit1->text(), "KJL6J7A2&M9");
    dialog->ComboBox2->setEditText("COM8");
    dialog->CheckBox2->click();
    EXPECT_TRUE(settings->DisconnectAfterArchive);  // at once
    RunAdditional("250", "5", "2", true);
    EXPECT_EQ(settings->Pause, 250);  // at once, before the dialog closes
    EXPECT_EQ(settings->Retries, 5);
    EXPECT_EQ(settings->Timeout, 2);

    // Cancel drops what waits for OK, here the init string and the port. It does not roll back
    // what CheckBox2 and the additional dialog have already stored.
    dialog->BitBtn2->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(settings->InitString, "ATZ");
    EXPECT_EQ(settings->PortName, "COM3");
    EXPECT_TRUE(settings->DisconnectAfterArchive);
    EXPECT_EQ(settings->Pause, 250);
}

TEST_F(SettingsDialogTest, AdditionalSettingsStopAtTheFirstBadFieldAndCancelStoresNothing) {
    // The fields are converted and stored one by one: 300 is stored, "many" raises the message,
    // and the valid 9 after it is never reached.
    RunAdditional("300", "many", "9", true);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("'many'"), std::string::npos);
    EXPECT_EQ(settings->Pause, 300);
    EXPECT_EQ(settings->Retries, 3);
    EXPECT_EQ(settings->Timeout, 1);

    RunAdditional("1", "1", "1", false);
    EXPECT_EQ(settings->Pause, 300);
    EXPECT_EQ(settings->Retries, 3);
}

TEST_F(SettingsDialogTest, BaudRateOutsideTheListStopsOkAfterTheProtocol) {
    settings->BaudRate = 115200;
    // The dialog from SetUp was filled with 19200, so a new one is built to show the changed rate.
    dialog = std::make_unique<TForm1>(nullptr, settings.get());
    EXPECT_EQ(dialog->ComboBox1->currentIndex(), -1);
    dialog->ComboBox2->setEditText("COM5");
    dialog->RadioGroup3->Item(0)->click();
    dialog->Edit1->setText("changed");
    // With no list entry selected the rate text is empty, and its conversion fails. Port and
    // protocol come earlier in the order of storing and are kept; the rate and the init string
    // keep their old values.
    dialog->BitBtn1->click();

    EXPECT_EQ(dialog->result(), QDialog::Accepted);  // closes all the same
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "'' is not a valid integer value");
    EXPECT_EQ(settings->PortName, "COM5");
    EXPECT_EQ(settings->Protocol, ProtocolRTU);
    EXPECT_EQ(settings->BaudRate, 115200);
    EXPECT_EQ(settings->InitString, "ATZ");
}

TEST_F(SettingsDialogTest, InfoButtonShowsAndHidesTheExchangeLog) {
    TForm2 log;
    // The global points to a local window, so it is set back to null before that window leaves
    // scope.
    Form2 = &log;
    dialog->Button3->click();
    EXPECT_TRUE(log.isVisible());
    dialog->Button3->click();
    EXPECT_FALSE(log.isVisible());
    Form2 = nullptr;
}

TEST_F(SettingsDialogTest, TabRunsThroughTheDialogTopToBottomEachFileFieldBeforeItsButton) {
    const std::vector<std::string> layout = {
        "RadioGroup2", "RadioGroup3", "CheckBox1", "ComboBox2", "ComboBox1", "Edit1",
        "Button1",     "Edit2",       "Edit3",     "Edit4",     "Button4",   "Edit5",
        "Button5",     "Edit6",       "Button6",   "Edit7",     "Button7",   "CheckBox2",
        "Button3",     "Button2",     "BitBtn1",   "BitBtn2"};
    EXPECT_EQ(layout, apptest::TabOrder(dialog.get(), layout));
}
