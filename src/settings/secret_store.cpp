#include "settings/secret_store.h"

#include "platform/cancelled.h"
#include "platform/failure.h"

#include <QHash>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <functional>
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
    // Told when the answer comes, while someone waits for it.
    std::function<void()> waiter;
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
            std::exchange(outcome->waiter, nullptr)();
    });
    job->start();
    return outcome;
}

// Suspends until the job answers or g_timeoutMs pass; throws Cancelled when the caller goes
// away first. The answer and the time limit resume from the event loop; the caller's
// destruction at once, while whatever awaits can still unwind.
class AnswerWait
{
public:
    AnswerWait(std::shared_ptr<Outcome> outcome, const QObject* caller) : m_outcome(std::move(outcome)), m_caller(caller) {}

    bool await_ready() const noexcept { return m_outcome->finished; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_waiting = waiting;
        m_context = std::make_shared<QObject>();
        QObject* context = m_context.get();
        m_outcome->waiter = [this, context] {
            QTimer::singleShot(0, context, [this] { resumeOnce(); });
        };
        QTimer::singleShot(g_timeoutMs, context, [this] { resumeOnce(); });
        if (m_caller)
            QObject::connect(m_caller, &QObject::destroyed, context, [this] {
                m_gone = true;
                resumeOnce();
            });
    }
    void await_resume()
    {
        m_outcome->waiter = nullptr;
        m_context.reset();
        if (m_gone)
            throw Cancelled{};
    }

private:
    void resumeOnce()
    {
        if (std::coroutine_handle<> waiting = std::exchange(m_waiting, nullptr))
            waiting.resume();
    }

    std::shared_ptr<Outcome> m_outcome;
    const QObject* m_caller;
    std::coroutine_handle<> m_waiting;
    // Receives the answer, the time limit and the caller's end; it goes with the wait, and with
    // it whatever of them is still pending.
    std::shared_ptr<QObject> m_context;
    bool m_gone = false;
};

// The job's answer, awaited at most g_timeoutMs.
QCoro::Task<Outcome> wait(std::shared_ptr<Outcome> outcome, const QObject* caller)
{
    // Queued behind a job that never answered: it cannot answer either.
    if (!outcome->finished && g_outstanding > 0) {
        outcome->abandoned = true;
        ++g_outstanding;
        co_return noAnswerOutcome();
    }
    if (!outcome->finished) {
        co_await AnswerWait(outcome, caller);
    }
    if (!outcome->finished) {
        outcome->abandoned = true;
        ++g_outstanding;
        co_return noAnswerOutcome();
    }
    co_return *outcome;
}

QCoro::Task<Outcome> run(QKeychain::Job* job, const QObject* caller)
{
    if (g_outstanding > 0) {
        delete job;
        co_return noAnswerOutcome();
    }
    co_return co_await wait(start(job), caller);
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

QCoro::Task<Lookup> fetch(QString entry, const QObject* caller)
{
    const std::shared_ptr<Outcome> early = g_prefetched.take(entry);
    // Two statements: g++ 12 destroys a temporary twice for a co_await inside "?:".
    Outcome outcome;
    if (early)
        outcome = co_await wait(early, caller);
    else
        outcome = co_await run(readJob(entry), caller);
    if (!outcome.finished)
        co_return Lookup{Status::Unavailable, QString(), messageOf(outcome)};
    switch (outcome.error) {
    case QKeychain::NoError:
        co_return Lookup{Status::Found, outcome.text, QString()};
    case QKeychain::EntryNotFound:
        co_return Lookup{Status::NoEntry, QString(), QString()};
    default:
        co_return Lookup{Status::Unavailable, QString(), messageOf(outcome)};
    }
}

QCoro::Task<bool> store(QString entry, QString secret, const QObject* caller)
{
    g_prefetched.remove(entry);
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(entry);
    job->setTextData(secret);
    const Outcome outcome = co_await run(job, caller);
    if (outcome.finished && outcome.error == QKeychain::NoError)
        co_return true;
    // Only a store that is there can refuse; every other answer means there is none to ask.
    if (outcome.finished && outcome.error == QKeychain::AccessDenied)
        throw Failure(messageOf(outcome));
    co_return false;
}

QCoro::Task<void> erase(QString entry, const QObject* caller)
{
    g_prefetched.remove(entry);
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(entry);
    const Outcome outcome = co_await run(job, caller);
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
