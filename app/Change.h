#pragma once
// The parameter-change dialog of a connected flowmeter: its clock for every generation, and for
// generation 0 also its network address with its baud rate and its archive accumulation mode.
// Made once at start-up and shown modally by the main window's flowmeter command; each of the
// three write buttons closes the dialog once its write has run, whatever the outcome.

#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolButton>
#include <cstdint>

#include "device/ADevice.h"

// Arrow buttons that step the number in an edit within a range (the address field's up-down).
class TAddressUpDown : public QWidget {
    Q_OBJECT
public:
    TAddressUpDown(QLineEdit* edit, int minimum, int maximum, QWidget* parent = nullptr);
    int Position() const;
    void SetPosition(int position);  // clamped into the range; writes the edit's text
    void Step(bool up);

private:
    QLineEdit* edit_;
    int min_;
    int max_;
    int position_;
};

class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    // Register of the network address (high byte) and baud-rate index (low byte).
    static constexpr std::uint16_t AddressRegister = 13;
    // Register of the archive accumulation mode (high byte).
    static constexpr std::uint16_t ArchiveModeRegister = 128;

    explicit TOKBottomDlg(QWidget* parent = nullptr);

    // The main window's entry: shows the dialog modally, centred on the screen, for its
    // flowmeter device (may be null: the dialog then reads and writes nothing).
    int ShowModalFor(ADevice* flowmeter);

    // Handlers.
    void FormShow();
    void FormActivate();
    void OKBtnClick();
    void Button1Click();
    void Button2Click();

    // The selected archive mode, -1 when none is.
    int ArchiveModeIndex() const;
    void SetArchiveModeIndex(int index);

    // The main window's flowmeter device (TFormMain::DpvDevice), not owned.
    ADevice* DpvDevice = nullptr;

    QFrame* Bevel1;
    QLabel* Label1;
    QLabel* Label3;
    QComboBox* ComboBox1;
    QLineEdit* Edit2;
    TAddressUpDown* UpDown1;
    QPushButton* OKBtn;
    QFrame* Bevel2;
    QLabel* Label2;
    QDateEdit* DateTimePicker1;
    QTimeEdit* DateTimePicker2;
    QPushButton* Button1;
    QGroupBox* RadioGroup1;
    QRadioButton* RadioGroup1Hourly;
    QRadioButton* RadioGroup1Daily;
    QPushButton* Button2;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Runs a write handler and closes the dialog after it, as the write buttons' modal result
    // does.
    void WriteAndClose(void (TOKBottomDlg::*handler)());
    // Sized to the controls shown, centred on the screen.
    void FitAndCentre();
    bool WriteRegister(std::uint16_t address, std::uint16_t value);

    QButtonGroup* modes_;
    // The baud-rate index the show read, kept for an address write whose list has nothing
    // selected (a device value the list does not offer), so that the write leaves the baud rate
    // as the device has it.
    int baudIndexRead_ = 0;
};

extern TOKBottomDlg* OKBottomDlg;
