/*
 * Turns the bytes of one connection into calls on the instrument and collects the answers.
 * receive() feeds the line reader and run() takes out one line at a time; runLine() splits it at
 * ';', and execute() looks each command up in the table, checks rights and parameter count and
 * calls the handler. A *OPC? that cannot answer yet stops this in the middle of a line; line_,
 * next_ and answers_ keep the place until resume() ends the wait. Failed commands go to the error
 * queue, not into the output, while cut() sets reason_, which ends all further work.
 */
#include "remote/Client.h"

#include "base/TextFormat.h"
#include "control/protocol/Channels.h"
#include "control/protocol/Commands.h"

#include <algorithm>

namespace remote {

namespace {

// What a command needs: SYST:AUTH nothing; a query the token on a network
// connection; a change of the unit or the program the token always.
enum class Rights { Open, Query, Change };

// The SCPI texts; -240 says what it means here.
constexpr Client::Error NoError{0, "No error"};
constexpr Client::Error SyntaxError{-102, "Syntax error"};
constexpr Client::Error ParameterNotAllowed{-108, "Parameter not allowed"};
constexpr Client::Error MissingParameter{-109, "Missing parameter"};
constexpr Client::Error UndefinedHeader{-113, "Undefined header"};
constexpr Client::Error CommandProtected{-203, "Command protected"};
constexpr Client::Error TakenOver1{-221, "Settings conflict;laser 1 taken over by the operator"};
constexpr Client::Error TakenOver2{-221, "Settings conflict;laser 2 taken over by the operator"};
constexpr Client::Error SettingsConflict{-221, "Settings conflict"};
constexpr Client::Error DataOutOfRange{-222, "Data out of range"};
constexpr Client::Error IllegalParameterValue{-224, "Illegal parameter value"};
constexpr Client::Error DataStale{-230, "Data corrupt or stale"};
constexpr Client::Error NotConnected{-240, "Not connected"};
constexpr Client::Error OpcTimedOut{-300, "Device-specific error;*OPC? timed out: not settled within 10 s"};
constexpr Client::Error QueueOverflow{-350, "Queue overflow"};

static_assert(OpcTimeout == std::chrono::seconds(10), "the text of OpcTimedOut says 10 s");

// As long as it takes to look at every byte given, whatever matches.
bool sameToken(std::string_view given, std::string_view token)
{
    // The guard comes first because the loop below takes i modulo the token's size, which must not
    // be 0.
    if (token.empty())
        return false;
    // A wrong length alone settles the result, but the loop still runs: given "abcd" against
    // "abc", difference starts at 1 and the fourth byte is compared with 'a' again. Bits are only
    // added, so a later match cannot undo a mismatch.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(token[i % token.size()]);
    return difference == 0;
}

// Tenths of a percent with one decimal: 405 as 40.5, 400 as 40.0.
void appendTenths(std::string &out, int tenths)
{
    // Quotient and remainder are written separately, so tenths must not be negative: -5 would come
    // out as 0.-5.
    base::appendInteger(out, tenths / TenthsPerPercent);
    out += '.';
    base::appendInteger(out, tenths % TenthsPerPercent);
}

std::optional<std::size_t> channelNamed(std::string_view name)
{
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        if (equalsNoCase(Channels[i].name, name))
            return i;
    }
    return std::nullopt;
}

} // namespace

// A row of the command table. execute() checks the rights and the parameter counts before it calls
// the handler, so a handler with minParameters 1 may read parameters[0] unchecked.
struct Client::Entry
{
    std::string_view pattern;
    Rights rights;
    std::size_t minParameters;
    std::size_t maxParameters;
    // True means the text in answer joins the line's answers, even if it is empty; false means
    // there is none to add, as for a change, a failure or *OPC?, which goes through answer()
    // itself.
    bool (Client::*handler)(const Command &command, int arg, std::string &answer);
    // Lets rows share a handler: the laser number 1 or 2, or for scanControl 0 to pause, 1 to
    // resume, 2 to abort.
    int arg = 0;
};

