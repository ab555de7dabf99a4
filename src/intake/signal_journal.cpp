/*
 * Keeps the journal of signals: one JSON object per line in a rotated file, and the newest records
 * in memory. Callers only queue records through add(); a single writer thread first loads the old
 * records, then takes the queue in batches, masks secrets, writes the lines and publishes the
 * records in recent_. One mutex guards the queue, the recent records and the counters, and is not
 * held during file work. The free functions below turn records into JSON, table rows, labels and
 * latency figures.
 */
#include "intake/signal_journal.h"

#include "storage/clock.h"
#include "storage/logging.h"
#include "storage/texts.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace kavro {

namespace {

// Carries no zone: to_json() writes Moscow time and from_json() reads it back as such, so both
// must keep to the same zone.
constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";

struct OutcomeName {
    SignalOutcome outcome;
    const char* key;
};
// Used in both directions, by outcome_key() and outcome_from_key(). The keys are stored in the
// file, so renaming one makes the older lines with it unreadable.
constexpr OutcomeName kOutcomes[] = {
    {SignalOutcome::Traded, "traded"},
    {SignalOutcome::Refused, "refused"},
    {SignalOutcome::Skipped, "skipped"},
    {SignalOutcome::Failed, "failed"},
};

Json text(const QString& s) {
    return sstr(s);
}

// A missing member and one of another type both read as empty, so a partly damaged line still
// yields a record.
QString text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? qstr(it->get<std::string>()) : QString();
}

// Only whole JSON numbers count: 12 is read, while 12.0 and "12" give nothing.
std::optional<qint64> int_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

// The journal's own secret and the process-wide one, in every form the
// program turns them into (a "/" dropped by the normalising of a direction,
// URL-encoded, HTML-escaped).
void mask(QString& s, const QString& secret) {
    s = klog::masked(klog::masked(s, secret));
}

} // namespace

QString outcome_key(SignalOutcome outcome) {
    for (const OutcomeName& o : kOutcomes)
        if (o.outcome == outcome)
            return QString::fromLatin1(o.key);
    return {};
}

std::optional<SignalOutcome> outcome_from_key(const QString& key) {
    for (const OutcomeName& o : kOutcomes)
        if (key == QLatin1String(o.key))
            return o.outcome;
    return std::nullopt;
}

Json SignalRecord::to_json() const {
    Json j = Json::object();
    j["time"] = sstr(to_moscow(time).toString(QString::fromLatin1(kTimeFormat)));
    j["received"] = {{"pair", text(received_pair)}, {"direct", text(received_direct)}};
    // An empty pair stands for a signal that has no normalized form; from_json() skips the null,
    // which leaves both members empty again.
    if (pair.isEmpty())
        j["normalized"] = nullptr;
    else
        j["normalized"] = {{"pair", text(pair)}, {"direct", text(direct)}};
    j["outcome"] = sstr(outcome_key(outcome));
    switch (outcome) {
    case SignalOutcome::Traded:
        j["option_id"] = option_id ? Json(*option_id) : Json(nullptr);
        j["row"] = row;
        j["mode"] = mode;
        break;
    case SignalOutcome::Refused:
    case SignalOutcome::Skipped:
        j["test"] = text(test);
        j["reason"] = text(reason);
        break;
    // A failure can come before a row or mode is known, so 0 and -1 mean unknown and are left out.
    // from_json() puts the same two values back when the members are missing. The reason is stored
    // as "error" here, and read from there.
    case SignalOutcome::Failed:
        j["error"] = text(reason);
        if (row > 0)
            j["row"] = row;
        if (mode >= 0)
            j["mode"] = mode;
        break;
    }
    // Only measured timings are written, so an unmeasured one comes back as nullopt and not as 0.
    Json timings = Json::object();
    if (engine_start_us)
        timings["engine_start"] = *engine_start_us;
    if (frame_written_us)
        timings["frame_written"] = *frame_written_us;
    if (answer_us)
        timings["answer"] = *answer_us;
    j["timings_us"] = std::move(timings);
    return j;
}

