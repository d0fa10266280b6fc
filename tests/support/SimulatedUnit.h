#pragma once

// One tamor-unit process for the tests: the simulator's binary comes from
// TAMOR_UNIT, the path of its line is the first line it prints, its control
// channel is its standard input, and with --verbose it logs every command it
// takes on standard error.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>

class SimulatedUnit
{
public:
    // Generous: a loaded machine running the sanitizer builds is slow to answer.
    static constexpr int WaitMs = 15000;

    explicit SimulatedUnit(const QStringList &args)
    {
        proc_.setProgram(qEnvironmentVariable("TAMOR_UNIT"));
        proc_.setArguments(args);
    }
    ~SimulatedUnit()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(WaitMs);
        }
    }
    SimulatedUnit(const SimulatedUnit &) = delete;
    SimulatedUnit &operator=(const SimulatedUnit &) = delete;

    // Starts it and reads the path on its first line.
    bool start()
    {
        proc_.start();
        if (!proc_.waitForStarted(WaitMs))
            return false;
        path_ = line();
        return !path_.isEmpty();
    }

    const QByteArray &path() const { return path_; }
    QString portName() const { return QString::fromLocal8Bit(path_); }

    // Sends one control command and answers its reply line ("ok ..." or "bad ...").
    QByteArray control(const QByteArray &command)
    {
        proc_.write(command + "\n");
        return line();
    }
    bool controlOk(const QByteArray &command) { return control(command).startsWith("ok"); }

    // Its standard error so far.
    QByteArray log()
    {
        err_ += proc_.readAllStandardError();
        return err_;
    }
    // Waits until text stands anywhere in the log.
    bool logHas(const QByteArray &text, int timeoutMs = WaitMs) { return waitLog(text, 0, timeoutMs) >= 0; }
    // Waits until text stands in the log after the previous logNext match.
    bool logNext(const QByteArray &text, int timeoutMs = WaitMs)
    {
        const qsizetype at = waitLog(text, next_, timeoutMs);
        if (at < 0)
            return false;
        next_ = at + text.size();
        return true;
    }

    // Exit code once it has ended, or -1 if it did not end normally in time.
    int exitCode()
    {
        if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(WaitMs))
            return -1;
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }

    QProcess &process() { return proc_; }

private:
    QByteArray line()
    {
        proc_.setReadChannel(QProcess::StandardOutput);
        QElapsedTimer t;
        t.start();
        while (!proc_.canReadLine() && t.elapsed() < WaitMs) {
            // Never past the bound.
            const int step = int(std::min<qint64>(100, WaitMs - t.elapsed()));
            if (!proc_.waitForReadyRead(step) && proc_.state() == QProcess::NotRunning && !proc_.canReadLine())
                break;
        }
        return proc_.canReadLine() ? proc_.readLine().trimmed() : QByteArray();
    }

    qsizetype waitLog(const QByteArray &text, qsizetype from, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qsizetype at = log().indexOf(text, from);
            if (at >= 0 || proc_.state() == QProcess::NotRunning || t.elapsed() >= timeoutMs)
                return at;
            proc_.waitForReadyRead(int(std::clamp<qint64>(timeoutMs - t.elapsed(), 1, 50)));
            QCoreApplication::processEvents();
        }
    }

    QProcess proc_;
    QByteArray path_;
    QByteArray err_;
    qsizetype next_ = 0;
};
