#pragma once

// Why a port could not be opened, in words for the operator: from openPort's
// result and the engine's error number, with the group hint of the port
// dialog when access is denied. port: a PortBytes' readable text.

#include <QString>

#include <cstdint>

QString portFailureText(const QString &port, std::int32_t openResult, int error);
