#pragma once

// Records every message box the program shows and presses its OK after
// 300 ms, so a test fails by the box's text and not by a hang.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>

class BoxDismisser : public QObject
{
public:
    using Clock = std::chrono::steady_clock;
    struct Box
    {
        QString text;
        Clock::time_point shown;
        Clock::time_point closed; // unset while the box is open
    };

    BoxDismisser() { qApp->installEventFilter(this); }
    ~BoxDismisser() override { qApp->removeEventFilter(this); }

    QList<Box> boxes;
    int open = 0;
    int maxOpen = 0; // most boxes open at once

    QStringList texts() const
    {
        QStringList all;
        for (const Box &box : boxes)
            all << box.text;
        return all;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box || event->type() != QEvent::Show || box->property("seen").toBool())
            return false;
        box->setProperty("seen", true);
        const qsizetype at = boxes.size();
        boxes.append({box->text(), Clock::now(), {}});
        maxOpen = std::max(maxOpen, ++open);
        QTimer::singleShot(300, box, [this, box, at] {
            boxes[at].closed = Clock::now();
            --open;
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
        });
        return false;
    }
};
