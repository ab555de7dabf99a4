// The trading half of OptionSeries: signal admission, deal execution and the
// progression of series when results arrive. Everything here runs under the
// engine-wide series lock, so the GUI thread (signals), the finished-options
// worker (results, mode-2 continuations) and the unblock timers always see
// COUNTERS, MT4_SIGNALS, block_mt_pairs and deal_series agree.

#include "engine/expiration_rules.h"
#include "engine/mm_types.h"
#include "engine/option_series.h"
#include "engine/series_rules.h"
#include "intake/signal_trace.h"
#include "statistics/statistic_store.h"
#include "statistics/write_ahead.h"
#include "storage/decimal_math.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/number_text.h"
#include "storage/texts.h"

#include <cmath>
#include <exception>

namespace kavro {

namespace {

// ---- Small helpers -----------------------------------------------------------------

QString fill_pair(QString text, const QString& pair, const QString& direction) {
    return fill(fill(std::move(text), QStringLiteral("pair"), pair), QStringLiteral("direction"),
                direction);
}

// Values from outside (a signal, the platform, a file) go into the HTML event
// log as text, never as markup.
QString html(const QString& value) {
    return value.toHtmlEscaped();
}

// An event-log line with the pair and the direction as text.
QString fill_pair_html(QString text, const QString& pair, const QString& direction) {
    return fill_pair(std::move(text), html(pair), html(direction));
}

// An option id as the platform sent it: a text, or a whole number, also when
// written with a fraction part (123.0 is the option 123). Null otherwise.
Json whole_option_id(const Json& id) {
    if (id.is_string() || id.is_number_integer())
        return id;
    if (id.is_number_float()) {
        const double v = id.get<double>();
        // Finiteness is tested first because converting an infinite or NaN double to an integer is
        // undefined. The bound lies just under 2^53 (about 9.007e15), so a double that passes
        // stands for exactly one whole number and fits std::int64_t. Thus 123.0 becomes 123, while
        // 123.5 falls through to null.
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15)
            return Json(static_cast<std::int64_t>(v));
    }
    return nullptr;
}

// This text is the key of open_options_: process_option stores under it and report_result looks it
// up. A text id is taken without JSON quotes, so "123" in the answer to option_send and 123 in the
// finish report give the same key.
QString option_id_text(const Json& id) {
    return id.is_string() ? qstr(id.get<std::string>()) : qstr(dump_json(id, {-1, false}));
}

// "{EURUSD, GBPUSD}": the blocked pairs for log lines.
QString set_text(const std::set<QString>& pairs) {
    QStringList names(pairs.begin(), pairs.end());
    return QLatin1Char('{') + names.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString json_text(const Json& j) {
    return qstr(dump_json(j, {-1, false}));
}

// The window's current mode, read anew. The window is gone once the engine
// has been closed; nothing may be opened then.
int host_mode(OptionSeries& engine) {
    // The start value -1 never leaves the function: either the host fills in the mode or the call
    // throws.
    int mode = -1;
    if (!engine.with_window([&](EngineHost& w) { mode = w.selected_mm_mode(); }))
        throw ConnectionError("Connection closed");
    return mode;
}

// ---- Money-management rows -------------------------------------------------------

const Json& row_at(const Json& rows, int index) {
    return series_row(rows, index);
}

QString row_text(const Json& row, int index, const char* key) {
    return series_row_text(row, index, key);
}

// ---- Finish reports ----------------------------------------------------------------

const Json& finish_info(const Json& report) {
    // Only the first entry of the list is used. The returned reference points into `report`, so
    // the report must outlive it; option_finished holds it as its parameter for the whole call.
    if (report.is_object()) {
        const auto list = report.find("info_finish_option");
        if (list != report.end() && list->is_array() && !list->empty() && list->front().is_object())
            return list->front();
    }
    throw Error("finish report without an \"info_finish_option\" entry: " +
                dump_json(report, {-1, false}));
}

// Whole numbers are turned into text because the callers compare words: a result sent as the
// number -1 reads as "-1", just like the text. A missing member or a number with a fraction part
// throws.
QString info_text(const Json& info, const char* key) {
    const auto it = info.find(key);
    if (it != info.end()) {
        if (it->is_string())
            return qstr(it->get<std::string>());
        if (it->is_number_integer())
            return json_text(*it);
    }
    throw Error(std::string("finish report without a text \"") + key +
                "\": " + dump_json(info, {-1, false}));
}

// The label passed to decimal_value names the field, so a value that cannot be read is reported
// with its place in the finish report.
double info_decimal(const Json& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end())
        throw Error(std::string("finish report without \"") + key +
                    "\": " + dump_json(info, {-1, false}));
    return decimal_value(*it, std::string("finish report \"") + key + "\"");
}

// The report's option id; null when it names none (absent, null or empty).
Json report_option_id(const Json& info) {
    // Two outcomes must stay apart. Null means the report names no option, and option_finished
    // then skips the statistics but still moves the series. An id that is present but neither a
    // text nor a whole number, such as true or 1.5, throws and stops the handling before anything
    // changes.
    const auto it = info.find("option_id");
    if (it == info.end() || it->is_null())
        return nullptr;
    if (it->is_string())
        return it->get<std::string>().empty() ? Json(nullptr) : *it;
    const Json whole = whole_option_id(*it);
    if (!whole.is_null())
        return whole;
    throw Error("finish report with an unusable \"option_id\": " + dump_json(*it, {-1, false}));
}

// Each account kind other than the rouble one is shown in dollars, the demo account included.
QString currency_sign(const QString& account_type) {
    return account_type == QLatin1String(wire::kRealRub) ? QStringLiteral("₽")
                                                         : QStringLiteral("$");
}

// ---- Opening -------------------------------------------------------------------------

// "81%" for a payout of 81, "-" when there is none.
QString percent_text(const Json& percent) {
    // Zero counts as "no payout" in each form it may arrive in: 0, 0.0 and "0" all give "-". A
    // text is trimmed and otherwise kept as sent, so " 81 " gives "81%". Null, which
    // place_pending_option passes when the percent is missing, ends at the final "-".
    if (percent.is_number_integer())
        return percent.get<std::int64_t>() == 0 ? QStringLiteral("-")
                                                : json_text(percent) + QLatin1Char('%');
    if (percent.is_number()) {
        const double v = percent.get<double>();
        return v == 0 ? QStringLiteral("-") : number_qtext(v) + QLatin1Char('%');
    }
    if (percent.is_string()) {
        const QString text = qstr(percent.get<std::string>()).trimmed();
        const auto v = parse_decimal(text);
        if (!text.isEmpty() && !(v && *v == 0))
            return text + QLatin1Char('%');
    }
    return QStringLiteral("-");
}

// An answer to "option_send" that reports an error rather than an option:
// one with an "Error" member, or one that is not a balance frame (the answer
// predicate accepts the text "Error" instead of "i_balance").
bool is_error_answer(const Json& answer) {
    // An "Error" member that is null, false or an empty text does not count as an error by itself;
    // the answer is then judged by whether it carries "i_balance". So an answer with an empty
    // "Error" and a balance is a success, and one with neither is a refusal.
    const auto error = answer.find("Error");
    if (error != answer.end() && !error->is_null() && *error != false &&
        !(error->is_string() && error->get<std::string>().empty()))
        return true;
    return !answer.contains("i_balance");
}

// When "Error" holds no usable text, the whole answer is shown as JSON, so the user still sees
// what the platform sent.
QString error_reason(const Json& answer) {
    const auto error = answer.find("Error");
    if (error != answer.end() && error->is_string() && !error->get<std::string>().empty())
        return qstr(error->get<std::string>());
    return json_text(answer);
}

} // namespace

