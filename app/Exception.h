#pragma once

// The error family that handlers raise. The message loop catches them and
// shows them with TApplication::ShowException; the loop goes on.

#include <QByteArray>
#include <QString>

#include <exception>

class Exception : public std::exception
{
public:
    explicit Exception(const QString &message = QString())
        : message_(message)
        , utf8_(message.toUtf8())
    { }

    const QString &Message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// An operation that is not allowed in the object's present state.
class EInvalidOperation : public Exception
{
public:
    using Exception::Exception;
};
