#pragma once

#include <QString>

// The user's keyring (Secret Service through QtKeychain), service "Quorvane Remote", one entry
// per name. Every call waits for the keyring's answer in a local event loop, for at most
// timeoutMs(); a keyring that is absent, locked behind a prompt nobody answers, or hung costs at
// most that long and is reported as unavailable. Reads let no user input through meanwhile
// (they run while windows are built); store() does, so a window stays usable while it waits.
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
Lookup fetch(const QString& entry);
// False when there is no store to keep it (none on the desktop, or none that answers in time);
// throws Failure with the store's own message when a store is there and refuses.
[[nodiscard]] bool store(const QString& entry, const QString& secret);
// Removes the entry; no entry is no failure. Throws Failure as store() does.
void erase(const QString& entry);

int timeoutMs();
void setTimeoutMs(int ms);

} // namespace SecretStore