const Client::Entry *Client::find(std::string_view header)
{
    // clang-format off
    static constexpr Entry Table[] = {
        {"*IDN?", Rights::Query, 0, 0, &Client::identify},
        {"*CLS", Rights::Query, 0, 0, &Client::clearStatus},
        {"*OPC?", Rights::Query, 0, 0, &Client::operationComplete},
        {"*OPC", Rights::Query, 0, 0, &Client::noOperation},
        {"SYSTem:ERRor[:NEXT]?", Rights::Query, 0, 0, &Client::nextError},
        {"SYSTem:VERSion?", Rights::Query, 0, 0, &Client::systemVersion},
        {"SYSTem:AUTHenticate", Rights::Open, 1, 1, &Client::authenticate},
        {"LINK?", Rights::Query, 0, 0, &Client::linkState},
        {"CONNect", Rights::Change, 0, 1, &Client::connect},
        {"DISConnect", Rights::Change, 0, 0, &Client::disconnect},
        {"POLLing", Rights::Change, 1, 1, &Client::setPolling},
        {"POLLing?", Rights::Query, 0, 0, &Client::polling},
        {"MEASure?", Rights::Query, 1, 1, &Client::measure},
        {"MEASure:ALL?", Rights::Query, 0, 0, &Client::measureAll},
        {"DATA:READ?", Rights::Query, 0, 0, &Client::readData},
        {"DATA:LOST?", Rights::Query, 0, 0, &Client::lostData},
        {"LASer1", Rights::Change, 1, 1, &Client::setLaser, 1},
        {"LASer2", Rights::Change, 1, 1, &Client::setLaser, 2},
        {"LASer1?", Rights::Query, 0, 0, &Client::laser, 1},
        {"LASer2?", Rights::Query, 0, 0, &Client::laser, 2},
        {"LIMit?", Rights::Query, 0, 0, &Client::limits},
        {"LIMit:LASer1?", Rights::Query, 0, 0, &Client::laserLimit, 1},
        {"LIMit:LASer2?", Rights::Query, 0, 0, &Client::laserLimit, 2},
        {"LIMit:SLEW?", Rights::Query, 0, 0, &Client::slewLimit},
        {"SCAN:RUN", Rights::Change, 0, 16, &Client::scanRun},
        {"SCAN:STATe?", Rights::Query, 0, 0, &Client::scanState},
        {"SCAN:FILE?", Rights::Query, 0, 0, &Client::scanFile},
        {"SCAN:PAUSe", Rights::Change, 0, 0, &Client::scanControl, 0},
        {"SCAN:RESume", Rights::Change, 0, 0, &Client::scanControl, 1},
        {"SCAN:ABORt", Rights::Change, 0, 0, &Client::scanControl, 2},
    };
    // clang-format on
    for (const Entry &entry : Table) {
        if (matchHeader(entry.pattern, header))
            return &entry;
    }
    return nullptr;
}

Client::Client(Instrument &instrument, Access access, std::string token, std::string peer)
    : instrument_(instrument)
    , access_(access)
    , token_(std::move(token))
    , peer_(std::move(peer))
{ }

bool Client::receive(std::string_view bytes, std::string &out, control::SteadyTime now)
{
    if (!reason_.empty())
        return false;
    now_ = now;
    input_.append(bytes);
    run(out);
    // Without a wait run() has taken every complete line, and the line reader itself limits an
    // unfinished one. During a wait nothing is taken, so the held input needs this limit of its
    // own.
    if (waiting() && input_.held() > MaxHeldBytes)
        cut("too much input behind *OPC?");
    return reason_.empty();
}

bool Client::resume(std::string &out, control::SteadyTime now)
{
    if (!reason_.empty())
        return false;
    now_ = now;
    if (waiting() && finishWait())
        run(out);
    return reason_.empty();
}

