// Which reply a polling tick takes for its own: event sequences as the UI
// thread applies them, written as tokens:
//   "acc"  a block accepted by the link     "arm"  the tick's block accepted
//   "sent" a LINK_SENT applied               "opened", "closed" LINK_OPENED, LINK_CLOSED
//   "connect" a connect that started a worker, "connect-failed" one that did not
//   "sp"   a set-point accepted             "end"  the tick ends (disarm)
//   "rd"   a manual read accepted
//   "frag" a fragment cut                    "check", "quiet" finishResync(false/true)
//   anything else: a complete reply (its log index is its position)

#include "control/PollTracker.h"

#include <QtTest>

class TestPollTracker : public QObject
{
    Q_OBJECT

private slots:
    void answer_data()
    {
        // clang-format off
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
            << QStringList{"connect", "opened", "connect", "acc", "closed", "opened", "arm", "sent", "Ready to go!", "sent", "0311 PDL    "}
            << "0311 PDL    " << false;
        QTest::newRow("not armed takes nothing") << QStringList{"sent", "0311 PDL    "} << "" << false;
        // clang-format on
    }
    void answer()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, answer);
        QFETCH(bool, lost);

        PollTracker tracker;
        const std::int64_t index = play(tracker, events, answer);
        QCOMPARE(tracker.answered(), !answer.isEmpty());
        QCOMPARE(tracker.lost(), lost);
        if (tracker.answered()) {
            QCOMPARE(QString::fromStdString(tracker.answer()), answer);
            QCOMPARE(tracker.answerIndex(), index);
        }
    }

    // Replies matched to commands by order, across ticks that ended without
    // their answer: a late answer never becomes a later tick's reading, and
    // replies that slipped behind the commands are put back in step.
    void matching_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("answer"); // of the tick armed last; empty: none
        QTest::addColumn<bool>("resyncing");

        QTest::newRow("late answer is its own read's, not the next tick's")
            << QStringList{"arm", "sent", "end", "arm", "sent", "0311 PDL    "} << "" << true;
        QTest::newRow("late answer, then the tick's own")
            << QStringList{"arm", "sent", "end", "arm", "sent", "0311 PDL    ", "0422 PDH    "}
            << "0422 PDH    " << true;
        QTest::newRow("late answers all come: in step without a write-off")
            << QStringList{"arm", "sent", "end", "arm", "sent", "end", "0311 PDL    ", "check", "0422 PDH    ",
                           "check", "arm", "sent", "0533 ILD2   "}
            << "0533 ILD2   " << false;
        QTest::newRow("skipped answer: no read until the line is quiet")
            << QStringList{"arm", "sent", "end", "arm", "sent", "0422 PDH    ", "end", "check"} << "" << true;
        QTest::newRow("skipped answer: written off once quiet, then in step")
            << QStringList{"arm", "sent", "end", "arm", "sent", "0422 PDH    ", "end", "quiet", "arm", "sent",
                           "0533 ILD2   "}
            << "0533 ILD2   " << false;
        QTest::newRow("silent unit, then a prompt answer")
            << QStringList{"arm", "sent", "end", "arm", "sent", "end", "arm", "sent", "0311 PDL    "} << "" << true;
        QTest::newRow("fragment is an overdue read's damaged answer")
            << QStringList{"arm", "sent", "end", "arm", "sent", "frag", "0422 PDH    "} << "0422 PDH    " << false;
        QTest::newRow("fragment does not end the waiting tick")
            << QStringList{"arm", "sent", "frag", "0311 PDL    "} << "0311 PDL    " << false;
        QTest::newRow("confirmation answers its set-point")
            << QStringList{"sp", "sent", "arm", "sent", "Laser 1 set ", "0311 PDL    "} << "0311 PDL    " << false;
        QTest::newRow("set-point confirmed after the reading")
            << QStringList{"arm", "sp", "sent", "sent", "0311 PDL    ", "Laser 2 set "} << "0311 PDL    " << false;
        QTest::newRow("error answer to a service command, in turn")
            << QStringList{"acc", "sent", "arm", "sent", "ERROR Switch", "0311 PDL    "} << "0311 PDL    " << false;
        QTest::newRow("error answer to the read is its answer")
            << QStringList{"arm", "sent", "ERROR Switch"} << "ERROR Switch" << false;
        QTest::newRow("a manual read's answer is its own")
            << QStringList{"rd", "sent", "arm", "sent", "0311 PDL    ", "0422 PDH    "} << "0422 PDH    " << false;
        QTest::newRow("unasked reply answers nothing")
            << QStringList{"0311 PDL    ", "arm", "sent", "0422 PDH    "} << "0422 PDH    " << false;
        // clang-format on
    }
    void matching()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, answer);
        QFETCH(bool, resyncing);

        PollTracker tracker;
        play(tracker, events, answer);
        QCOMPARE(QString::fromStdString(tracker.answered() ? tracker.answer() : std::string()), answer);
        QCOMPARE(tracker.resyncing(), resyncing);
    }

    // A unit that never answers: what it owes stays bounded.
    void owedStaysBounded()
    {
        PollTracker tracker;
        for (int i = 0; i < 1000; ++i) {
            tracker.sendAccepted(PollTracker::Command::Read);
            tracker.arm();
            tracker.linkSent();
            tracker.disarm();
        }
        QVERIFY(tracker.writtenOff() >= 1000 - PollTracker::MaxOwed);
        tracker.replyCompleted("0311 PDL    ", 0);
        QVERIFY(tracker.resyncing());
        QVERIFY(tracker.finishResync(true));
        QVERIFY(!tracker.owesReply());
    }

private:
    // Plays the tokens; answers the position of the first reply equal to answer.
    static std::int64_t play(PollTracker &tracker, const QStringList &events, const QString &answer)
    {
        std::int64_t index = -1;
        for (int i = 0; i < events.size(); ++i) {
            const QString &e = events[i];
            if (e == "sp" || e == "rd") {
                tracker.sendAccepted(e == "sp" ? PollTracker::Command::SetPoint : PollTracker::Command::Read);
            } else if (e == "end") {
                tracker.disarm();
            } else if (e == "frag") {
                tracker.fragmentCompleted();
            } else if (e == "check" || e == "quiet") {
                tracker.finishResync(e == "quiet");
            } else if (e == "acc") {
                tracker.sendAccepted();
            } else if (e == "arm") {
                tracker.sendAccepted(PollTracker::Command::Read);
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
        return index;
    }
};

QTEST_APPLESS_MAIN(TestPollTracker)
#include "tst_polltracker.moc"
