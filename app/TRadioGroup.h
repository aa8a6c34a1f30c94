#pragma once
// A framed group of radio buttons with one selected entry, addressed by its index.

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <vector>

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns = 1,
                QWidget* parent = nullptr);

    // -1 when no entry is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // The text of the selected entry, empty when none is.
    QString SelectedText() const;
    QRadioButton* Item(int index) const { return buttons_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(buttons_.size()); }

private:
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};
