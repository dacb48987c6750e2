#pragma once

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

// Thrown into an operation whose client or window goes away while it waits. It is no Failure
// and no std::exception on purpose: nothing may report it, and the code it unwinds through must
// not take it for an error of the operation (the guarded handlers end quietly on it).
struct Cancelled {
};
