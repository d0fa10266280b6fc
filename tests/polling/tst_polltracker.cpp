// Which reply a polling tick takes for its own: event sequences as the UI
// thread applies them, written as tokens:
//   "acc"  a block accepted by the link     "arm"  the tick's block accepted
//   "sent" a LINK_SENT applied               "opened", "closed" LINK_OPENED, LINK_CLOSED
//   "connect" a connect that started a worker, "connect-failed" one that did not
//   anything else: a complete reply (its log index is its position)

#include "control/PollTracker.h"

#include <QtTest>

class TestPollTracker : public QObject
{
    Q_OBJECT

private slots:
    void answer_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("answer"); // empty: none yet
        QTest::addColumn<bool>("lost");

        QTest::newRow("prompt answer") << QStringList{"arm", "sent", "0311 PDL    "} << "0311 PDL    " << false;
        QTest::newRow("earlier reply before our LINK_SENT")
            << QStringList{"arm", "0999 PLD1   ", "sent", "0311 PDL    "} << "0311 PDL    " << false;
        QTest::newRow("confirmations passed over")
            << QStringList{"arm", "sent", "Laser 1 set ", "Laser 2 set ", "0311 PDL    "} << "0311 PDL    " << false;
        // An earlier block's LINK_SENT can still be queued when ours is taken.
        QTest::newRow("earlier block's LINK_SENT still queued")
            << QStringList{"acc", "arm", "sent", "Sim unit 1.0", "sent", "0311 PDL    "} << "0311 PDL    " << false;
        QTest::newRow("earlier block already written")
            << QStringList{"acc", "sent", "arm", "sent", "0311 PDL    "} << "0311 PDL    " << false;
        QTest::newRow("block sent after ours answers later")
            << QStringList{"arm", "acc", "sent", "0311 PDL    ", "sent", "Sim unit 1.0"} << "0311 PDL    " << false;
        QTest::newRow("no answer yet") << QStringList{"arm", "sent"} << "" << false;
        QTest::newRow("link closed while waiting")
            << QStringList{"connect", "opened", "arm", "sent", "closed", "0311 PDL    "} << "" << true;
        QTest::newRow("a connect while waiting")
            << QStringList{"connect", "opened", "arm", "sent", "connect", "0311 PDL    "} << "" << true;
        QTest::newRow("a connect that opened nothing while waiting")
            << QStringList{"connect", "opened", "arm", "sent", "connect-failed", "0311 PDL    "} << "" << true;
        // Connect while connected: the replaced worker's LINK_CLOSED comes
        // after the new start request was accepted. A tick sent before that
        // request's LINK_SENT must not take it, nor the "Ready to go!".
        QTest::newRow("replaced worker's late LINK_CLOSED")
            << QStringList{"connect", "opened", "connect", "acc", "closed", "opened", "arm", "sent", "Ready to go!",
                           "sent", "0311 PDL    "}
            << "0311 PDL    " << false;
        QTest::newRow("not armed takes nothing") << QStringList{"sent", "0311 PDL    "} << "" << false;
    }
    void answer()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, answer);
        QFETCH(bool, lost);

        PollTracker tracker;
        std::int64_t index = -1;
        for (int i = 0; i < events.size(); ++i) {
            const QString &e = events[i];
            if (e == "acc") {
                tracker.sendAccepted();
            } else if (e == "arm") {
                tracker.sendAccepted();
                tracker.arm();
            } else if (e == "sent") {
                tracker.linkSent();
            } else if (e == "opened") {
                tracker.linkOpened();
            } else if (e == "closed") {
                tracker.linkClosed();
            } else if (e == "connect" || e == "connect-failed") {
                tracker.connectStarted(e == "connect");
            } else {
                if (answer == e && index < 0)
                    index = i;
                tracker.replyCompleted(e.toStdString(), i);
            }
        }
        QCOMPARE(tracker.answered(), !answer.isEmpty());
        QCOMPARE(tracker.lost(), lost);
        if (tracker.answered()) {
            QCOMPARE(QString::fromStdString(tracker.answer()), answer);
            QCOMPARE(tracker.answerIndex(), index);
        }
    }
};

QTEST_APPLESS_MAIN(TestPollTracker)
#include "tst_polltracker.moc"
