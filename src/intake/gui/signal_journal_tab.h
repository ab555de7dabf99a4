#pragma once

#include "intake/signal_journal.h"

#include <QAbstractTableModel>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QTableView;
class QTimer;

namespace kavro {

// The listed journal records, newest first, one row each.
class SignalJournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        kTime,
        kPair,
        kDirection,
        kReceived,
        kOutcome,
        kDetails,
        kEngineStart,
        kFrameWritten,
        kAnswer,
        kColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;
    void set_records(std::vector<SignalRecord> records);
    const std::vector<SignalRecord>& records() const { return records_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<SignalRecord> records_;
};

// The "Сигналы" tab: the newest 1,000 journal records with a filter by
// outcome, and p50/p95 of received -> "option_send" written over the listed
// ones. It follows the journal by itself (a cheap version check each second;
// the records are copied only when they changed).
class SignalJournalTab : public QWidget {
    Q_OBJECT
public:
    // Makes its contents at once or, with `later`, at build(): a tab that is
    // not on screen at start-up need not be made before the first frame.
    explicit SignalJournalTab(std::shared_ptr<SignalJournal> journal, QWidget* parent = nullptr,
                              bool later = false);

    // Makes the filter, the table and the latency line and starts following
    // the journal; later calls do nothing.
    void build();
    bool built() const { return view_ != nullptr; }
    // Reads the journal again when it changed (or always, when forced).
    void refresh(bool force = false);

    // Null before build().
    QComboBox* outcome_filter() const { return filter_; }
    QTableView* view() const { return view_; }
    QLabel* latency_label() const { return latency_; }
    const SignalJournalModel& model() const { return *model_; }

private:
    std::optional<SignalOutcome> chosen_outcome() const;

    std::shared_ptr<SignalJournal> journal_;
    SignalJournalModel* model_ = nullptr;
    QComboBox* filter_ = nullptr;
    QTableView* view_ = nullptr;
    QLabel* latency_ = nullptr;
    QTimer* timer_ = nullptr;
    quint64 seen_version_ = 0;
    bool seen_any_ = false;
};

} // namespace kavro
