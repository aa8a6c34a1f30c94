#pragma once
// The identification dialog "ID Report": identifies the current device afresh each time it is
// shown and shows its maker, product and serial number.

#include <QDialog>
#include <QLineEdit>

class TSlaveID : public QDialog {
    Q_OBJECT
public:
    explicit TSlaveID(QWidget* owner = nullptr);

    // One identification exchange through the main window's current device, then the fields;
    // after a failed exchange they show what the device last reported.
    void FormActivate();

    QLineEdit* Edit4;  // maker
    QLineEdit* Edit5;  // product
    QLineEdit* Edit6;  // serial number

protected:
    void showEvent(QShowEvent* event) override;
};

extern TSlaveID* SlaveID;
