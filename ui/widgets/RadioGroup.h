#pragma once

// A captioned box of radio buttons, one per item, exactly one of them chosen
// (or none, with ItemIndex -1). The items share the box's height evenly
// below its caption.

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit TRadioGroup(const QString &caption, QWidget *parent = nullptr);

    void SetItems(const QStringList &items);
    QStringList Items() const;
    QRadioButton *button(int index) const;

    // The chosen item, -1 for none.
    int ItemIndex() const;
    void SetItemIndex(int index);

signals:
    // The operator clicked an item.
    void itemClicked(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeButtons();

    QButtonGroup *group_;
    QList<QRadioButton *> buttons_;
};