// Binary bytes cut the connection off, invalid UTF-8 or a stray CR is a
// syntax error of its line: a client that sends NUL is not speaking this
// protocol at all, one that sends a Latin-1 letter merely mistyped.
void Client::run(std::string &out)
{
    while (reason_.empty() && !waiting()) {
        if (line_) {
            runLine(out);
            continue;
        }
        std::string text;
        bool crlf = false;
        switch (input_.take(text, crlf)) {
        case LineReader::Result::More: return;
        case LineReader::Result::TooLong: cut("line too long"); return;
        case LineReader::Result::Binary: cut("binary data"); return;
        case LineReader::Result::Line: break;
        }
        if (!isLineText(text)) {
            error(SyntaxError);
            continue;
        }
        line_ = std::move(text);
        next_ = 0;
        answers_.clear();
        answered_ = false;
        crlf_ = crlf;
    }
}

// next_ moves past a command before that command runs, so after a wait the line goes on behind the
// *OPC? and does not repeat it. For "LAS1 40;*OPC?;LAS1?" the wait returns from here with next_ at
// LAS1?, and once the unit has settled the line answers "1;40.0".
void Client::runLine(std::string &out)
{
    while (auto command = nextCommand(*line_, next_)) {
        execute(*command);
        if (!reason_.empty() || waiting())
            return;
    }
    if (answered_) {
        out += answers_;
        out += crlf_ ? "\r\n" : "\n";
    }
    line_.reset();
}

void Client::execute(std::string_view text)
{
    // Doubled or trailing ';' and blank lines give empty commands, which are no error.
    if (text.empty())
        return;
    const auto command = parseCommand(text);
    if (!command) {
        error(SyntaxError);
        return;
    }
    const Entry *entry = find(command->header);
    if (!entry) {
        error(UndefinedHeader);
        return;
    }
    // The order of the checks decides the error: an unknown header is -113 even without a token,
    // while a known command without the right gets -203 whatever its parameters.
    const bool allowed =
        entry->rights == Rights::Open || authorized_ || (entry->rights == Rights::Query && access_ == Access::Loopback);
    if (!allowed) {
        error(CommandProtected);
        return;
    }
    if (command->parameters.size() < entry->minParameters) {
        error(MissingParameter);
        return;
    }
    if (command->parameters.size() > entry->maxParameters) {
        error(ParameterNotAllowed);
        return;
    }
    std::string part;
    if ((this->*entry->handler)(*command, entry->arg, part))
        answer(part);
}

// The answers of one line's queries, SCPI style: one line, ';' between.
void Client::answer(std::string_view part)
{
    if (answered_)
        answers_ += ';';
    answers_ += part;
    answered_ = true;
}

// A full queue keeps its oldest errors and says at its end that it lost some.
void Client::error(Error what, std::string_view detail)
{
    QueuedError queued{what.code, std::string(what.text)};
    if (!detail.empty())
        (queued.text += ';') += detail;
    // A client's text holds no quote of its own.
    std::replace(queued.text.begin(), queued.text.end(), '"', '\'');
    // At 32 entries the newest is overwritten: the 33rd error turns the 32nd entry into -350, and
    // the 31 oldest stay. Further errors overwrite that entry with the same text.
    if (errors_.size() >= ErrorQueueSize)
        errors_.back() = {QueueOverflow.code, std::string(QueueOverflow.text)};
    else
        errors_.push_back(std::move(queued));
}

void Client::cut(std::string_view why)
{
    if (reason_.empty())
        reason_ = why;
}

