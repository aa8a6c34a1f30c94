/*
 * Builds a modal form of three text edits with two buttons that only end it as accepted or
 * rejected. The edits hold raw text, so filling them beforehand and converting them afterwards
 * falls to the caller.
 */
#include "app/TForm4.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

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
    // Enter pressed in an edit clicks this button, so it accepts the dialog.
    Button1->setDefault(true);
    Button2 = new QPushButton("Отмена", this);
    Button2->setObjectName("Button2");
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    // The inner layouts get their owner only when addLayout puts them into the outer one.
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
}
