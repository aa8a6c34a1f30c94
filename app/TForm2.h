#pragma once
// The exchange-log window "InfoLine": one read-only memo that every link writes its lines into.
// It lives for the whole run and is never cleared by the program; only lines beyond the number it
// keeps drop off its top.

#include <QPlainTextEdit>
#include <QWidget>
#include <string>

#include "link/ALogSink.h"

class TForm2 : public QWidget, public ALogSink {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // One line of the log (UTF-8). Lines from another thread are added on the window thread.
    void AddLine(const std::string& line) override;

    // The log keeps at least its most recent KeptLines lines; older ones drop off its top,
    // DroppedTogether at a time.
    static constexpr int KeptLines = 100000;
    static constexpr int DroppedTogether = 1000;

    QPlainTextEdit* Memo1;

private:
    void Append(const QString& text);
};

extern TForm2* Form2;
