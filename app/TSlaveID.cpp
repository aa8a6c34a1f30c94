#include "app/TSlaveID.h"

#include <QFormLayout>
#include <exception>

#include "app/BusyCursor.h"
#include "app/DialogSize.h"
#include "app/QtHooks.h"
#include "app/TFormMain.h"

TSlaveID* SlaveID = nullptr;

TSlaveID::TSlaveID(QWidget* owner) : QDialog(owner) {
    setObjectName("SlaveID");
    setWindowTitle("ID Report");
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    Edit4 = new QLineEdit(this);
    Edit4->setObjectName("Edit4");
    Edit5 = new QLineEdit(this);
    Edit5->setObjectName("Edit5");
    Edit6 = new QLineEdit(this);
    Edit6->setObjectName("Edit6");
    for (QLineEdit* edit : {Edit4, Edit5, Edit6}) {
        edit->setReadOnly(true);
        edit->setMinimumWidth(260);
    }
    auto* layout = new QFormLayout(this);
    layout->addRow("Производство:", Edit4);
    layout->addRow("Продукт", Edit5);
    layout->addRow("Серийный номер", Edit6);
    KeepDialogSize(*this, {windowTitle()});
}

void TSlaveID::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A modal dialog becomes the active window when it is shown: once per opening.
    FormActivate();
}

void TSlaveID::FormActivate() {
    if (FormMain == nullptr || !FormMain->CurrentDevice)
        return;
    ADevice* device = FormMain->CurrentDevice.get();
    try {
        const BusyCursor cursor;
        device->ExecuteCommand("ReportSlaveID");
    } catch (const std::exception& error) {
        // A garbled answer leaves the last report in place, as a failed one does.
        ShowApplicationError(error.what());
    }
    Edit4->setText(QString::fromStdString(device->Head.Maker));
    Edit5->setText(QString::fromStdString(device->Head.Product));
    Edit6->setText(QString::number(device->Head.SerialNumber));
}
