/*
 * Prices a money-management table for its losing series and words the outcome as one line of text.
 * series_cost takes a single row or follows the LOSS links from row 1, turns each visited row's
 * text into a stake, then sums the chain and sets it against the balance. series_cost_text formats
 * that finished result without going back to the table. When no balance is given, percentages pass
 * through both steps unpriced: they are summed apart from the amounts and shown as percentages.
 */
#include "engine/series_cost.h"

#include "engine/mm_types.h"
#include "storage/decimal_math.h"
#include "storage/error.h"
#include "storage/number_text.h"
#include "storage/texts.h"

#include <QStringList>
#include <string>

namespace kavro {

namespace {

// Expects the row counted from 1, so a caller holding an index from 0 adds 1 first.
std::string row_name(int row) {
    return "row " + std::to_string(row);
}

// The stake of a row as the engine computes it: a fixed amount, or a share
// of the balance when the text holds "%"; rounded to the cent.
SeriesCostStep step_of(const std::vector<MmRowTexts>& rows, int index,
                       std::optional<double> balance, double& unpriced_percent) {
    SeriesCostStep step;
    step.row = index + 1;
    step.investment = rows[static_cast<std::size_t>(index)].investment;
    if (step.investment.contains(QLatin1Char('%'))) {
        const auto percent = parse_decimal(QString(step.investment).remove(QLatin1Char('%')));
        if (!percent)
            throw Error(row_name(step.row) + " investment is not a number: " +
                        step.investment.toStdString());
        // With a balance of 250, "2%" becomes a stake of 5. Without a balance the stake stays
        // absent and the percentage joins the caller's running sum, so a chain of "2%" and "3%"
        // leaves 5 there.
        if (balance)
            step.stake = round_half_even(*balance * *percent / 100.0, 2);
        else
            unpriced_percent += *percent;
    } else {
        const auto amount = parse_decimal(step.investment);
        if (!amount)
            throw Error(row_name(step.row) + " investment is not a number: " +
                        step.investment.toStdString());
        step.stake = round_half_even(*amount, 2);
    }
    return step;
}

// The index of a row's LOSS row, or -1 where the series ends (0, or a row
// beyond the table, as the engine ends it).
int loss_index(const std::vector<MmRowTexts>& rows, int index) {
    bool ok = false;
    const QString& text = rows[static_cast<std::size_t>(index)].on_loss;
    const int target = text.trimmed().toInt(&ok);
    // toInt yields 0 for text it cannot read, and 0 is also the normal end of a series, so a
    // failure has to throw here.
    if (!ok)
        throw Error(row_name(index + 1) + " LOSS is not a whole number: " + text.toStdString());
    if (target <= 0 || target > static_cast<int>(rows.size()))
        return -1;
    return target - 1;
}

} // namespace

// Mode 0 parses row 1 alone, mode 1 parses the whole table, and the series modes parse just the
// rows they walk. A bad text in a row that is not visited therefore goes unreported.
SeriesCost series_cost(int mode, const std::vector<MmRowTexts>& rows,
                       std::optional<double> balance) {
    SeriesCost cost;
    if (rows.empty() || !is_mm_mode(mode))
        return cost;

    if (!is_series_mode(mode)) {
        cost.single_row = true;
        double unpriced = 0;
        SeriesCostStep chosen = step_of(rows, 0, balance, unpriced);
        if (mode == 1) {
            // Each signal of a pair opens the pair's next row: the dearest
            // row is what one signal can cost. Without a balance percentages
            // cannot be compared with amounts, so row 1 stands.
            std::vector<SeriesCostStep> all;
            // Kept apart from unpriced, which must describe the chosen row alone; otherwise the
            // percentages of the other rows would end up in the reported cost.
            double any_unpriced = 0;
            for (int i = 0; i < static_cast<int>(rows.size()); ++i)
                all.push_back(step_of(rows, i, balance, any_unpriced));
            if (any_unpriced == 0) {
                for (const SeriesCostStep& s : all)
                    if (*s.stake > *chosen.stake)
                        chosen = s;
            }
        }
        cost.chain.push_back(chosen);
        cost.unpriced_percent = unpriced;
    } else {
        std::vector<bool> walked(rows.size(), false);
        int index = 0;
        while (index >= 0) {
            // With LOSS texts 2, 3, 2 the chain is rows 1, 2, 3 and cycle_to is 2. Stopping before
            // the push counts row 2 once in the total, and the flags limit the walk to one pass
            // per row.
            if (walked[static_cast<std::size_t>(index)]) {
                cost.cycle = true;
                cost.cycle_to = index + 1;
                break;
            }
            walked[static_cast<std::size_t>(index)] = true;
            cost.chain.push_back(step_of(rows, index, balance, cost.unpriced_percent));
            index = loss_index(rows, index);
        }
    }

    for (const SeriesCostStep& s : cost.chain)
        if (s.stake)
            cost.total += *s.stake;
    // Summing doubles leaves traces such as 0.1 + 0.2 = 0.30000000000000004, which would otherwise
    // count as more than a balance of 0.3.
    cost.total = round_half_even(cost.total, 2);
    if (balance && cost.unpriced_percent == 0) {
        // A total equal to the balance does not exceed it. With a balance of 0 the share stays
        // absent, which avoids a division by zero.
        cost.exceeds_balance = cost.total > *balance;
        if (*balance > 0)
            cost.share = cost.total / *balance;
    }
    return cost;
}

namespace {

QString money(double amount, const QString& currency) {
    return currency + number_qtext(amount);
}

QString stake_text(const SeriesCostStep& step, const QString& currency) {
    return step.stake ? money(*step.stake, currency) : step.investment.trimmed();
}

QString total_text(const SeriesCost& cost, const QString& currency) {
    if (cost.unpriced_percent == 0)
        return money(cost.total, currency);
    const QString percent =
        fill(translate("MainWindow", "{percent}% баланса"), QStringLiteral("percent"),
             QString::number(round_half_even(cost.unpriced_percent, 2)));
    // A chain made of percentages alone shows no leading zero amount.
    if (cost.total == 0)
        return percent;
    return money(cost.total, currency) + QStringLiteral(" + ") + percent;
}

} // namespace

QString series_cost_text(const SeriesCost& cost, const QString& currency) {
    if (cost.chain.empty())
        return {};
    QString text;
    if (cost.single_row) {
        text = translate("MainWindow", "Ставка одного сигнала: {stake} (строка {row})");
        text = fill(text, QStringLiteral("stake"), stake_text(cost.chain.front(), currency));
        text = fill(text, QStringLiteral("row"), QString::number(cost.chain.front().row));
    } else {
        QStringList row_list;
        QStringList stake_list;
        for (const SeriesCostStep& s : cost.chain) {
            row_list << QString::number(s.row);
            stake_list << stake_text(s, currency);
        }
        const QString arrow = QStringLiteral(" → ");
        if (cost.cycle) {
            text = translate("MainWindow", "Проигрыши идут по кругу {rows}: серия не заканчивается "
                             "проигрышами. Ставки {stakes}, за один круг {total}");
            // The return row goes into the row list but not the stake list: rows read "1 → 2 → 3 →
            // 2" beside three stakes.
            row_list << QString::number(cost.cycle_to);
        } else {
            text = translate("MainWindow", "Серия проигрышей {rows}: ставки {stakes}, всего {total}");
        }
        text = fill(text, QStringLiteral("rows"), row_list.join(arrow));
        text = fill(text, QStringLiteral("stakes"), stake_list.join(QStringLiteral(", ")));
    }
    text = fill(text, QStringLiteral("total"), total_text(cost, currency));
    if (cost.share) {
        const QString share = fill(translate("MainWindow", "{percent}% баланса"), QStringLiteral("percent"),
                                   QString::number(*cost.share * 100.0, 'f', 1));
        text += QStringLiteral(" (") + share + QLatin1Char(')');
    }
    return text;
}

} // namespace kavro