// ---- Trade gate and unblock timers ------------------------------------------------------

GateResult OptionSeries::_should_trade(const QString& pair) {
    // Unlike should_trade, a closed engine throws here, because a GateResult that was never filled
    // in must not be taken for the gate's verdict.
    GateResult result;
    if (!with_window(
            [&](EngineHost& w) { result = kavro::_should_trade(w, pair, *options_.clock); }))
        throw ConnectionError("Connection closed");
    return result;
}

// `allowed` starts as false and the result of with_window is not needed: on a closed engine the
// function is not run, and the pair is simply not traded.
bool OptionSeries::should_trade(const QString& pair) {
    bool allowed = false;
    with_window([&](EngineHost& w) { allowed = kavro::should_trade(w, pair, *options_.clock); });
    return allowed;
}

void OptionSeries::set_temp_block(const QString& mt4_pair, const Json& mt4_data) {
    UnblockTimers& timers =
        options_.unblock_timers ? *options_.unblock_timers : UnblockTimers::shared();
    // The timer keeps a weak reference, so a waiting unblock does not hold the engine alive after
    // its owner has dropped it.
    const std::weak_ptr<OptionSeries> weak = weak_from_this();
    start_unblock_timer(timers, mt4_pair, mt4_data, *options_.clock, [weak, mt4_pair] {
        const auto self = weak.lock();
        if (!self)
            return false; // the engine is gone, and its blocks with it
        // Taking the series lock makes the unblock wait until a running signal or finish report is
        // done. `self` is declared before the lock and so is released after it; in the other
        // order, dropping the last reference could destroy the mutex while it is still held. The
        // result is false when the finish report has already lifted the block.
        std::lock_guard lock(self->series_lock);
        return self->block_mt_pairs.erase(mt4_pair) > 0;
    });
}

// ---- Signal admission ---------------------------------------------------------------------

