#pragma once

// Horizontal percentage bar from 0 to 100 with its value as centred text
// ("37%"), in the style of the classic sample gauge: navy fill on white
// inside a single black border.

#include <QColor>
#include <QWidget>

class TCGauge : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int Progress READ progress WRITE setProgress)
    Q_PROPERTY(QColor ForeColor READ foreColor WRITE setForeColor)
    Q_PROPERTY(QColor BackColor READ backColor WRITE setBackColor)

public:
    explicit TCGauge(QWidget *parent = nullptr);

    int progress() const { return progress_; }
    QColor foreColor() const { return fore_; }
    QColor backColor() const { return back_; }
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    // Clamped to 0..100.
    void setProgress(int progress);
    // No value: an empty bar with a dash, until the next setProgress.
    void clearProgress();
    void setForeColor(const QColor &color);
    void setBackColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int progress_ = 0;
    bool known_ = true;
    QColor fore_ = QColor(0x00, 0x00, 0x80);
    QColor back_ = QColor(0xFF, 0xFF, 0xFF);
};