// Throws when the line is no object or its outcome is unknown; load_recent() catches that and
// passes over the line. Other members may be missing.
SignalRecord SignalRecord::from_json(const Json& j) {
    if (!j.is_object())
        throw std::runtime_error("a journal line is not an object");
    SignalRecord r;
    const auto outcome = outcome_from_key(text_member(j, "outcome"));
    if (!outcome)
        throw std::runtime_error("a journal line without a known outcome");
    r.outcome = *outcome;
    QDateTime t = QDateTime::fromString(text_member(j, "time"), QString::fromLatin1(kTimeFormat));
    t.setTimeZone(moscow_zone());
    r.time = t;
    if (const auto it = j.find("received"); it != j.end() && it->is_object()) {
        r.received_pair = text_member(*it, "pair");
        r.received_direct = text_member(*it, "direct");
    }
    if (const auto it = j.find("normalized"); it != j.end() && it->is_object()) {
        r.pair = text_member(*it, "pair");
        r.direct = text_member(*it, "direct");
    }
    r.option_id = int_member(j, "option_id");
    r.row = static_cast<int>(int_member(j, "row").value_or(0));
    r.mode = static_cast<int>(int_member(j, "mode").value_or(-1));
    r.test = text_member(j, "test");
    r.reason = r.outcome == SignalOutcome::Failed ? text_member(j, "error")
                                                  : text_member(j, "reason");
    if (const auto it = j.find("timings_us"); it != j.end() && it->is_object()) {
        r.engine_start_us = int_member(*it, "engine_start");
        r.frame_written_us = int_member(*it, "frame_written");
        r.answer_us = int_member(*it, "answer");
    }
    return r;
}

// Nearest rank: the result is one of the measured values, never a mean of two. With 10 values a
// share of 0.95 gives ceil(9.5) = 10, so the index is 9, the largest; 0.5 gives rank 5, index 4. A
// share of 0 would give rank 0 and is moved to the smallest value.
std::optional<qint64> percentile(std::vector<qint64> values, double share) {
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(std::clamp(share, 0.0, 1.0) * double(values.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

std::vector<SignalRecord> listed_records(const std::vector<SignalRecord>& oldest_first,
                                         std::optional<SignalOutcome> outcome,
                                         std::size_t limit) {
    std::vector<SignalRecord> out;
    // Walks from the end, which turns the journal's oldest-first order into newest first. The
    // limit counts the records kept, not those looked at.
    for (auto it = oldest_first.rbegin(); it != oldest_first.rend() && out.size() < limit; ++it)
        if (!outcome || it->outcome == *outcome)
            out.push_back(*it);
    return out;
}

JournalLatency frame_latency(const std::vector<SignalRecord>& records) {
    std::vector<qint64> values;
    for (const SignalRecord& r : records)
        if (r.frame_written_us)
            values.push_back(*r.frame_written_us);
    JournalLatency latency;
    latency.measured = static_cast<int>(values.size());
    // The first call gets a copy, as percentile() sorts its own vector; the second is the last use
    // and may take the values over.
    latency.p50_us = percentile(values, 0.50);
    latency.p95_us = percentile(std::move(values), 0.95);
    return latency;
}

// For display only: the text changes with the interface language, while outcome_key() gives the
// fixed name for the file.
QString outcome_label(SignalOutcome outcome) {
    switch (outcome) {
    case SignalOutcome::Traded:
        return translate("MainWindow", "Открыт");
    case SignalOutcome::Refused:
        return translate("MainWindow", "Отказ");
    case SignalOutcome::Skipped:
        return translate("MainWindow", "Пропущен");
    case SignalOutcome::Failed:
        return translate("MainWindow", "Ошибка");
    }
    return {};
}

QString test_label(const QString& test) {
    struct Label {
        const char* test;
        const char* text;
    };
    static constexpr Label labels[] = {
        {journal_test::kPause, QT_TRANSLATE_NOOP("MainWindow", "Пауза")},
        {journal_test::kNews, QT_TRANSLATE_NOOP("MainWindow", "Новости")},
        {journal_test::kPairs, QT_TRANSLATE_NOOP("MainWindow", "Пары")},
        {journal_test::kSchedule, QT_TRANSLATE_NOOP("MainWindow", "Расписание")},
        {journal_test::kBlocked, QT_TRANSLATE_NOOP("MainWindow", "Пара заблокирована")},
        {journal_test::kNotConnected, QT_TRANSLATE_NOOP("MainWindow", "Нет соединения")},
        {journal_test::kUnsupported, QT_TRANSLATE_NOOP("MainWindow", "Пара не поддерживается")},
        {journal_test::kWeekend, QT_TRANSLATE_NOOP("MainWindow", "Выходные")},
        {journal_test::kLowPayout, QT_TRANSLATE_NOOP("MainWindow", "Сниженные выплаты")},
        {journal_test::kTakeProfit, QT_TRANSLATE_NOOP("MainWindow", "Тейк профит")},
        {journal_test::kStopLoss, QT_TRANSLATE_NOOP("MainWindow", "Стоп лосс")},
        {journal_test::kStakeLimits, QT_TRANSLATE_NOOP("MainWindow", "Лимиты ставки")},
        {journal_test::kUnknownPair, QT_TRANSLATE_NOOP("MainWindow", "Пары нет на платформе")},
    };
    for (const Label& l : labels)
        if (test == QLatin1String(l.test))
            return translated(l.text);
    // A test that is not in the table is shown under its stored name, so a journal line with
    // another test still says something.
    return test;
}

// ---- Writer -------------------------------------------------------------------------

SignalJournal::SignalJournal(QString path, std::size_t max_bytes, int backups, std::size_t keep)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(std::max(0, backups)),
      keep_(keep) {
    // Started in the body, after the path and the limits are set, since the thread reads them at
    // once in load_recent().
    thread_ = std::thread([this] { run(); });
}

// The writer leaves its loop only when the queue is empty, so records added before this point are
// still processed before the join returns.
SignalJournal::~SignalJournal() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// Does no file work, so the caller is not held up by the disk. The record shows in recent() only
// after the writer has handled its batch.
void SignalJournal::add(SignalRecord record) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(record));
        ++added_;
    }
    wake_.notify_one();
}