void OptionSeries::mt4_signal(const TradeSignal& mt4_data) {
    // The frame goes out first; the debug lines of the way there follow it.
    klog::HeldLines held;
    std::lock_guard lock(series_lock);
    signal_trace::engine_start();
    update_mm_data();
    const QString pair = mt4_data.pair;
    const QString direct = mt4_data.direct;

    if (!should_trade(pair))
        return;
    const int mode = host_mode(*this);
    if (klog::debug_enabled())
        klog::debug_later([blocked = block_mt_pairs, mode]() -> QString {
            return "block_mt_pairs: " + set_text(blocked) + ", mode: " + QString::number(mode);
        });

    const SeriesBlock block = series_signal_block(mode, pair, block_mt_pairs);
    if (block == SeriesBlock::PairBusy) {
        const char* text = QT_TRANSLATE_NOOP(
            "MainWindow", "{pair} сделка не открыта, есть открытый опцион {pair}");
        log_message(fill(translated(text), QStringLiteral("pair"), html(pair)));
        signal_trace::skipped(journal_test::kBlocked,
                              fill(translated(text), QStringLiteral("pair"), pair));
        const QString line = fill(QString::fromUtf8(text), QStringLiteral("pair"), pair);
        klog::debug(mode == 2 ? line : line + QLatin1Char(' ') + set_text(block_mt_pairs));
        return;
    }
    if (block == SeriesBlock::AnyBusy) {
        const char* text =
            QT_TRANSLATE_NOOP("MainWindow", "{pair} сделка не открыта, есть открытый опцион.");
        log_message(fill(translated(text), QStringLiteral("pair"), html(pair)));
        signal_trace::skipped(journal_test::kBlocked,
                              fill(translated(text), QStringLiteral("pair"), pair));
        klog::debug(fill(QString::fromUtf8(text), QStringLiteral("pair"), pair) + QLatin1Char(' ') +
                    set_text(block_mt_pairs));
        return;
    }

    if (is_mm_mode(mode))
        MT4_SIGNALS[mm_mode_key(mode)][sstr(pair)] = Json::array({sstr(pair), sstr(direct)});

    const int index = series_signal_row(mode, pair, COUNTERS, static_cast<int>(deal_series.size()));
    process_option(pair, direct, true, index);
}

// ---- Deal execution ------------------------------------------------------------------------

bool OptionSeries::validate_investment_limits(const QString& account_type, double investment,
                                              const QString& mt4_pair, const QString& mt4_direct,
                                              const QString& account_type_russ,
                                              EngineHost& window) {
    if (stake_within_limits(account_type, investment))
        return true;
    const bool rub = account_type == QLatin1String(wire::kRealRub);
    const QString min_text = rub ? QStringLiteral("20") : QStringLiteral("0.1");
    const QString max_text = rub ? QStringLiteral("200000") : QStringLiteral("2000");

    klog::debug(QStringLiteral("Investment %1 is outside limits [%2, %3] for account %4")
                    .arg(number_qtext(investment), min_text, max_text, account_type));
    const bool below = investment < (rub ? 20.0 : 0.1);
    QString text =
        below ? translate(
                    "MainWindow",
                    "Расчетная сумма ставки ({currency}{investment}) меньше минимальной ставки. "
                    "Сделка не открывается. ({pair}:{direction}) на аккаунте «{account}». "
                    "(мин {currency}{min_limit})")
              : translate(
                    "MainWindow",
                    "Расчетная сумма ставки ({currency}{investment}) больше максимальной ставки. "
                    "Сделка не открывается. ({pair}:{direction}) на аккаунте «{account}». "
                    "(макс {currency}{max_limit})");
    text = fill(text, QStringLiteral("currency"), currency_sign(account_type));
    text = fill(text, QStringLiteral("investment"), number_qtext(investment));
    text = fill_pair_html(text, mt4_pair, mt4_direct);
    text = fill(text, QStringLiteral("account"), html(account_type_russ));
    text = fill(text, QStringLiteral("min_limit"), min_text);
    text = fill(text, QStringLiteral("max_limit"), max_text);
    window.log_message(text);
    signal_trace::refused(journal_test::kStakeLimits, signal_trace::plain_text(text));
    return false;
}

void OptionSeries::place_pending_option(const Json& option_id, const Json& pending,
                                        std::function<void(const std::string&)> not_recorded,
                                        const std::string& request) {
    QStringList deal_time;
    for (const Json& part : pending.at("deal_time"))
        deal_time << qstr(part.get<std::string>());
    const QString direction = qstr(pending.at("direction").get<std::string>());
    const Json values = pending_trade_values(
        account_type_, qstr(pending.at("pair").get<std::string>()),
        trade_time_text(*options_.clock), deal_time.join(QLatin1Char(':')),
        direction.toLower() == QLatin1String("up") ? QStringLiteral("BUY") : QStringLiteral("SELL"),
        pending.at("investment").get<double>(), percent_text(pending.value("percent", Json())));
    // On disk before anything else happens with the option. When even that
    // fails, the writer below is the only copy and says so if it fails too.
    std::string line;
    try {
        line = write_ahead_opened(request, sstr(option_id_text(option_id)), values);
    } catch (const std::exception& e) {
        klog::error("Write-ahead record of option " + sstr(option_id_text(option_id)) +
                    " not written: " + e.what());
    }
    StatisticChangeDone done;
    if (not_recorded)
        done = [not_recorded = std::move(not_recorded)](const StatisticChangeResult& r) {
            if (!r.written)
                not_recorded(r.error);
        };
    queue_pending_option(option_id, values, std::move(done), line);
}

