#pragma once

#include "filters/calendar_status.h"
#include "filters/news_blackout.h"
#include "storage/json.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QSpinBox;
class QTableWidget;

namespace kavro {

// What the news block needs from the window.
struct NewsBlockHost {
    // Receives a new snapshot of the blackout rule's inputs after every
    // change. Required.
    std::function<void(std::shared_ptr<const NewsInputs>)> publish;
    // Runs the filter dialog modally on the given "filter_settings" object
    // and returns its settings on "Ок", nothing otherwise. Null: a real
    // NewsFilterDialog.
    std::function<std::optional<Json>(const Json&)> run_dialog;
    // How the calendar updater has fared; null: nothing known of it.
    std::function<CalendarStatus()> calendar_status;
    // "Now" for the calendar notice (ms since the epoch); null: the
    // process-wide clock.
    std::function<qint64()> now_ms;
    // True while the settings are held (their file could not be read): the
    // block then writes nothing at build, only on the user's own changes.
    std::function<bool()> held;
};

// The news filter block at the top of the side panel: the table of upcoming
// economic events with minutes before and after each, the filter switch, the
// settings button, and the overlay that tells when no news is loaded or the
// filter is off. It keeps news_data, news_settings and news_filter_enabled
// and publishes them together on every change.
class NewsBlock : public QGroupBox {
    Q_OBJECT
public:
    explicit NewsBlock(NewsBlockHost host, QWidget* parent = nullptr);

    // Table columns.
    enum Column { Before = 0, After, Time, Importance, Currency, Title, ColumnCount };

    // Re-reads the news file and rebuilds the table, keeping the minutes shown
    // (and the spin box being typed in) across the rebuild.
    void updateNewsTable();
    // Stores one per-event value ("before" or "after") under the id's text.
    void updateNewsSetting(const QString& id, const QString& which, int value);
    // Sets the filter state; without a value, the stored one.
    void toggleNewsFilter(std::optional<bool> enabled = std::nullopt);
    void toggleStyleSheetNewsFilterButton(bool enabled);
    // Writes the settings as they are now (the side panel's confirmation).
    void save_news_settings_now();
    // Runs the filter dialog and stores its settings on "Ок".
    void openNewsFilterSettings();
    // The overlay rule: none while news is loaded and the filter is on; the
    // red "filter off" text while it is off; "loading" while no news is loaded.
    void place_news_warning_text();
    void place_news_loading_text();
    // The table, its header and the overlay text in the colours of the theme.
    void set_theme(const QString& theme);

    QTableWidget* news_table() const { return news_table_; }
    QPushButton* news_filter_toggle() const { return news_filter_toggle_; }
    QPushButton* news_settings_btn() const { return news_settings_btn_; }
    QLabel* warn_label() const { return warn_label_; }
    // The line under the table that tells when the calendar is stale or
    // unknown; hidden while it is current.
    QLabel* calendar_label() const { return calendar_label_; }
    // Decides the calendar notice anew and shows it.
    void update_calendar_notice();
    const std::shared_ptr<const Json>& news_data() const { return news_data_; }
    const Json& news_settings() const { return news_settings_; }
    bool news_filter_enabled() const { return news_filter_enabled_; }
    // The spin box of a row ("before" in Before, "after" in After).
    QSpinBox* spin(int row, Column column) const;

protected:
    // Keeps the overlay over the visible cells when the table's viewport is
    // resized or scrolled by the wheel.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void publish();
    void fit_overlay();
    QSpinBox* make_spin(const QString& key, const char* which, int value);
    QLabel* add_overlay(const QString& text, const QString& color);
    void clear_overlays();

    NewsBlockHost host_;
    QTableWidget* news_table_ = nullptr;
    QPushButton* news_filter_toggle_ = nullptr;
    QPushButton* news_settings_btn_ = nullptr;
    QPointer<QLabel> warn_label_;
    QLabel* calendar_label_ = nullptr;
    std::optional<qint64> news_file_time_; // last write of the news file last read
    bool news_file_kept_aside_ = false;
    std::shared_ptr<const Json> news_data_;
    QStringList row_keys_; // the event key of each table row
    Json news_settings_ = Json::object();
    bool news_filter_enabled_ = false;
    QString theme_ = QStringLiteral("dark");
};

} // namespace kavro
