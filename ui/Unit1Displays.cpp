// The tool tips of the channel displays and their captions: what a display
// shows, from the channel table, and when its last reading came. Built when
// the tip is asked for, not at every reading.

#include "ui/Unit1.h"

#include "ui/widgets/TSegmentGauge.h"

#include <QDateTime>
#include <QLabel>
#include <QStringList>

#include <charconv>
#include <chrono>

namespace {

// Turns a channel's table row and its last reading into the lines of a tip. A tool tip event
// reaches updateDisplayToolTip through the event filter, which looks the widget up by index and
// sets what displayToolTip joins for that channel. One index serves the table, the gauges, the
// captions and lastShown_, so their order must agree. The free functions each format one value and
// keep no state.
QString shortestText(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return QString::fromLatin1(text, qsizetype(end - text));
}

// As the table reads: "× 0.001", and "÷ 8200" for a factor written 1.0 / 8200.
QString factorText(double factor)
{
    const QString times = shortestText(factor);
    // A short factor such as 0.001 stays a multiplication. 1.0 / 8200 prints with far more than 10
    // characters, so its reciprocal is tried, and it is used only if dividing by it gives back
    // exactly the same double.
    if (factor != 0 && times.size() > 10) {
        const double divisor = 1.0 / factor;
        if (1.0 / divisor == factor)
            return QStringLiteral("÷ ") + shortestText(divisor);
    }
    return QStringLiteral("× ") + times;
}

QString scalingText(const Channel &channel)
{
    if (channel.factorCount == 0)
        return QStringLiteral("scaling: none, the reading as it comes");
    QString text = QStringLiteral("scaling: reading");
    for (std::int32_t i = 0; i < channel.factorCount; ++i)
        text += QLatin1Char(' ') + factorText(channel.factors[std::size_t(i)]);
    return text;
}

QString ageText(std::chrono::steady_clock::duration age)
{
    using namespace std::chrono;
    // A negative age shows as 0.0 s. From a minute on, whole seconds are split by truncating
    // division: 3725 s gives 1 h 2 min, the last 5 s dropped.
    const double seconds = std::max(0.0, duration<double>(age).count());
    if (seconds < 60)
        return QString::number(seconds, 'f', 1) + QStringLiteral(" s");
    const auto whole = duration_cast<std::chrono::seconds>(age).count();
    if (whole < 3600)
        return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
    if (whole < 24 * 3600)
        return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(whole / (24 * 3600)).arg(whole % (24 * 3600) / 3600);
}

// Local time with milliseconds; the date too when it was not today.
QString wallText(control::WallTime at)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
    return time.toString(time.date() == QDate::currentDate() ? QStringLiteral("hh:mm:ss.zzz")
                                                             : QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

QString utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QString TForm1::displayToolTip(std::size_t channel) const
{
    const Channel &row = Channels[channel];
    QStringList lines{
        QStringLiteral("channel %1, read command %2").arg(utf8(row.name), utf8(row.readCommand)),
        scalingText(row),
        QStringLiteral("display: %1 to %2, %3 %4")
            .arg(shortestText(DisplayMinimum), shortestText(DisplayMaximum))
            .arg(row.decimals)
            .arg(row.decimals == 1 ? QStringLiteral("decimal") : QStringLiteral("decimals")),
        QStringLiteral("unit: ") + utf8(row.unit),
    };
    const std::optional<ShownReading> &last = lastShown_[channel];
    if (!last) {
        lines << QStringLiteral("no reading yet");
    } else {
        // The age is counted from timeNow and not from the wall time shown beside it, so the two
        // fields of the reading must be set together.
        QString line = QStringLiteral("last reading %1 (%2 ago)")
                           .arg(wallText(last->receivedWall), ageText(timeNow() - last->received));
        if (ChannelGauges[channel]->stale())
            line += QStringLiteral(", stale");
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

void TForm1::updateDisplayToolTip(QObject *watched)
{
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        // The filter hands over any watched object, so one that is neither display nor caption is
        // left alone. The text is set before the widget handles the event, so the tip that opens
        // already shows it.
        if (watched == ChannelGauges[i] || watched == channelCaptions_[i]) {
            static_cast<QWidget *>(watched)->setToolTip(displayToolTip(i));
            return;
        }
    }
}