void OptionSeries::process_option(const QString& mt4_pair, const QString& mt4_direct,
                                  bool new_serial, int counter) {
    klog::HeldLines held; // the frame first, as for a new signal
    std::lock_guard lock(series_lock);

    // 1. The filters, again for a new signal, the only test for a continuation.
    if (!should_trade(mt4_pair))
        return;
    const int mode = host_mode(*this);

    // 2. The row.
    const Json row = row_at(deal_series, counter);

    // Logs a refusal: translated to the event log, the source text to the
    // log file, the test and the shown text to the signal's journal record.
    const auto refuse = [&](const char* test, const char* source) {
        log_message(fill_pair_html(translated(source), mt4_pair, mt4_direct));
        klog::info(fill_pair(QString::fromUtf8(source), mt4_pair, mt4_direct));
        const QString shown =
            signal_trace::plain_text(fill_pair_html(translated(source), mt4_pair, mt4_direct));
        if (QLatin1String(test) == QLatin1String(journal_test::kUnsupported))
            signal_trace::skipped(test, shown);
        else
            signal_trace::refused(test, shown);
    };

    // A pair or direction that cannot travel in the frame is refused before
    // anything is announced or sent.
    if (!wire::fits_frame_field(mt4_pair) || !wire::fits_frame_field(mt4_direct.toLower())) {
        refuse(journal_test::kUnsupported,
               QT_TRANSLATE_NOOP("MainWindow",
                                 "Сигнал ({pair}:{direction}) не отправлен на платформу: пара "
                                 "или направление содержат недопустимые символы."));
        return;
    }

    // 3. The planned option times of a new series.
    if (new_serial) {
        std::vector<std::chrono::seconds> offsets{std::chrono::seconds(0)};
        if (mode == 2) {
            std::chrono::seconds sum(0);
            for (int i = 0; i < static_cast<int>(deal_series.size()); ++i) {
                sum += get_expiration(row_at(deal_series, i), *options_.clock).time_delta;
                offsets.push_back(sum);
            }
        } else if (is_mm_mode(mode)) {
            offsets.push_back(get_expiration(row, *options_.clock).time_delta);
        }
        const auto [available, reason] = check_availability_time_range(
            offsets, unix_intervals_.value_or(ReducedPayoutIntervals{}), *options_.clock);
        if (!available) {
            const bool weekend = reason == QLatin1String("weekend");
            const char* test = weekend ? journal_test::kWeekend : journal_test::kLowPayout;
            if (mode == 2)
                refuse(test, weekend
                                 ? QT_TRANSLATE_NOOP("MainWindow",
                                                     "Серия опционов пересекается с выходных днём. "
                                                     "Открытие опциона ({pair}:{direction}) "
                                                     "остановлено.")
                                 : QT_TRANSLATE_NOOP("MainWindow",
                                                     "Серия опционов пересекается с расписанием "
                                                     "снижения выплат. Открытие опциона "
                                                     "({pair}:{direction}) остановлено."));
            else
                refuse(test,
                       weekend ? QT_TRANSLATE_NOOP("MainWindow",
                                                   "Опцион пересекается с выходных днём. Открытие "
                                                   "опциона ({pair}:{direction}) остановлено.")
                               : QT_TRANSLATE_NOOP("MainWindow",
                                                   "Опцион пересекается с расписанием снижения "
                                                   "выплат. Открытие опциона ({pair}:{direction}) "
                                                   "остановлено."));
            return;
        }
    }

    // 4. Take-profit and stop-loss, both bounds inclusive.
    const Json balance_value = get_balance(account_type_);
    if (balance_value.is_null())
        throw Error("no balance of the " + sstr(account_type_) + " account received yet");
    const double balance = decimal_value(balance_value, "balance of " + sstr(account_type_));
    const BalanceLimit limit = series_balance_limit(row, counter, balance);
    if (limit == BalanceLimit::TakeProfit) {
        refuse(journal_test::kTakeProfit,
               QT_TRANSLATE_NOOP("MainWindow",
                                 "Баланс превысил <span style='color:green'>Тейк профит</span>. "
                                 "Открытие опциона ({pair}:{direction}) остановлено."));
        return;
    }
    if (limit == BalanceLimit::StopLoss) {
        refuse(journal_test::kStopLoss,
               QT_TRANSLATE_NOOP("MainWindow",
                                 "Баланс меньше <span style='color:red'>Стоп лосс</span>. "
                                 "Открытие опциона ({pair}:{direction}) остановлено."));
        return;
    }

    // 5. The stake: a fixed amount or a share of the balance, to the cent.
    const QString investment_text = row_text(row, counter, "investment");
    const double stake = series_stake(row, counter, balance);
    klog::debug_later(
        [stake] { return QString::fromStdString("investment=" + number_text(stake)); });

    // 6. The stake limits of the account kind.
    bool within = false;
    if (!with_window([&](EngineHost& w) {
            within = validate_investment_limits(account_type_, stake, mt4_pair, mt4_direct,
                                                account_type_russ_, w);
        }))
        throw ConnectionError("Connection closed");
    if (!within)
        return;

    // 7. The expiration, computed now for a candle row.
    const Expiration expiration = get_expiration(row, *options_.clock);
    const QString expiration_text = row_text(row, counter, "expiration");

    // 8. Told once, as soon as the frame is on its way (or here, when no
    // frame goes out): its text is never built ahead of the frame.
    struct Opening {
        OptionSeries& self;
        const QString& pair;
        const QString& direct;
        bool told = false;
        void tell() {
            if (std::exchange(told, true))
                return;
            self.log_message(translate("MainWindow", "Открытие опциона...") + QStringLiteral(" (") +
                             html(pair) + QLatin1Char(':') + html(direct) + QLatin1Char(')'));
        }
        ~Opening() {
            try {
                tell();
            } catch (const std::exception& e) {
                klog::exception("Exception occurred", e);
            }
        }
    } opening{*this, mt4_pair, mt4_direct};

    // 9. The pair must be on the platform's list.
    const auto list = pair_list();
    if (!list || !list->is_object() || !list->contains("pair_list") ||
        !(*list)["pair_list"].is_object())
        throw Error("the platform's pair list has not been received yet");
    const Json& pairs = (*list)["pair_list"];
    const auto entry = pairs.find(sstr(mt4_pair));
    if (entry == pairs.end()) {
        opening.tell();
        log_message(translate("MainWindow", "Пары") + QLatin1Char(' ') + html(mt4_pair) +
                    QLatin1Char(' ') + translate("MainWindow", "не существует."));
        klog::warning("Пары " + mt4_pair + " не существует");
        signal_trace::refused(journal_test::kUnknownPair,
                              translate("MainWindow", "Пары") + QLatin1Char(' ') + mt4_pair +
                                  QLatin1Char(' ') + translate("MainWindow", "не существует."));
        return;
    }
    Json percent = 0;
    if (entry->is_object() && entry->contains("percent"))
        percent = (*entry)["percent"];

    // 10. Open.
    const QStringList& t = expiration.deal_time;
    if (t.size() != 3)
        throw Error("expiration without hours, minutes and seconds: " + sstr(t.join(':')));
    const QString direction = mt4_direct.toLower();
    // The request is on disk before it goes out: should the program stop
    // before the answer is read, the next start warns that the option may be
    // open. Whatever ends the request without an option ends its intent too.
    struct Intent {
        std::string id;
        const char* how = "failed"; // how the request ended, unless answered
        bool answered = false;
        ~Intent() {
            if (id.empty() || answered)
                return;
            try {
                write_ahead_resolved(id, how);
            } catch (const std::exception& e) {
                klog::error(std::string("Write-ahead record not updated: ") + e.what());
            }
        }
    } intent;
    try {
        intent.id = write_ahead_intent(mt4_pair, direction, stake, t.join(QLatin1Char(':')),
                                       account_type_, trade_time_text(*options_.clock));
    } catch (const std::exception& e) {
        klog::error(std::string("Write-ahead record not written before option_send: ") + e.what());
    }
    Json answer;
    try {
        answer = open_option(mt4_pair, direction, stake, account_type_, t[0], t[1], t[2], percent,
                             expiration.w_type_exp, [&opening] { opening.tell(); });
    } catch (const ConnectionLost& e) {
        if (!e.sent())
            throw;
        intent.how = "no answer"; // told now, not again at the next start
        note_money_at_risk(mt4_pair, mt4_direct, stake, t, expiration.w_type_exp, mode,
                           QString::fromUtf8(e.what()));
        return;
    } catch (const RequestTimeout& e) {
        if (!e.sent())
            throw;
        intent.how = "no answer";
        note_money_at_risk(mt4_pair, mt4_direct, stake, t, expiration.w_type_exp, mode,
                           QString::fromUtf8(e.what()));
        return;
    }

    // The platform refused: nothing was opened, so nothing is recorded,
    // blocked, counted or announced.
    if (!answer.is_object())
        throw Error("answer to option_send is not an object: " + dump_json(answer, {-1, false}));
    if (is_error_answer(answer)) {
        intent.how = "refused";
        const char* text = QT_TRANSLATE_NOOP(
            "MainWindow", "Платформа отклонила открытие опциона ({pair}:{direction}): {reason}");
        const QString reason = error_reason(answer);
        log_message(fill(fill_pair_html(translated(text), mt4_pair, mt4_direct),
                         QStringLiteral("reason"), html(reason)));
        signal_trace::failed(fill(fill_pair(translated(text), mt4_pair, mt4_direct),
                                  QStringLiteral("reason"), reason));
        klog::warning(fill(fill_pair(QString::fromUtf8(text), mt4_pair, mt4_direct),
                           QStringLiteral("reason"), reason));
        return;
    }

    // 11. Record.
    const auto id = answer.find("option_id");
    const Json option_id = id == answer.end() ? Json(nullptr) : whole_option_id(*id);
    if (option_id.is_null() || (option_id.is_string() && option_id.get<std::string>().empty()))
        throw Error("answer to option_send without an option_id: " +
                    dump_json(answer, {-1, false}));
    // The option is open at the platform whatever happens to its record: the
    // block, the counter and the announcement follow the platform, and a
    // failed record is reported once they are in place. The record goes to
    // the write-ahead record first, before anything else is done with the
    // option, and is written to the statistics file by its writer; if the
    // writer cannot write it, the user is told why when it finds out.
    const QString not_recorded_text = fill(
        fill_pair_html(translate("MainWindow", "Опцион {option_id} ({pair}:{direction}) открыт, "
                                               "но не записан в статистику. Причина: {reason}"),
                       mt4_pair, mt4_direct),
        QStringLiteral("option_id"), html(option_id_text(option_id)));
    std::exception_ptr record_failure;
    try {
        const std::weak_ptr<OptionSeries> weak = weak_from_this();
        place_pending_option(
            option_id,
            Json{{"pair", sstr(mt4_pair)},
                 {"deal_time", Json::array({sstr(t[0]), sstr(t[1]), sstr(t[2])})},
                 {"direction", sstr(direction)},
                 {"investment", stake},
                 {"percent", percent}},
            [weak, not_recorded_text](const std::string& reason) {
                if (const auto self = weak.lock())
                    self->log_message(
                        fill(not_recorded_text, QStringLiteral("reason"), html(qstr(reason))));
            },
            intent.id);
        intent.answered = true;
    } catch (const std::exception&) {
        record_failure = std::current_exception();
        intent.how = "opened";
    }
    {
        std::lock_guard l(open_options_lock_);
        open_options_[sstr(option_id_text(option_id))] = mt4_pair + QLatin1Char(':') + mt4_direct;
    }
    if (signal_trace::active()) {
        bool whole = false;
        const qint64 number = option_id_text(option_id).toLongLong(&whole);
        signal_trace::traded(whole ? std::optional<qint64>(number) : std::nullopt, counter + 1,
                             mode);
    }

    // 12. Block the pair until its result, or until the timer lifts it.
    if (is_series_mode(mode)) {
        block_mt_pairs.insert(mt4_pair);
        klog::info("Пара " + mt4_pair + " заблокирована.");
        set_temp_block(mt4_pair, Json{{"type_exp", sstr(expiration.w_type_exp)},
                                      {"exp_time_H", sstr(t[0])},
                                      {"exp_time_M", sstr(t[1])},
                                      {"exp_time_S", sstr(t[2])}});
    }

    // 13.
    const QString row_number_text = QString::number(counter + 1);
    log_message(translate("MainWindow", "Опцион открыт. Актив:") + QLatin1Char(' ') +
                html(mt4_pair) + QStringLiteral(", ") + translate("MainWindow", "Направление:") +
                QLatin1Char(' ') + html(mt4_direct) + QStringLiteral(", ") +
                translate("MainWindow", "Инвестиция:") + QLatin1Char(' ') + html(investment_text) +
                QStringLiteral(", ") + translate("MainWindow", "Экспирация:") + QLatin1Char(' ') +
                html(expiration_text) + QStringLiteral(", ") + translate("MainWindow", "Режим №") +
                QString::number(mode) + QStringLiteral(", ") + translate("MainWindow", "Строка") +
                QLatin1Char(' ') + row_number_text + QLatin1Char('.'));
    klog::info(QStringLiteral("Option %1 opened: %2:%3, stake %4, expiration %5, mode %6, row %7")
                   .arg(json_text(option_id), mt4_pair, mt4_direct, number_qtext(stake),
                        expiration_text, QString::number(mode), row_number_text));

    // 14.
    series_option_opened(mode, mt4_pair, COUNTERS);

    if (record_failure) {
        QString reason;
        try {
            std::rethrow_exception(record_failure);
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        }
        log_message(fill(not_recorded_text, QStringLiteral("reason"), html(reason)));
        std::rethrow_exception(record_failure);
    }
}