// Holds for batches taken from now on; a batch already being written uses the copy of the secret
// it started with.
void SignalJournal::set_secret(const QString& secret) {
    std::lock_guard<std::mutex> guard(lock_);
    secret_ = secret;
}

// A copy, oldest first, so the caller can go through it without the lock.
std::vector<SignalRecord> SignalJournal::recent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {recent_.begin(), recent_.end()};
}

quint64 SignalJournal::version() const {
    std::lock_guard<std::mutex> guard(lock_);
    return version_;
}

// Waits for the old records to be loaded and for everything added before the call. With 7 added
// and 5 done it returns once done_ reaches 7; records added during the wait do not prolong it. A
// record whose write failed counts as done too.
void SignalJournal::flush() {
    std::unique_lock<std::mutex> guard(lock_);
    const quint64 target = added_;
    idle_.wait(guard, [&] { return loaded_ && done_ >= target; });
}

void SignalJournal::load_recent() {
    // The newest lines first: the current file, then its backups in order.
    std::deque<SignalRecord> found;
    // File 0 is the current one, then ".1", ".2" and so on, each older than the last. The first
    // missing or unreadable file ends the search. Reading backwards and pushing to the front
    // leaves the records in time order, and stops as soon as keep_ are found.
    for (int i = 0; i <= backups_ && found.size() < keep_; ++i) {
        const QString file = i == 0 ? path_ : path_ + QLatin1Char('.') + QString::number(i);
        if (!QFileInfo::exists(file))
            break;
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            break;
        const QList<QByteArray> lines = in.readAll().split('\n');
        for (auto it = lines.crbegin(); it != lines.crend() && found.size() < keep_; ++it) {
            if (it->trimmed().isEmpty())
                continue;
            try {
                found.push_front(SignalRecord::from_json(parse_json(it->toStdString())));
            } catch (const std::exception&) {
                // A torn last line of a crash, or a hand edit: not a record.
            }
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Records added meanwhile are newer than anything on disk.
    for (auto it = found.rbegin(); it != found.rend() && recent_.size() < keep_; ++it)
        recent_.push_front(*it);
    loaded_ = true;
    ++version_;
    idle_.notify_all();
}

// Moves from the oldest to the newest, because QFile::rename does not replace an existing file.
// With 3 backups: ".3" is removed, ".2" becomes ".3", ".1" becomes ".2", and the current file
// becomes ".1". The caller closes the file first.
void SignalJournal::rotate() {
    QFile::remove(path_ + QLatin1Char('.') + QString::number(backups_));
    for (int i = backups_ - 1; i >= 1; --i) {
        const QString from = path_ + QLatin1Char('.') + QString::number(i);
        if (QFileInfo::exists(from))
            QFile::rename(from, path_ + QLatin1Char('.') + QString::number(i + 1));
    }
    if (backups_ > 0)
        QFile::rename(path_, path_ + QStringLiteral(".1"));
    else
        QFile::remove(path_);
}

bool SignalJournal::write_line(const std::string& line) {
    // Only the first failure is logged, so a full disk does not fill the log with a line per
    // signal. Closing makes the next call open the file afresh, measure it and end a half-written
    // line.
    const auto fail = [&] {
        if (!failure_logged_) {
            failure_logged_ = true;
            klog::error("Signal journal " + sstr(path_) + " cannot be written (" +
                        sstr(out_.errorString()) + "); signals are traded without it");
        }
        out_.close(); // opened again for the next line
        return false;
    };
    // Counts the line about to be written: with a limit of 1000 and 900 bytes in the file, a line
    // of 100 rotates and one of 99 does not. An empty file never counts as full, so a line longer
    // than the limit is still written. A limit of 0 turns rotation off.
    const auto full = [&] {
        return max_bytes_ > 0 && out_size_ > 0 &&
               std::size_t(out_size_) + line.size() >= max_bytes_;
    };
    if (out_.isOpen() && full()) {
        out_.close();
        rotate();
    }
    std::string data = line;
    if (!out_.isOpen()) {
        out_.setFileName(path_);
        // Opened for reading as well, because the last byte is read below.
        if (!out_.open(QIODevice::ReadWrite | QIODevice::Append))
            return fail();
        out_size_ = out_.size();
        // The size is known only now, so a file left full by an earlier run is rotated here.
        if (full()) {
            out_.close();
            rotate();
            out_.setFileName(path_);
            if (!out_.open(QIODevice::ReadWrite | QIODevice::Append))
                return fail();
            out_size_ = out_.size();
        }
        // A line torn by a crash is ended first, so the new record stays whole.
        if (out_size_ > 0) {
            char last = '\n';
            if (out_.seek(out_size_ - 1) && out_.getChar(&last) && last != '\n')
                data.insert(data.begin(), '\n');
        }
    }
    if (out_.write(data.data(), qint64(data.size())) != qint64(data.size()) || !out_.flush())
        return fail();
    out_size_ += qint64(data.size());
    return true;
}

void SignalJournal::run() {
    load_recent();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
        // Stopping alone is not enough to leave: what is still queued is written first.
        if (queue_.empty() && stopping_)
            return;
        std::deque<SignalRecord> batch;
        // Takes the whole queue at once, so the lock can be let go while the batch is masked and
        // written, and add() can go on meanwhile.
        batch.swap(queue_);
        const QString secret = secret_;
        guard.unlock();

        std::string lines;
        for (SignalRecord& r : batch) {
            // Masked in place before to_json(), so neither the file nor the records in recent_
            // hold the secret.
            for (QString* s : {&r.received_pair, &r.received_direct, &r.pair, &r.direct, &r.test,
                               &r.reason})
                mask(*s, secret);
            lines += dump_json(r.to_json(), {-1, false});
            lines += '\n';
        }
        // One line at a time, so rotation never splits a record.
        std::size_t start = 0;
        while (start < lines.size()) {
            // Each record was ended with a line break above, so one is found every time.
            const std::size_t end = lines.find('\n', start);
            write_line(lines.substr(start, end - start + 1));
            start = end + 1;
        }

        guard.lock();
        for (SignalRecord& r : batch) {
            // Records join the list even when their line could not be written, so the table goes
            // on without the file.
            recent_.push_back(std::move(r));
            if (recent_.size() > keep_)
                recent_.pop_front();
        }
        done_ += batch.size();
        // Raised under the same lock that changes recent_, so whoever sees the new version also
        // gets the new records.
        ++version_;
        idle_.notify_all();
    }
}

} // namespace kavro
