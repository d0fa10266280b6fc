// The remote interface's parser and a whole connection over a trivial
// instrument, driven by arbitrary bytes.
//
// Parser: the input as a byte stream through LineReader, and each line
// through nextCommand, parseCommand, matchHeader and parseTenths.
// Invariants: the lines and their ends are the input's prefix, in order; a
// line holds no line end and no binary byte and fits MaxLineBytes; the
// commands of a line advance; a number read as valid is the value strtod
// reads, in range.
//
// Connection: the input again, bytes 0xF8..0xFF (never UTF-8) taken as
// operations instead of text:
//   F8  send the text gathered so far      FC c  a reading of channel c % 6
//   F9  one second passes, resume          FD    the handshake pending or not
//   FA  settled or not                     FE    ten seconds pass, resume
//   FB  the next link state                FF    a new connection (network
//                                                  every other one)
// Invariants: answers are whole lines of printable ASCII, never echoing the
// input; a connection cut off stays cut off and answers nothing more; a
// set-point reaches the instrument only in 0..1000 tenths.

#include "fuzz/Check.h"
#include "remote/Client.h"
#include "remote/Command.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using remote::Link;

class Instrument : public remote::Instrument
{
public:
    Link state = Link::Ready;
    bool pending = false;
    bool done = true;
    bool lamp = false;

    std::string version() const override { return "3.10"; }
    std::string portName() const override { return "/dev/ttyUSB0"; }
    Link link() const override { return state; }
    bool handshakePending() const override { return pending; }
    void connect(std::optional<std::string>) override { }
    void disconnect() override { }
    bool polling() const override { return lamp; }
    void setPolling(bool on) override { lamp = on; }
    std::optional<remote::Latest> latest(std::size_t channel) const override
    {
        if (channel % 2 == 1)
            return std::nullopt;
        return remote::Latest{double(channel) * 1.5, {}, channel == 4};
    }
    control::SetPointGuard::Verdict setLaser(int laser, int tenths) override
    {
        FUZZ_CHECK(laser == 1 || laser == 2);
        FUZZ_CHECK(tenths >= 0 && tenths <= 1000);
        return state == Link::Ready ? control::SetPointGuard::Verdict::Accepted
                                    : control::SetPointGuard::Verdict::NotReady;
    }
    bool settled() const override { return done; }
    control::Limits limits() const override { return {}; }
    void note(std::string_view) override { }
};

void checkNumber(const std::string &text)
{
    int tenths = -1;
    if (remote::parseTenths(text, 1000, tenths) != remote::Number::Valid)
        return;
    FUZZ_CHECK(tenths >= 0 && tenths <= 1000);
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    FUZZ_CHECK(end == text.c_str() + text.size());
    FUZZ_CHECK(value * 10 > tenths - 1e-6 && value * 10 < tenths + 1e-6);
}

void parse(std::string_view input)
{
    remote::LineReader reader;
    std::string consumed;
    // In pieces, as a socket hands them over.
    for (std::size_t at = 0; at < input.size(); at += 7) {
        reader.append(input.substr(at, 7));
        std::string line;
        bool crlf = false;
        auto result = remote::LineReader::Result::More;
        while ((result = reader.take(line, crlf)) == remote::LineReader::Result::Line) {
            FUZZ_CHECK(line.size() <= remote::MaxLineBytes);
            for (char c : line) {
                const auto b = static_cast<unsigned char>(c);
                FUZZ_CHECK(b != '\n' && (b >= 0x20 || b == '\t' || b == '\r') && b != 0x7f);
            }
            consumed += line;
            consumed += crlf ? "\r\n" : "\n";
            FUZZ_CHECK(input.substr(0, consumed.size()) == consumed);

            if (!remote::isLineText(line))
                continue;
            std::size_t pos = 0;
            std::size_t count = 0;
            while (const auto text = remote::nextCommand(line, pos)) {
                FUZZ_CHECK(++count <= line.size() + 1);
                const auto command = remote::parseCommand(*text);
                if (!command)
                    continue;
                FUZZ_CHECK(!command->header.empty());
                FUZZ_CHECK(command->header.find_first_of(" \t") == std::string_view::npos);
                remote::matchHeader("SYSTem:ERRor[:NEXT]?", command->header);
                remote::matchHeader("LASer1", command->header);
                remote::matchHeader("*IDN?", command->header);
                for (const std::string &parameter : command->parameters)
                    checkNumber(parameter);
            }
        }
        if (result != remote::LineReader::Result::More)
            return;
    }
}

struct Connection
{
    explicit Connection(bool network)
        : client(instrument, network ? remote::Access::Network : remote::Access::Loopback, "tok", "peer")
    { }
    Instrument instrument;
    remote::Client client;
    bool alive = true;
};

void step(Connection &c, bool ok, const std::string &out, std::size_t before)
{
    FUZZ_CHECK(c.alive || !ok);
    FUZZ_CHECK(c.alive || out.size() == before);
    c.alive = ok;
    FUZZ_CHECK(out.empty() || out.back() == '\n');
    for (std::size_t i = before; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        FUZZ_CHECK((b >= 0x20 && b < 0x7f) || b == '\r' || b == '\n');
    }
}

void converse(const std::uint8_t *data, std::size_t size)
{
    bool network = false;
    auto c = std::make_unique<Connection>(network);
    control::SteadyTime now{};
    std::string text;
    std::string out;
    int link = 0;
    auto send = [&] {
        const std::size_t before = out.size();
        step(*c, c->client.receive(text, out, now), out, before);
        text.clear();
    };
    auto resume = [&](std::chrono::seconds passed) {
        now += passed;
        const std::size_t before = out.size();
        step(*c, c->client.resume(out, now), out, before);
    };
    for (std::size_t i = 0; i < size; ++i) {
        switch (data[i]) {
        case 0xf8: send(); break;
        case 0xf9: resume(std::chrono::seconds(1)); break;
        case 0xfa: c->instrument.done = !c->instrument.done; break;
        case 0xfb:
            link = (link + 1) % 4;
            c->instrument.state = Link(link);
            break;
        case 0xfc: {
            control::Reading r;
            r.channel = i + 1 < size ? data[++i] % 6 : 0;
            r.value = double(i);
            c->client.reading(r);
            break;
        }
        case 0xfd: c->instrument.pending = !c->instrument.pending; break;
        case 0xfe: resume(std::chrono::seconds(10)); break;
        case 0xff:
            network = !network;
            c = std::make_unique<Connection>(network);
            out.clear();
            break;
        default: text += char(data[i]);
        }
    }
    send();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    parse(std::string_view(reinterpret_cast<const char *>(data), size));
    converse(data, size);
    return 0;
}