void OptionSeries::note_money_at_risk(const QString& pair, const QString& direction, double stake,
                                      const QStringList& deal_time, const QString& w_type_exp,
                                      int mode, const QString& cause) {
    const QString expiration = deal_time.join(QLatin1Char(':'));
    // The platform may have opened the option: its pair stays blocked for
    // the option's time in the series modes, so no second series starts on
    // it, and it is never sent again.
    if (is_series_mode(mode)) {
        block_mt_pairs.insert(pair);
        set_temp_block(pair, Json{{"type_exp", sstr(w_type_exp)},
                                  {"exp_time_H", sstr(deal_time.value(0))},
                                  {"exp_time_M", sstr(deal_time.value(1))},
                                  {"exp_time_S", sstr(deal_time.value(2))}});
    }
    const QString stake_text = currency_sign(account_type_) + number_qtext(stake);
    klog::error(QStringLiteral("Option %1:%2, stake %3, expiration %4 may be open on the platform: "
                               "no answer to option_send (%5)")
                    .arg(pair, direction, stake_text, expiration, cause));
    QString text = translate(
        "MainWindow", "Опцион {pair}:{direction} на {stake}, экспирация {expiration}, мог "
                      "открыться на платформе: ответ не получен ({reason}). Проверьте его на "
                      "платформе; повторно он не открывается.");
    text = fill_pair_html(text, pair, direction);
    text = fill(text, QStringLiteral("stake"), html(stake_text));
    text = fill(text, QStringLiteral("expiration"), html(expiration));
    // Why no answer came, in the interface language; the technical cause is
    // in the log file above.
    QString shown_cause = cause;
    if (cause.startsWith(QLatin1String("Request timed out")))
        shown_cause = translate("MainWindow", "платформа не ответила вовремя");
    else if (cause.startsWith(QLatin1String("Connection lost")) ||
             cause.startsWith(QLatin1String("Connection closed")))
        shown_cause = translate("MainWindow", "соединение с платформой прервалось");
    text = fill(text, QStringLiteral("reason"), html(shown_cause));
    log_message(QStringLiteral("<span style='color:red'>") + text + QStringLiteral("</span>"));
    signal_trace::failed(signal_trace::plain_text(text));
}

