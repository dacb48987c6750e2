#pragma once

#include "platform/failure.h"

#include <QAbstractSocket>
#include <QString>

// Socket errors as the program's users know them: Winsock numbers with their classic wording.
// Both FTP clients report through this one table.
namespace SocketErrors {

// 10035 ("Operation would block") and numbers up to 10000 are no errors.
bool isError(int number);
// The classic wording, or "Unknown Error No. " + number for a number the table lacks.
QString description(int number);
// "number:description", no blank between: the text of the failure report.
QString text(int number);

// Where the operating system and Qt report their own codes.
int fromErrno(int error);
int fromQt(QAbstractSocket::SocketError error);

// What a socket error means for the operation: TimedOut for 10060; ConnectionLost for a
// connection that dropped, was reset, or cannot be had now (refused, unreachable: a console
// restarting); General for the rest (a name that does not resolve).
Failure::Kind kindOf(int number);

} // namespace SocketErrors
