#include "platform/secret_store.h"

#include "platform/failure.h"

#include <QEventLoop>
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
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

// Runs the job and waits for it, at most g_timeoutMs. The job deletes itself when it finishes,
// also when that is after the wait gave up on it.
Outcome run(QKeychain::Job* job)
{
    auto outcome = std::make_shared<Outcome>();
    if (g_outstanding > 0) {
        delete job;
        outcome->errorString = noAnswer;
        return *outcome;
    }

    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome, waiting](QKeychain::Job* done) {
        if (outcome->finished)
            return;
        if (!waiting) {
            --g_outstanding;
            outcome->finished = true;
            return;
        }
        outcome->finished = true;
        outcome->error = done->error();
        outcome->errorString = done->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome->text = read->textData();
        waiting->quit();
    });
    QTimer::singleShot(g_timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!outcome->finished) {
        ++g_outstanding;
        Outcome late;
        late.errorString = noAnswer;
        return late;
    }
    return *outcome;
}

QString messageOf(const Outcome& outcome)
{
    return outcome.errorString.isEmpty() ? noAnswer : outcome.errorString;
}

} // namespace

Lookup fetch(const QString& entry)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(entry);
    const Outcome outcome = run(job);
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

void store(const QString& entry, const QString& secret)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(entry);
    job->setTextData(secret);
    const Outcome outcome = run(job);
    if (!outcome.finished || outcome.error != QKeychain::NoError)
        throw Failure(messageOf(outcome));
}

void erase(const QString& entry)
{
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