// The first case that holds decides: a takeover, then a link or handshake that failed something
// this connection asked for, then settled, then no link, then the timeout. operationComplete()
// calls this at once and resume() later; waitingSince_ must be set, as it is read without a check.
bool Client::finishWait()
{
    const control::SteadyTime since = *waitingSince_;
    const Link link = instrument_.link();
    const bool linkUp = link == Link::Ready || link == Link::Connected;
    if (takenOver_) {
        // The change asked for never came: the operator's hand ended it.
        answer("0");
    } else if ((laserAsked_ && !linkUp) || (connectAsked_ && !instrument_.handshakePending() && link != Link::Ready)) {
        // A set-point the link took with it, or a connect that did not pass
        // its handshake, is not complete however settled the rest is; the
        // connect's error says why.
        answer("0");
        error(NotConnected, connectAsked_ && link != Link::Ready ? instrument_.handshakeReason() : std::string());
    } else if (instrument_.settled() && !instrument_.handshakePending()) {
        // Reached with the link down too, when this connection asked for no set-point or connect:
        // a settled instrument then still answers 1.
        answer("1");
    } else if (link != Link::Ready && link != Link::Connected) {
        answer("0");
        error(NotConnected);
    } else if (now_ - since >= OpcTimeout) {
        answer("0");
        error(OpcTimedOut);
    } else {
        return false;
    }
    // The flags belong to the wait that just ended; left set, they would let an old set-point or
    // takeover decide the next *OPC?.
    waitingSince_.reset();
    takenOver_ = false;
    laserAsked_ = false;
    connectAsked_ = false;
    return true;
}

// Only a connection whose own set-point for this laser was accepted has a value in sent_; the
// others ignore the call. A waiting *OPC? is just marked here, since there is no out to write to;
// the next resume() gives its 0.
void Client::takenOver(int laser)
{
    if (laser < 1 || laser > 2 || !sent_[std::size_t(laser - 1)])
        return;
    error(laser == 1 ? TakenOver1 : TakenOver2);
    if (waiting())
        takenOver_ = true;
}

void Client::note(std::string_view what)
{
    std::string text(what);
    text += " from ";
    text += peer_;
    instrument_.note(text);
}

void Client::reading(const control::Reading &reading)
{
    // The check lets readData() index Channels with the stored number unchecked.
    if (reading.channel >= Channels.size())
        return;
    if (readings_.size() >= ReadingQueueSize) {
        readings_.pop_front();
        ++lost_;
    }
    readings_.push_back({reading.receivedWall, std::uint8_t(reading.channel), reading.value});
}

bool Client::identify(const Command &, int, std::string &answer)
{
    const std::string port = instrument_.portName();
    answer = "Tamor,Tamor,";
    answer += port.empty() ? "-" : port;
    answer += ',';
    answer += instrument_.version();
    return true;
}

bool Client::clearStatus(const Command &, int, std::string &)
{
    errors_.clear();
    return false;
}

bool Client::operationComplete(const Command &, int, std::string &)
{
    // Its answer joins the line's own when it comes.
    waitingSince_ = now_;
    // Tried at once, so a settled instrument answers within the same line without a wait.
    // Returning false keeps execute() from adding an answer: finishWait() has added it, or will.
    finishWait();
    return false;
}

bool Client::noOperation(const Command &, int, std::string &)
{
    return false;
}

bool Client::nextError(const Command &, int, std::string &answer)
{
    QueuedError next{NoError.code, std::string(NoError.text)};
    if (!errors_.empty()) {
        next = std::move(errors_.front());
        errors_.pop_front();
    }
    base::appendInteger(answer, next.code);
    answer += ",\"";
    answer += next.text;
    answer += '"';
    return true;
}

bool Client::systemVersion(const Command &, int, std::string &answer)
{
    answer = "1999.0";
    return true;
}

bool Client::authenticate(const Command &command, int, std::string &)
{
    if (sameToken(command.parameters[0], token_)) {
        authorized_ = true;
        return false;
    }
    // Wrong tokens add up over the whole connection: a right one in between does not reset the
    // count, and a wrong one after it does not take the rights away. The fifth cuts the connection
    // off.
    error(CommandProtected);
    if (++wrongTokens_ >= MaxWrongTokens)
        cut("too many wrong tokens");
    return false;
}

