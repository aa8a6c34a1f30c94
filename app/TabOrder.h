#pragma once
// Tab order as the user reads a window: the controls in the order given. A control that takes
// no focus itself (a group of radio buttons, a pair of arrow buttons) stands for the controls
// inside it that do.

#include <QWidget>
#include <vector>

inline void SetTabOrder(const std::vector<QWidget*>& controls) {
    std::vector<QWidget*> chain;
    for (QWidget* control : controls) {
        if (control->focusPolicy() & Qt::TabFocus) {
            chain.push_back(control);
            continue;
        }
        for (QWidget* inner : control->findChildren<QWidget*>())
            if (inner->focusPolicy() & Qt::TabFocus)
                chain.push_back(inner);
    }
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}
