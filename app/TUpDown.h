#pragma once
// An up-down control bound to an edit: two arrow buttons that step a position within a range and
// write it into the edit's text. Setting the position writes the edit's text too, so that the
// edit's own change handler runs, as with the class library's up-down.

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);

    void SetAssociate(QLineEdit* edit);
    void SetRange(int minimum, int maximum);
    int Min() const { return min_; }
    int Max() const { return max_; }

    // The associate's text when it holds an integer (clamped into the range), as the control
    // reads its edit; otherwise the last position set.
    int Position() const;
    // Clamped into the range; writes the associate's text.
    void SetPosition(int position);

    // One arrow click: up (true) or down. The position starts from the associate's text when it
    // holds an integer, so a typed address is stepped from where it stands.
    void Step(bool up);

signals:
    // After an arrow click has moved the position (the class library's OnClick).
    void Click();

private:
    QToolButton* up_;
    QToolButton* down_;
    QPointer<QLineEdit> associate_;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};