bool Client::linkState(const Command &, int, std::string &answer)
{
    switch (instrument_.link()) {
    case Link::Ready: answer = "READY"; break;
    case Link::Connected: answer = "CONNECTED"; break;
    case Link::Lost: answer = "LOST"; break;
    case Link::Closed: answer = "CLOSED"; break;
    }
    return true;
}

bool Client::connect(const Command &command, int, std::string &)
{
    std::optional<std::string> port;
    if (!command.parameters.empty())
        port = command.parameters[0];
    instrument_.connect(port);
    // Set whatever becomes of the attempt; if the link does not get ready, the next *OPC? answers
    // 0 and puts the handshake's reason in the error queue.
    connectAsked_ = true;
    note(port ? "CONN " + *port : std::string("CONN"));
    return false;
}

bool Client::disconnect(const Command &, int, std::string &)
{
    instrument_.disconnect();
    note("DISC");
    return false;
}

bool Client::setPolling(const Command &command, int, std::string &)
{
    const auto on = parseBoolean(command.parameters[0]);
    if (!on) {
        error(IllegalParameterValue);
        return false;
    }
    instrument_.setPolling(*on);
    note(*on ? "POLL ON" : "POLL OFF");
    return false;
}

bool Client::polling(const Command &, int, std::string &answer)
{
    answer = instrument_.polling() ? "1" : "0";
    return true;
}

bool Client::measure(const Command &command, int, std::string &answer)
{
    const auto channel = channelNamed(command.parameters[0]);
    if (!channel) {
        error(DataOutOfRange);
        return false;
    }
    const auto latest = instrument_.latest(*channel);
    // A stale value is refused here, whereas measureAll() includes it and gives the time of the
    // newest reading.
    if (!latest || latest->stale) {
        error(DataStale);
        return false;
    }
    base::appendFixed(answer, latest->value, Channels[*channel].decimals);
    return true;
}

// Each channel adds a comma and then its value if it has one, so the fields keep their places:
// with a value for the second channel only, the answer is the time, two commas, the value and a
// comma for each later channel. Before the first reading the time is empty too.
bool Client::measureAll(const Command &, int, std::string &answer)
{
    std::string values;
    std::optional<control::WallTime> newest;
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        values += ',';
        const auto latest = instrument_.latest(i);
        if (!latest)
            continue;
        base::appendFixed(values, latest->value, Channels[i].decimals);
        newest = newest ? std::max(*newest, latest->at) : latest->at;
    }
    if (newest)
        base::appendLocalTime(answer, *newest, true);
    answer += values;
    return true;
}

// Hands out and empties the queue, so each reading is answered once. The count comes first, and an
// empty queue answers just 0.
bool Client::readData(const Command &, int, std::string &answer)
{
    // "2026-12-22T12:34:56.789+01:00,ILD2,4095.00": under 48 bytes.
    answer.reserve(24 + readings_.size() * 48);
    base::appendInteger(answer, static_cast<long long>(readings_.size()));
    for (const Stored &stored : readings_) {
        answer += ';';
        base::appendLocalTime(answer, stored.at, true);
        answer += ',';
        answer += Channels[stored.channel].name;
        answer += ',';
        base::appendFixed(answer, stored.value, Channels[stored.channel].decimals);
    }
    readings_.clear();
    return true;
}

bool Client::lostData(const Command &, int, std::string &answer)
{
    // Counts over the whole connection; neither this query nor DATA:READ? resets it.
    base::appendInteger(answer, static_cast<long long>(lost_));
    return true;
}

