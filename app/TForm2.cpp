#include "app/TForm2.h"

#include <QMetaObject>
#include <QThread>
#include <QVBoxLayout>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("Form2");
    setWindowTitle("InfoLine");
    // A tool window with only a close button.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    // Also ends the undo history, which would otherwise keep every line once more.
    Memo1->setMaximumBlockCount(KeptLines);
    QFont font("Tahoma");
    font.setPointSize(8);
    Memo1->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    resize(480, 300);
}

void TForm2::AddLine(const std::string& line) {
    const QString text = QString::fromStdString(line);
    if (QThread::currentThread() == thread()) {
        Memo1->appendPlainText(text);
    } else {
        QMetaObject::invokeMethod(
            this, [this, text] { Memo1->appendPlainText(text); }, Qt::QueuedConnection);
    }
}
