#pragma once
// The archive-read dialog: the user picks the archive kind and the period, and the dialog reads
// that part of the connected device's archive record by record through the device's archive
// operations, which fill the report. Made once at start-up and shown modally by the main
// window's archive command for its current device.
//
// The read runs inside the Start handler and lets pending window messages through after every
// record; that is how Cancel and the report's progress messages reach the dialog meanwhile.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <cstdint>

#include "device/ADevice.h"
#include "platform/Hooks.h"

class TForm3 : public QDialog, public platform::MessageTarget {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    // The main window's entry: shows the dialog modally for its current device
    // (TFormMain::CurrentDevice; null shows nothing to read). The caller then releases the
    // device when the settings ask to disconnect after an archive.
    int ShowModalFor(ADevice* currentDevice);

    // Handlers.
    void FormShow();
    void ComboBox1Change();
    void BitBtn1Click();
    void BitBtn2Click();
    void WMReportProgress(std::intptr_t wParam, std::intptr_t lParam);

    // Posted messages reach the dialog here, from any thread; the report progress is handled
    // on the window thread.
    void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override;

    // Whether a read runs (from Start until the dialog closes).
    bool Reading() const { return reading_; }

    // The device the next show reads from (the main window's current device), not owned.
    ADevice* CurrentDevice = nullptr;
    // The device of this show, not owned.
    ADevice* Device = nullptr;
    bool StopRequested = false;

    QComboBox* ComboBox1;
    QLabel* Label1;
    QDateEdit* DateTimePicker1;
    QTimeEdit* DateTimePicker2;
    QLabel* Label2;
    QDateEdit* DateTimePicker3;
    QTimeEdit* DateTimePicker4;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QCheckBox* CheckBox1;
    QProgressBar* ProgressBar1;
    QProgressBar* ProgressBar2;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    class ChoicesLock;
    // Runs a command whose outcome the show does not test; an error leaves the views as they
    // are.
    void Command(const char* name);
    // Sets both pickers of a position; a date the device's clock cannot make is brought into
    // the calendar (day and month into their ranges).
    static void SetPickers(QDateEdit* date, QTimeEdit* time, int year, int month, int day, int hour,
                           int minute);
    // Steps 2 on of Start: the cursors, the count, the records and the end of the read.
    void Read();
    // Ends the dialog after a read.
    void Finish();

    bool reading_ = false;
};

extern TForm3* Form3;
