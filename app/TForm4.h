#pragma once
// The additional-settings dialog: the pause between requests, the number of attempts and the
// time-out. Made once at start-up; the settings dialog fills its edits, shows it and stores
// what it holds when it closes with OK.

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    QLineEdit* Edit1;  // pause between requests, ms
    QLineEdit* Edit2;  // attempts
    QLineEdit* Edit3;  // time-out, s
    QPushButton* Button1;
    QPushButton* Button2;

    // OK: refuses a time-out outside 1 .. ACOMSet::MaxTimeoutSeconds with a message and stays
    // open; otherwise closes with OK.
    void Button1Click();
};

extern TForm4* Form4;
