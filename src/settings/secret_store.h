#pragma once

#include <QCoroTask>
#include <QString>

class QObject;

// The user's keyring (Secret Service through QtKeychain), service "Quorvane Remote", one entry
// per name. Every call is a coroutine that awaits the keyring's answer for at most timeoutMs(),
// while the program goes on; a keyring that is absent, locked behind a prompt nobody answers, or
// hung costs at most that long and is reported as unavailable. A caller given that goes away
// meanwhile ends the wait with Cancelled.
namespace SecretStore {

inline const QString service = QStringLiteral("Quorvane Remote");

enum class Status { Found, NoEntry, Unavailable };

struct Lookup {
    Status status = Status::Unavailable;
    QString secret;  // when Found
    QString error;   // the store's own message, when Unavailable
};

// Starts reading the entry now, so that the first fetch of it finds the answer waiting instead
// of paying the keyring's round trip then. A store or erase of the entry drops the early answer.
void prefetch(const QString& entry);
QCoro::Task<Lookup> fetch(QString entry, const QObject* caller = nullptr);
// False when there is no store to keep it (none on the desktop, or none that answers in time);
// fails with the store's own message when a store is there and refuses.
QCoro::Task<bool> store(QString entry, QString secret, const QObject* caller = nullptr);
// Removes the entry; no entry is no failure. Fails with the store's message otherwise.
QCoro::Task<void> erase(QString entry, const QObject* caller = nullptr);

int timeoutMs();
void setTimeoutMs(int ms);

} // namespace SecretStore
