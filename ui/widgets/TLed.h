#pragma once

// A clickable lamp in a bevelled, rounded frame. It behaves like a push
// button for mouse and keyboard (Tab focus, Space, Enter, Return) but never
// changes its own `Value`: whoever handles clicked() decides what it shows.

#include <QAbstractButton>
#include <QColor>

class TLed : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool Value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QColor LitColor READ litColor WRITE setLitColor)
    Q_PROPERTY(QColor UnlitColor READ unlitColor WRITE setUnlitColor)

public:
    explicit TLed(QWidget *parent = nullptr);

    bool value() const { return value_; }
    QColor litColor() const { return lit_; }
    QColor unlitColor() const { return unlit_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setValue(bool on);
    void setLitColor(const QColor &color);
    void setUnlitColor(const QColor &color);

signals:
    void valueChanged(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool value_ = false;
    QColor lit_ = QColor(0x00, 0xFF, 0x00);
    QColor unlit_ = QColor(0x00, 0x50, 0x00);
};
