/*
 * Converts a port's name between its bytes and the readable escaped text, and tells why the
 * settings file cannot keep a name.
 */
#include "ui/PortBytes.h"

#include "app/inifile/IniText.h"
#include "base/NameText.h"

PortBytes::PortBytes(const QString &text)
    : bytes_(base::unescapeName(text.toStdString()))
{ }

PortBytes::PortBytes(const char *text)
    : bytes_(base::unescapeName(text))
{ }

QString PortBytes::text() const
{
    return QString::fromStdString(base::escapeName(bytes_));
}

QString unsavedPortReason(const PortBytes &port)
{
    const std::string &bytes = port.bytes();
    // The INI code decides; the tests below only find the words.
    if (iniStoredValue(bytes))
        return {};
    if (bytes.find_first_of("\r\n") != std::string::npos)
        return QStringLiteral("a line break cannot stand in it");
    if (bytes.find('\0') != std::string::npos)
        return QStringLiteral("a NUL cannot stand in it");
    // Reached by elimination: with no line break and no NUL, the length is taken as the cause.
    return QStringLiteral("it holds at most %1 bytes").arg(IniMaxValueLength);
}
