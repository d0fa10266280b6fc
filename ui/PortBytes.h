#pragma once

// A serial port's name as the system has it: bytes, which need not be UTF-8
// (a Linux file name). It is opened and saved as these bytes. Its text is
// the readable form (base::escapeName: "\xff", "\n", "\\"), which the
// windows show and the port dialog's field holds; a text given is read back
// through base::unescapeName, so a plain name reads as itself.

#include <QString>

#include <string>

class PortBytes
{
public:
    PortBytes() = default;
    explicit PortBytes(std::string bytes)
        : bytes_(std::move(bytes))
    { }
    // From the readable text.
    PortBytes(const QString &text);
    PortBytes(const char *text);

    const std::string &bytes() const { return bytes_; }
    QString text() const;
    operator QString() const { return text(); }
    bool isEmpty() const { return bytes_.empty(); }

    friend bool operator==(const PortBytes &, const PortBytes &) = default;
    friend bool operator==(const PortBytes &port, const QString &text) { return port.text() == text; }

private:
    std::string bytes_;
};

// Why the settings file cannot keep the port as it is (a line break in it,
// ...); empty when it can.
QString unsavedPortReason(const PortBytes &port);
