#pragma once
// The settings dialog: edits the main window's settings object. Values reach the object on OK
// (the disconnect choice and the additional settings at once) and "net.cfg" when the main window
// closes. Made per use by the main window's settings command.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <string>

#include "app/TRadioGroup.h"
#include "app/TUpDown.h"
#include "link/ADeviceSet.h"

class TForm1 : public QDialog {
    Q_OBJECT
public:
    // The settings are not owned.
    TForm1(QWidget* owner, ADeviceSet* settings);

    // Fills the controls from the settings and binds the "..." buttons to their edits.
    void FormCreate();

    void BitBtn1Click();                     // OK: stores, closes
    void Button1Click();                     // "Default" modem string
    void Button2Click();                     // additional settings
    void Button3Click();                     // shows or hides the exchange-log window
    void Button4Click(QPushButton* sender);  // one of the four "..." buttons
    void CheckBox2Click();

    // The file dialog of the "..." buttons: the chosen path, empty when cancelled. A test puts
    // its own chooser here.
    std::function<QString(QWidget* parent, const QString& folder, const QString& filter)>
        OpenDialog1;
    static const char* const OpenDialogFilter;

    QComboBox* ComboBox2;      // port
    TRadioGroup* RadioGroup2;  // interface
    TRadioGroup* RadioGroup3;  // Modbus framing
    QComboBox* ComboBox1;      // baud rate
    QLineEdit* Edit1;          // modem initialisation string
    QPushButton* Button1;      // "Default"
    QLineEdit* Edit2;          // slave address
    TUpDown* UpDown1;
    QLineEdit* Edit3;      // phone number or "IP:Port"
    QCheckBox* CheckBox1;  // RTS
    QLineEdit* Edit4;
    QLineEdit* Edit5;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    QPushButton* Button7;
    QCheckBox* CheckBox2;  // disconnect after an archive read
    QPushButton* Button3;  // exchange-log window
    QPushButton* Button2;  // additional settings
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // cancel

private:
    ADeviceSet* settings_;
};

extern TForm1* Form1;

// The file name of a chosen path: the part after its last '/' or '\'.
std::string FileNameOfPath(const std::string& path);
