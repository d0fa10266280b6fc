/*
 * Turns the program's arguments into a CommandLine, which carries either the start options or an
 * Exit or Error outcome with its text. Argument bytes first become QStrings in which a byte that
 * is not UTF-8 travels as a lone surrogate, because QCommandLineParser works on QString. After
 * parsing, argumentBytes recovers the bytes, which the port name keeps as they are. The outcome
 * has to be looked at before the options, since an error can leave them partly filled.
 */
#include "ui/CommandLine.h"

#include "base/NameText.h"

#include <QCommandLineParser>

// The parser below does not write this; it hands its options back inside CommandLine.
StartOptions startedWith;

namespace {

// Start of the low surrogates. A raw byte is stored as this plus its value, 0xFF as 0xDCFF. Valid
// UTF-8 never decodes to an unpaired surrogate, so such a unit cannot be confused with real text.
constexpr char16_t ByteBase = 0xDC00;

// A value other than the port's, as text: what it always was.
QString plainText(const QString &text)
{
    // The bytes are read as UTF-8 here, so a raw byte ends as a replacement character and no lone
    // surrogate reaches messages or file names.
    return QString::fromStdString(argumentBytes(text));
}

} // namespace

QString argumentText(std::string_view bytes)
{
    QString text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // A length of 0 marks a byte where no sequence starts. Only that byte is taken as raw, so
        // text right behind it is still decoded.
        std::size_t length = base::utf8SequenceLength(bytes.substr(i));
        if (length == 0) {
            // The cast matters where char is signed: 0xFF would count as -1 and give 0xDBFF,
            // outside the range argumentBytes looks for.
            text += QChar(char16_t(ByteBase + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        // A run of UTF-8 at once.
        const std::size_t start = i;
        // At the end of the input substr gives an empty view, and the helper must return 0 for it
        // to end the run.
        while (length > 0) {
            i += length;
            length = base::utf8SequenceLength(bytes.substr(i));
        }
        text += QString::fromUtf8(bytes.data() + start, qsizetype(i - start));
    }
    return text;
}

// Reverses the mapping of argumentText: stretches of text are encoded as UTF-8 and each lone unit
// from 0xDC80 to 0xDCFF gives back one byte, so 'a', 0xDCFF, 'b' becomes the bytes 61 FF 62.
std::string argumentBytes(const QString &text)
{
    std::string bytes;
    qsizetype start = 0; // of the run of text since the last byte
    const auto flush = [&](qsizetype end) {
        bytes += QStringView(text).mid(start, end - start).toUtf8().toStdString();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A low surrogate that completes a pair belongs to a real character. U+1F480 is stored as
        // D83D DC80, and without this test its second half would be taken for the byte 0x80. The i
        // > start part also keeps the look-back from reading before the text.
        const bool pairEnd = i > start && text[i - 1].isHighSurrogate();
        if (unit >= ByteBase + 0x80 && unit <= ByteBase + 0xFF && !pairEnd) {
            flush(i);
            bytes += static_cast<char>(unit - ByteBase);
            start = i + 1;
        }
    }
    // Writes the text behind the last raw byte, or the whole text when it held none.
    flush(text.size());
    return bytes;
}

CommandLine parseCommandLine(int argc, const char *const *argv)
{
    QStringList arguments;
    // The program name at index 0 stays in, because the parser skips the first entry of its list.
    for (int i = 0; i < argc; ++i)
        arguments << argumentText(argv[i]);
    return parseCommandLine(arguments);
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Control program of the two-laser wavelength tuning unit."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Serial port for this run; the settings file keeps its own. NAME is taken "
                       "byte for byte."),
        QStringLiteral("NAME"));
    const QCommandLineOption connect(QStringLiteral("connect"), QStringLiteral("Connect at start, as Conect does."));
    const QCommandLineOption poll(QStringLiteral("poll"),
                                  QStringLiteral("Start polling once the handshake has passed."));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Record the readings to FILE (CSV) once the handshake has passed."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
                                       QStringLiteral("Reconnect automatically after an unplug, for this run."));
    const QCommandLineOption remote(
        QStringLiteral("remote"),
        QStringLiteral("Open the remote interface for this run, on [ADDRESS:]PORT (default 127.0.0.1:5025); "
                       "--remote alone takes the default."),
        QStringLiteral("[ADDRESS:]PORT"));
    const QCommandLineOption remoteNetwork(
        QStringLiteral("remote-network"),
        QStringLiteral("Let --remote bind an address other than loopback (every command then needs the token)."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window or a display, as a service."));
    const QCommandLineOption scanOption(
        QStringLiteral("scan"),
        QStringLiteral("With --connect: run a scan once the handshake has passed (\"laser=1 start=10 stop=30 "
                       "step=5 ...\", as SCAN:RUN takes it), then end: exit code 0 when it completed, 1 when not."),
        QStringLiteral("WORDS"));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Publish the readings, set-points and status to the MQTT broker at URL for this run "
                       "(mqtt://host:port, or mqtts://host:port for TLS)."),
        QStringLiteral("URL"));
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("The station's name in the broker's topics, tamor/NAME/... (default: the host name)."),
        QStringLiteral("NAME"));
    const QCommandLineOption mqttCommands(
        QStringLiteral("mqtt-commands"),
        QStringLiteral("Take set-points and polling commands from the broker, through the remote interface's limits."));
    // An option must be listed here as well as declared, or the parser rejects it as unknown.
    parser.addOptions({help, version, port, connect, poll, record, reconnect, remote, remoteNetwork, headless,
                       scanOption, mqtt, station, mqttCommands});

    CommandLine result;
    const auto usage = [&] {
        // Our own first line: without an application object the parser does
        // not know the program's name.
        const QString text = parser.helpText();
        return QStringLiteral("Usage: tamor [options]") + text.mid(text.indexOf(QLatin1Char('\n')));
    };
    // --remote takes its value optionally, which the parser cannot say.
    QStringList words = arguments;
    // Left alone, a bare --remote would swallow the next word as its value, or fail as the last
    // word. Rewritten, it has an empty value. An address must therefore be attached with '=',
    // since a separate word after --remote counts as positional.
    for (QString &word : words) {
        if (word == QLatin1String("--remote"))
            word = QStringLiteral("--remote=");
    }
    // Errors come first: --help beside an unknown option or a stray word gives Error, not Exit.
    if (!parser.parse(words)) {
        result.outcome = CommandLine::Outcome::Error;
        // The error text can quote an argument, raw bytes included, so it goes through plainText.
        result.text = plainText(parser.errorText()) + QStringLiteral("\n\n") + usage();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.outcome = CommandLine::Outcome::Error;
        result.text =
            QStringLiteral("Unexpected argument '%1'.\n\n").arg(plainText(parser.positionalArguments().first()))
            + usage();
        return result;
    }
    if (parser.isSet(help)) {
        result.outcome = CommandLine::Outcome::Exit;
        result.text = usage();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = CommandLine::Outcome::Exit;
        result.text = QStringLiteral("tamor %1\n").arg(QLatin1String(ProgramVersion));
        return result;
    }
    StartOptions &o = result.options;
    // This value stays as bytes because a device name need not be valid UTF-8, and plainText would
    // alter such a name.
    if (parser.isSet(port))
        o.port = PortBytes(argumentBytes(parser.value(port)));
    o.connect = parser.isSet(connect);
    o.poll = parser.isSet(poll);
    if (parser.isSet(record))
        o.record = plainText(parser.value(record));
    o.reconnect = parser.isSet(reconnect);
    // Assigned only when given, so a bare --remote stores an empty text while its absence leaves
    // the field untouched.
    if (parser.isSet(remote))
        o.remote = plainText(parser.value(remote));
    o.remoteNetwork = parser.isSet(remoteNetwork);
    o.headless = parser.isSet(headless);
    if (parser.isSet(mqtt))
        o.mqtt = parser.value(mqtt);
    if (parser.isSet(station))
        o.station = parser.value(station);
    o.mqttCommands = parser.isSet(mqttCommands);
    if (parser.isSet(scanOption)) {
        // Only --scan is refused without --connect; --poll and --record are accepted on their own.
        if (!o.connect) {
            result.outcome = CommandLine::Outcome::Error;
            result.text = QStringLiteral("--scan needs --connect.\n\n") + usage();
            return result;
        }
        o.scan = plainText(parser.value(scanOption));
    }
    return result;
}
