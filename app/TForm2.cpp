#include "app/TForm2.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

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
    // The log is never edited: an undo history would keep every line once more.
    Memo1->setUndoRedoEnabled(false);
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
        Append(text);
    } else {
        QMetaObject::invokeMethod(
            this, [this, text] { Append(text); }, Qt::QueuedConnection);
    }
}

void TForm2::Append(const QString& text) {
    Memo1->appendPlainText(text);
    QTextDocument* document = Memo1->document();
    const int over = document->blockCount() - KeptLines;
    if (over < DroppedTogether)
        return;
    // The oldest lines go in batches: the memo lays itself out again at every drop
    // from its top, which line by line would cost a full log's layout for every new line.
    QScrollBar* bar = Memo1->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    const int top = bar->value();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, over);
    cursor.removeSelectedText();
    // A reader further up keeps the lines in view that were there.
    if (!atEnd)
        bar->setValue(std::max(0, top - over));
}
