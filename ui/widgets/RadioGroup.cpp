#include "ui/widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QResizeEvent>

TRadioGroup::TRadioGroup(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent)
    , group_(new QButtonGroup(this))
{
    connect(group_, &QButtonGroup::idClicked, this, &TRadioGroup::itemClicked);
}

void TRadioGroup::SetItems(const QStringList &items)
{
    qDeleteAll(buttons_);
    buttons_.clear();
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        group_->addButton(button, i);
        buttons_.append(button);
    }
    placeButtons();
}

QStringList TRadioGroup::Items() const
{
    QStringList items;
    for (const QRadioButton *button : buttons_)
        items << button->text();
    return items;
}

QRadioButton *TRadioGroup::button(int index) const
{
    return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr;
}

int TRadioGroup::ItemIndex() const
{
    return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (QRadioButton *item = button(index)) {
        item->setChecked(true);
        return;
    }
    // An exclusive group cannot uncheck its last button on its own.
    group_->setExclusive(false);
    if (QAbstractButton *checked = group_->checkedButton())
        checked->setChecked(false);
    group_->setExclusive(true);
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    placeButtons();
}

// Placed by hand rather than by a layout: a layout would impose its minimum
// size on the box, which is smaller than six buttons would like.
void TRadioGroup::placeButtons()
{
    if (buttons_.isEmpty())
        return;
    const QRect area = contentsRect().adjusted(8, fontMetrics().height(), -2, -2);
    const int rowHeight = area.height() / int(buttons_.size());
    for (int i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setGeometry(area.left(), area.top() + i * rowHeight, area.width(), rowHeight);
}
