#include "app/TForm4.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DialogSize.h"
#include "link/ACOMSet.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"

TForm4* Form4 = nullptr;

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setObjectName("Form4");
    setWindowTitle("Дополнительные настройки");
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName("Edit2");
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName("Edit3");
    Button1 = new QPushButton("ОК", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton("Отмена", this);
    Button2->setObjectName("Button2");
    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow("Пауза между запросами, мс", Edit1);
    fields->addRow("Количество  попыток повторных запросов при сбое", Edit2);
    fields->addRow("Таймаут на  запрос и на ответ", Edit3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    KeepDialogSize(*this, {windowTitle()});
}

void TForm4::Button1Click() {
    // A time-out outside what the links can wait would be cut to the bound anyway; the user is
    // told, and the dialog stays open. A text that is no number is the settings dialog's to
    // report, as for the other fields.
    int timeout = 0;
    if (platform::TryStrToInt(Edit3->text().toStdString(), timeout) &&
        (timeout < 1 || timeout > ACOMSet::MaxTimeoutSeconds)) {
        platform::MessageBox(
            "Таймаут должен быть от 1 до " + std::to_string(ACOMSet::MaxTimeoutSeconds) + " с",
            "Ошибка", platform::MbOk);
        Edit3->setFocus();
        return;
    }
    accept();
}
