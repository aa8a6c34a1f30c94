#include "app/DialogSize.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <algorithm>

namespace {

// Room in a title bar beside its caption: the window's icon and its buttons.
constexpr int TitleBarAllowance = 120;

}  // namespace

int CaptionRoom(const QWidget& window, const QString& caption) {
    QFont bold = window.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(caption) + TitleBarAllowance;
}

void AddWidthFloor(QLayout& layout, int width) {
    if (auto* box = qobject_cast<QBoxLayout*>(&layout)) {
        if (box->direction() == QBoxLayout::TopToBottom ||
            box->direction() == QBoxLayout::BottomToTop) {
            box->addStrut(width);  // a width for the column, no item of its own
            return;
        }
    }
    auto* spacer = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (auto* grid = qobject_cast<QGridLayout*>(&layout))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else
        layout.addItem(spacer);
}

void KeepDialogSize(QDialog& dialog, const QStringList& captions) {
    QLayout* layout = dialog.layout();
    if (layout == nullptr)
        return;
    int width = 0;
    for (const QString& caption : captions)
        width = std::max(width, CaptionRoom(dialog, caption));
    // A column's floor costs nothing; elsewhere the floor takes a row, needed only when the
    // controls are narrower than the caption. Controls hidden later (a device generation that
    // has fewer of them) make a column narrower than it is now.
    if (qobject_cast<QBoxLayout*>(layout) != nullptr || layout->sizeHint().width() < width)
        AddWidthFloor(*layout, width);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
