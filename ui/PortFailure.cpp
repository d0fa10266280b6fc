/*
 * Turns a failed open into one sentence for the operator, looking at the open result first and
 * then at the error number.
 */
#include "ui/PortFailure.h"

#include "ports/PortScan.h"
#include "serial/SerialEngine.h"
#include "ui/PortBytes.h"

#include <cerrno>
#include <cstring>

QString portFailureText(const QString &port, std::int32_t openResult, int error)
{
    if (port.isEmpty() || openResult == SerialEngine::OPEN_NULL_NAME)
        return QStringLiteral("No port chosen");
    // Tested before the switch, so a failed state call gives this text whatever the error number
    // is.
    if (openResult == SerialEngine::OPEN_STATE_FAILED || error == ENOTTY || error == EISDIR)
        return QStringLiteral("%1 is not a serial device").arg(port);
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return QStringLiteral("No such device: %1").arg(port);
    case EACCES:
    case EPERM: {
        // The access check needs the name's real bytes, so the readable text is unescaped; the
        // message keeps the readable form.
        const AccessVerdict verdict = checkAccess(PortBytes(port).bytes(), processIdentity());
        QString text = QStringLiteral("Permission denied: %1").arg(port);
        // The note is formatted by itself and then appended, so a "%1" within the port's name is
        // not filled in.
        if (!verdict.note.empty())
            text += QStringLiteral(" (%1)").arg(QString::fromStdString(verdict.note));
        return text;
    }
    case EBUSY: return QStringLiteral("%1 is held by another program").arg(port);
    case ENAMETOOLONG: return QStringLiteral("The port name is too long: %1").arg(port);
    default: break;
    }
    return QStringLiteral("%1 could not be opened: %2").arg(port, QString::fromLocal8Bit(std::strerror(error)));
}
