#pragma once

#include "platform/cancelled.h"

#include <QString>
#include <exception>

// The one exception type of the program: a failing operation throws it with the message the
// user will see in the failure report.
class Failure : public std::exception
{
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