QString unanswered_option_line(const UnansweredOption& option) {
    const QString stake_text = currency_sign(option.type_account) + number_qtext(option.stake);
    QString text = translate(
        "MainWindow", "Опцион {pair}:{direction} на {stake}, экспирация {expiration}, мог "
                      "открыться на платформе: ответ не получен ({reason}). Проверьте его на "
                      "платформе; повторно он не открывается.");
    const QString reason =
        fill(translate("MainWindow", "программа остановилась до ответа; запрос отправлен {time}"),
             QStringLiteral("time"), option.time);
    text = fill_pair_html(text, option.pair, option.direction);
    text = fill(text, QStringLiteral("stake"), html(stake_text));
    text = fill(text, QStringLiteral("expiration"), html(option.expiration));
    text = fill(text, QStringLiteral("reason"), html(reason));
    return QStringLiteral("<span style='color:red'>") + text + QStringLiteral("</span>");
}

void OptionSeries::report_result(const Json& info, const QString& pair, const Json& option_id) {
    QString direction;
    if (!option_id.is_null()) {
        std::lock_guard l(open_options_lock_);
        const auto it = open_options_.find(sstr(option_id_text(option_id)));
        if (it != open_options_.end()) {
            // Everything after the first colon is the direction: "EURUSD:UP" gives "UP". The entry
            // is removed at once, so a second report of the same option is shown without a
            // direction.
            direction = it->second.section(QLatin1Char(':'), 1);
            open_options_.erase(it);
        }
    }
    double money = 0;
    try {
        const double result_sum = info_decimal(info, "finish_current_result_sum");
        const bool refund = info_text(info, "finish_current_result").contains(QLatin1String("-1"));
        // For a result containing "-1" the sum field is what came back, so the stake is taken off:
        // a result sum of 4 on a stake of 10 shows -6 in red. Otherwise the sum is shown as sent.
        // option_finished uses the same rule for the trade record, and the two must stay alike.
        money = refund ? result_sum - info_decimal(info, "sum") : result_sum;
    } catch (const std::exception&) {
        return; // a report without its sums tells no result
    }
    const QString result = number_qtext(money) + currency_sign(account_type_);
    const char* colour = money > 0 ? "green" : (money < 0 ? "red" : "gray");
    QString text =
        direction.isEmpty()
            ? translate("MainWindow", "Опцион {pair} завершён. Результат: {result}")
            : translate("MainWindow", "Опцион {pair}:{direction} завершён. Результат: {result}");
    text = fill_pair_html(text, pair, direction);
    text = fill(text, QStringLiteral("result"),
                QStringLiteral("<span style='color:%1'>").arg(QLatin1String(colour)) +
                    html(result) + QStringLiteral("</span>"));
    log_message(text);
}