bool Client::setLaser(const Command &command, int laser, std::string &)
{
    int tenths = 0;
    switch (parseTenths(command.parameters[0], SetPointMaximumTenths, tenths)) {
    case Number::Valid: break;
    case Number::NotANumber: error(SyntaxError); return false;
    case Number::OutOfRange: error(DataOutOfRange); return false;
    }
    switch (instrument_.setLaser(laser, tenths)) {
    case control::SetPointGuard::Verdict::Accepted:
    case control::SetPointGuard::Verdict::Ramping: break;
    case control::SetPointGuard::Verdict::OutOfRange:
    case control::SetPointGuard::Verdict::BadLaser: error(DataOutOfRange); return false;
    case control::SetPointGuard::Verdict::NotReady: error(NotConnected); return false;
    }
    // The state and the note change only after the instrument took the value, so a refused
    // set-point leaves the answer of LAS1? and the next *OPC? as they were.
    sent_[std::size_t(laser - 1)] = tenths;
    laserAsked_ = true;
    std::string what = laser == 1 ? "LAS1 " : "LAS2 ";
    appendTenths(what, tenths);
    note(what);
    return false;
}

// Answers what this connection last sent, not what the unit has: a value set by the operator or
// another connection does not show, and "-" means nothing was sent yet.
bool Client::laser(const Command &, int laser, std::string &answer)
{
    if (const auto tenths = sent_[std::size_t(laser - 1)])
        appendTenths(answer, *tenths);
    else
        answer = "-";
    return true;
}

// Laser 1, laser 2 and the slew rate per second, each with one decimal: 800, 405 and 50 tenths
// give 80.0,40.5,5.0.
bool Client::limits(const Command &, int, std::string &answer)
{
    const control::Limits limits = instrument_.limits();
    appendTenths(answer, limits.maxTenths[0]);
    answer += ',';
    appendTenths(answer, limits.maxTenths[1]);
    answer += ',';
    appendTenths(answer, limits.slewTenthsPerSecond);
    return true;
}

bool Client::laserLimit(const Command &, int laser, std::string &answer)
{
    appendTenths(answer, instrument_.limits().maxTenths[std::size_t(laser - 1)]);
    return true;
}

bool Client::slewLimit(const Command &, int, std::string &answer)
{
    appendTenths(answer, instrument_.limits().slewTenthsPerSecond);
    return true;
}

} // namespace remote

namespace remote {

// The words may come as one parameter or several: "laser=1 start=10" or
// "laser=1,start=10".
bool Client::scanRun(const Command &command, int, std::string &)
{
    // Both forms end up alike: parseCommand() splits parameters at commas only, so the second form
    // arrives as two, joined here with a blank to laser=1 start=10.
    std::string words;
    for (const std::string &parameter : command.parameters)
        (words += words.empty() ? "" : " ") += parameter;
    std::string reason;
    switch (instrument_.scanRun(words, reason)) {
    case ScanVerdict::Started: note("SCAN:RUN " + words); break;
    case ScanVerdict::OutOfRange: error(DataOutOfRange, reason); break;
    case ScanVerdict::BadWords: error(IllegalParameterValue, reason); break;
    case ScanVerdict::NotReady: error(NotConnected, reason); break;
    case ScanVerdict::Busy: error(SettingsConflict, reason); break;
    }
    return false;
}

bool Client::scanState(const Command &, int, std::string &answer)
{
    answer = instrument_.scanState();
    return true;
}

bool Client::scanFile(const Command &, int, std::string &answer)
{
    const std::string file = instrument_.scanFile();
    answer = file.empty() ? "-" : file;
    return true;
}

bool Client::scanControl(const Command &, int arg, std::string &)
{
    // The number comes from the table row; a further action needs a case of its own, as default
    // aborts the scan.
    switch (arg) {
    case 0:
        instrument_.scanPause();
        note("SCAN:PAUS");
        break;
    case 1:
        instrument_.scanResume();
        note("SCAN:RES");
        break;
    default:
        instrument_.scanAbort("by " + peer_);
        note("SCAN:ABOR");
        break;
    }
    return false;
}

} // namespace remote
