/*
 * Keeps an integer position in step with a line edit. An arrow click goes through Step, which
 * reads the typed text by Position, moves by one and writes the result back by SetPosition before
 * Click is emitted.
 */
#include "app/TUpDown.h"

#include <QVBoxLayout>
#include <algorithm>

#include "platform/NumberText.h"

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    up_->setAutoRepeat(true);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    down_->setAutoRepeat(true);
    for (QToolButton* button : {up_, down_}) {
        button->setFixedSize(16, 11);
        button->setFocusPolicy(Qt::NoFocus);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { Step(true); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(false); });
}

void TUpDown::SetAssociate(QLineEdit* edit) {
    associate_ = edit;
}

void TUpDown::SetRange(int minimum, int maximum) {
    min_ = minimum;
    // std::clamp needs min_ <= max_, so a reversed range collapses: SetRange(10, 5) gives 10..10.
    // The edit's text is not rewritten here.
    max_ = std::max(minimum, maximum);
    position_ = std::clamp(position_, min_, max_);
}

void TUpDown::SetPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    if (associate_)
        associate_->setText(QString::number(position_));
}

int TUpDown::Position() const {
    int typed = 0;
    if (associate_ && platform::TryStrToInt(associate_->text().toStdString(), typed))
        return std::clamp(typed, min_, max_);
    return position_;
}

void TUpDown::Step(bool up) {
    // With the range 0..100 and "150" typed, this is 100, and a step down writes 99.
    const int current = Position();
    SetPosition(up ? current + 1 : current - 1);
    emit Click();
}