// ---- Series progression -----------------------------------------------------------------------

void OptionSeries::option_finished(const Json& option_data) {
    std::lock_guard lock(series_lock);

    // 1.
    const Json& info = finish_info(option_data);
    const QString result_word = info_text(info, "finish_current_result").toLower();
    const bool loss_refund = result_word.contains(QLatin1String("-1"));

    // 2. Complete the trade record, before any series logic. A report whose
    // own values are unusable fails here; a statistics file that cannot be
    // read or written is reported, and the series still follows the result.
    const Json option_id = report_option_id(info);
    if (!option_id.is_null()) {
        const QString close_time =
            convert_datetime_format(info_text(info, "time_close"), *options_.clock);
        const double open_price = info_decimal(info, "price_open");
        const double close_price = info_decimal(info, "close_price");
        const double result_sum = info_decimal(info, "finish_current_result_sum");
        const double sum = info_decimal(info, "sum");
        const double money = loss_refund ? result_sum - sum : result_sum;
        const Json completion = completion_values(
            close_time, open_price, close_price, round_half_even(open_price - close_price, 6),
            number_qtext(money) + currency_sign(account_type_), loss_refund);
        // Written by the statistics writer; the series does not wait for it.
        const QString not_recorded_text = fill(
            translate("MainWindow",
                      "Результат опциона {option_id} не записан в статистику. Причина: {reason}"),
            QStringLiteral("option_id"), html(option_id_text(option_id)));
        const std::weak_ptr<OptionSeries> weak = weak_from_this();
        // Like the opening, the completion is in the write-ahead record first.
        std::string line;
        try {
            line = write_ahead_completion(sstr(option_id_text(option_id)), completion);
        } catch (const std::exception& e) {
            klog::error("Write-ahead record of the result of option " +
                        sstr(option_id_text(option_id)) + " not written: " + e.what());
        }
        try {
            queue_option_completion(
                option_id, completion,
                [weak, not_recorded_text](const StatisticChangeResult& r) {
                    if (r.written)
                        return;
                    if (const auto self = weak.lock())
                        self->log_message(
                            fill(not_recorded_text, QStringLiteral("reason"), html(qstr(r.error))));
                },
                line);
        } catch (const std::exception& e) {
            klog::exception("Exception occurred");
            log_message(fill(not_recorded_text, QStringLiteral("reason"),
                             html(QString::fromUtf8(e.what()))));
        }
    }

    // 3.-5.
    const QString pair = info_text(info, "symbol");
    if (klog::debug_enabled())
        klog::debug("OPTION FINISHED: " + json_text(option_data));
    report_result(info, pair, option_id);
    update_mm_data();

    // 6. Series are matched by pair name.
    const int mode = host_mode(*this);
    const Json* remembered = nullptr;
    if (is_mm_mode(mode)) {
        const Json& remembered_signals = MT4_SIGNALS[mm_mode_key(mode)];
        const auto it = remembered_signals.find(sstr(pair));
        if (it != remembered_signals.end())
            remembered = &*it;
    }
    if (!remembered) {
        klog::error("Завершен неизвестный опцион.");
        klog::debug("MT4_SIGNALS: " + json_text(MT4_SIGNALS));
        klog::debug("block_mt_pairs: " + set_text(block_mt_pairs));
        return;
    }
    if (!is_series_mode(mode))
        return;

    // The series step. The counter's row must exist, or nothing changes.
    const int position = series_position(mode, pair, COUNTERS, deal_series);

    // 1. Unblock.
    if (block_mt_pairs.erase(pair) == 0) {
        const char* text = mode == 2 ? "Не найдена пара '{pair}' в block_mt_pairs: {blocked}"
                                     : "Не найдена пара '{pair}' в  block_mt_pairs: {blocked}";
        klog::error(fill(fill(QString::fromUtf8(text), QStringLiteral("pair"), pair),
                         QStringLiteral("blocked"), set_text(block_mt_pairs)));
    }

    // 2.-3.
    const QString series_pair = remembered->is_array() && remembered->size() == 2
                                    ? qstr((*remembered)[0].get<std::string>())
                                    : pair;
    const QString direction = remembered->is_array() && remembered->size() == 2
                                  ? qstr((*remembered)[1].get<std::string>())
                                  : QString();
    const SeriesStep step =
        series_move(mode, pair, position, series_result_kind(result_word), COUNTERS, deal_series);

    // 5. The end of the series.
    if (step.ended) {
        const QString pd =
            QLatin1Char('(') + series_pair + QLatin1Char(':') + direction + QLatin1Char(')');
        klog::debug(QStringLiteral("Серия опционов ") + pd +
                    (step.table_end ? QStringLiteral(" завершена. (Конец таблицы)")
                                    : QStringLiteral(" завершена (Пользователь указал конец)")));
        log_message(translate("MainWindow", "Серия опционов") + html(pd) +
                    translate("MainWindow", "завершена."));
        return;
    }

    // 6.-7. Mode 2 opens the next row at once; modes 3 and 4 wait for a signal.
    if (step.open_next)
        process_option(series_pair, direction, false, step.next);
}

} // namespace kavro
