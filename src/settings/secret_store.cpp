#include "settings/secret_store.h"

#include "platform/failure.h"

#include <QEventLoop>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace SecretStore {
namespace {

int g_timeoutMs = 5000;
// Jobs that ran past their wait and have not finished yet. QtKeychain runs its jobs one after
// the other, so a new job would only queue behind such a one: it is refused at once instead.
int g_outstanding = 0;

const QString noAnswer = QStringLiteral("The secret store did not answer");

struct Outcome {
    bool finished = false;
    bool abandoned = false;  // its wait gave up on it
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
    QPointer<QEventLoop> waiter;
};

// Answers of reads started ahead of need, by entry; each is taken by the first fetch of its entry.
QHash<QString, std::shared_ptr<Outcome>> g_prefetched;

Outcome noAnswerOutcome()
{
    Outcome outcome;
    outcome.errorString = noAnswer;
    return outcome;
}

// Starts the job; it deletes itself when it finishes, also when that is after a wait gave up.
std::shared_ptr<Outcome> start(QKeychain::Job* job)
{
    auto outcome = std::make_shared<Outcome>();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* done) {
        outcome->finished = true;
        outcome->error = done->error();
        outcome->errorString = done->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome->text = read->textData();
        if (outcome->abandoned)
            --g_outstanding;
        if (outcome->waiter)
            outcome->waiter->quit();
    });
    job->start();
    return outcome;
}

// Waits for the job's answer, at most g_timeoutMs.
Outcome wait(const std::shared_ptr<Outcome>& outcome, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents)
{
    // Queued behind a job that never answered: it cannot answer either.
    if (!outcome->finished && g_outstanding > 0) {
        outcome->abandoned = true;
        ++g_outstanding;
        return noAnswerOutcome();
    }
    if (!outcome->finished) {
        QEventLoop loop;
        outcome->waiter = &loop;
        QTimer::singleShot(g_timeoutMs, &loop, &QEventLoop::quit);
        loop.exec(flags);
        outcome->waiter = nullptr;
    }
    if (!outcome->finished) {
        outcome->abandoned = true;
        ++g_outstanding;
        return noAnswerOutcome();
    }
    return *outcome;
}

Outcome run(QKeychain::Job* job, QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents)
{
    if (g_outstanding > 0) {
        delete job;
        return noAnswerOutcome();
    }
    return wait(start(job), flags);
}

QKeychain::ReadPasswordJob* readJob(const QString& entry)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(entry);
    return job;
}

QString messageOf(const Outcome& outcome)
{
    return outcome.errorString.isEmpty() ? noAnswer : outcome.errorString;
}

} // namespace

void prefetch(const QString& entry)
{
    if (g_outstanding > 0 || g_prefetched.contains(entry))
        return;
    g_prefetched.insert(entry, start(readJob(entry)));
}

Lookup fetch(const QString& entry)
{
    const std::shared_ptr<Outcome> early = g_prefetched.take(entry);
    const Outcome outcome = early ? wait(early) : run(readJob(entry));
    if (!outcome.finished)
        return {Status::Unavailable, QString(), messageOf(outcome)};
    switch (outcome.error) {
    case QKeychain::NoError:
        return {Status::Found, outcome.text, QString()};
    case QKeychain::EntryNotFound:
        return {Status::NoEntry, QString(), QString()};
    default:
        return {Status::Unavailable, QString(), messageOf(outcome)};
    }
}

bool store(const QString& entry, const QString& secret)
{
    g_prefetched.remove(entry);
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(entry);
    job->setTextData(secret);
    const Outcome outcome = run(job, QEventLoop::AllEvents);
    if (outcome.finished && outcome.error == QKeychain::NoError)
        return true;
    // Only a store that is there can refuse; every other answer means there is none to ask.
    if (outcome.finished && outcome.error == QKeychain::AccessDenied)
        throw Failure(messageOf(outcome));
    return false;
}

void erase(const QString& entry)
{
    g_prefetched.remove(entry);
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(entry);
    const Outcome outcome = run(job);
    if (!outcome.finished || (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound))
        throw Failure(messageOf(outcome));
}

int timeoutMs()
{
    return g_timeoutMs;
}

void setTimeoutMs(int ms)
{
    g_timeoutMs = ms;
}

} // namespace SecretStore
