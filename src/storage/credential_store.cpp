#include "storage/credential_store.h"

#include "storage/error.h"
#include "storage/paths.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <qt5keychain/keychain.h>

namespace kavro::credential_store {

namespace {

std::atomic<int> g_timeout_ms{60000};

enum class Op { Read, Write, Delete };

// What a job reports back to the waiting caller. Shared, because a caller
// that gave up waiting must not leave the job writing into a dead object.
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QString data;
};

// All keychain jobs run on one thread of their own with its own event loop:
// the library queues its jobs through a process-wide executor that is not
// safe to use from several threads, its Secret Service backend delivers
// results through the event loop of the thread that started the job, and the
// GUI thread must not spin a nested event loop while it waits. The thread is
// never stopped, so it outlives every caller (it is a background thread and
// does not keep the process alive).
QObject* job_context() {
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("credential-store"));
        auto* ctx = new QObject;
        ctx->moveToThread(thread);
        thread->start();
        return ctx;
    }();
    return context;
}

QString op_text(Op op) {
    switch (op) {
    case Op::Read:
        return QStringLiteral("reading the token");
    case Op::Write:
        return QStringLiteral("saving the token");
    case Op::Delete:
        return QStringLiteral("removing the token");
    }
    return {};
}

QString cause_text(QKeychain::Error error, const QString& detail) {
    QString cause;
    switch (error) {
    case QKeychain::NoBackendAvailable:
        cause = QStringLiteral("no credential store is available");
        break;
    case QKeychain::AccessDeniedByUser:
        cause = QStringLiteral("access to the credential store was denied by the user");
        break;
    case QKeychain::AccessDenied:
        cause = QStringLiteral("access to the credential store was denied");
        break;
    case QKeychain::NotImplemented:
        cause = QStringLiteral("the credential store does not support this operation");
        break;
    case QKeychain::CouldNotDeleteEntry:
        cause = QStringLiteral("the entry could not be removed");
        break;
    default:
        cause = QStringLiteral("the credential store cannot be reached");
        break;
    }
    if (!detail.isEmpty())
        cause += QStringLiteral(" (") + detail + ')';
    return cause;
}

std::shared_ptr<Outcome> run(Op op, const QString& key, const QString& data) {
    if (!QCoreApplication::instance())
        throw Error("Credential store: " + op_text(op).toStdString() +
                    " needs a running Qt application");
    auto outcome = std::make_shared<Outcome>();
    const QString service = service_name();
    QMetaObject::invokeMethod(
        job_context(),
        [outcome, op, key, data, service] {
            QKeychain::Job* job = nullptr;
            switch (op) {
            case Op::Read:
                job = new QKeychain::ReadPasswordJob(service);
                break;
            case Op::Write: {
                auto* w = new QKeychain::WritePasswordJob(service);
                w->setTextData(data);
                job = w;
                break;
            }
            case Op::Delete:
                job = new QKeychain::DeletePasswordJob(service);
                break;
            }
            job->setKey(key);
            job->setAutoDelete(true);
            job->setInsecureFallback(false); // never a plaintext copy
            QObject::connect(job, &QKeychain::Job::finished, [outcome, op](QKeychain::Job* j) {
                std::lock_guard lock(outcome->mutex);
                outcome->error = j->error();
                outcome->error_text = j->errorString();
                if (op == Op::Read && j->error() == QKeychain::NoError)
                    outcome->data = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
                outcome->done = true;
                outcome->cv.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(outcome->mutex);
    const int ms = g_timeout_ms.load();
    if (!outcome->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return outcome->done; }))
        throw Error("Credential store error while " + op_text(op).toStdString() +
                    ": no answer within " + std::to_string(ms) + " ms");
    return outcome;
}

[[noreturn]] void fail(Op op, const Outcome& o) {
    throw Error("Credential store error while " + op_text(op).toStdString() + ": " +
                cause_text(o.error, o.error_text).toStdString());
}

} // namespace

QString service_name() {
    return app_name();
}

QString token_key(const QString& data_dir) {
    return QStringLiteral("token@") + data_dir;
}

std::optional<QString> read_token(const QString& data_dir) {
    auto o = run(Op::Read, token_key(data_dir), {});
    if (o->error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (o->error != QKeychain::NoError)
        fail(Op::Read, *o);
    return o->data;
}

void write_token(const QString& data_dir, const QString& token) {
    auto o = run(Op::Write, token_key(data_dir), token);
    if (o->error != QKeychain::NoError)
        fail(Op::Write, *o);
}

void delete_token(const QString& data_dir) {
    auto o = run(Op::Delete, token_key(data_dir), {});
    if (o->error != QKeychain::NoError && o->error != QKeychain::EntryNotFound)
        fail(Op::Delete, *o);
}

std::optional<QString> read_token() {
    return read_token(instance_paths().data_dir);
}
void write_token(const QString& token) {
    write_token(instance_paths().data_dir, token);
}
void delete_token() {
    delete_token(instance_paths().data_dir);
}

void set_timeout_ms(int ms) {
    g_timeout_ms.store(ms);
}
int timeout_ms() {
    return g_timeout_ms.load();
}

} // namespace kavro::credential_store
