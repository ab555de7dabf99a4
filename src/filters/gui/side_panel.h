#pragma once

#include "filters/gui/news_block.h"
#include "storage/json.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimeEdit;
class QVBoxLayout;

namespace kavro {

// What the side panel needs from the window.
struct SidePanelHost {
    // The current pairs/schedule/theme snapshot (its "theme" is kept on save).
    std::function<std::shared_ptr<const Json>()> settings;
    // Publishes a new pairs/schedule/theme object; called before it is written.
    std::function<void(Json)> publish_settings;
    // The theme in use, written as "theme" on save; null: the snapshot's.
    std::function<QString()> theme;
    // For the news block at the top of the panel.
    NewsBlockHost news;
    // True while the settings are held; the panel then shows its "Сохранить
    // настройки" button and writes nothing until it is pressed.
    std::function<bool()> held;
    // Called when that button is pressed, before the panel is written.
    std::function<void()> release;
};

// The side panel of the main window: one scrolling column with the news
// block, the allowed-pairs grid and the weekly schedule (Moscow time). Every
// change publishes a new settings object and then writes it to the
// additional settings file, so the next signal is judged by it.
class SidePanel : public QWidget {
    Q_OBJECT
public:
    // One interval row of a day.
    struct IntervalRow {
        QWidget* row = nullptr;
        QTimeEdit* start = nullptr;
        QTimeEdit* end = nullptr;
        QPushButton* remove = nullptr;
    };
    // One day group.
    struct DayEntry {
        QCheckBox* active = nullptr;
        QWidget* container = nullptr;
        QVBoxLayout* layout = nullptr;
        QList<IntervalRow> rows;
        QPushButton* add = nullptr;
    };

    explicit SidePanel(SidePanelHost host, QWidget* parent = nullptr);

    // Builds the whole panel once into `side_layout` (removing the form's
    // placeholder label), from a pair-list object (null: the built-in
    // list). Does nothing when it is built already.
    void createAdditionalSettings(const Json& pair_list, QBoxLayout* side_layout,
                                  QLabel* placeholder);
    bool created_additional_settings() const { return created_; }

    void toggle_day_enabled(const QString& day, bool enabled);
    void add_interval(const QString& day);
    void remove_interval(const QString& day, QWidget* row);
    // Collects the panel into a new settings object, publishes it and writes it.
    // While the settings are held, nothing is published or written.
    void onAdditionalSettingsChanged();
    // The user has looked at the panel: it is published and written as shown,
    // with the news settings, and the hold ends.
    void confirm_settings();
    QPushButton* save_button() const { return save_button_; }

    // Shows a proposed weekly schedule ("0" Monday .. "6" Sunday, as stored)
    // in the day groups, for the user to review: nothing is published or
    // written, and no other change of the panel either, until the user
    // saves it with the proposal's button (or drops it, which shows the
    // schedule in use again).
    void propose_schedule(const Json& schedule);
    bool proposal_pending() const { return proposal_ != nullptr; }
    QWidget* proposal_bar() const { return proposal_; }

    // What a theme switch re-applies to the panel: its container gets no
    // borders and the panel background of the theme, followed by the
    // application stylesheet; the scroll area gets the given scroll-bar style.
    void apply_theme(const QString& theme, const QString& application_stylesheet = {},
                     const QString& scrollbar_style = {});

    NewsBlock* news_block() const { return news_; }
    QScrollArea* scroll_area() const { return scroll_; }
    const QList<QPair<QString, QCheckBox*>>& pair_checkboxes() const { return pair_checkboxes_; }
    const QStringList& weekdays() const { return weekdays_; }
    const QMap<QString, DayEntry>& schedule_settings() const { return schedule_settings_; }

private:
    void add_pairs_block(QVBoxLayout* content, const Json& pair_list, const Json& stored);
    void add_schedule_block(QVBoxLayout* content, const Json& stored, bool has_schedule);
    IntervalRow make_interval_row(const QString& day, const QTime& start, const QTime& end,
                                  bool enabled);
    void wire_interval_row(const QString& day, const IntervalRow& row);
    // Replaces the day groups' states and rows by those of the schedule.
    void show_schedule(const Json& schedule);
    void end_proposal(bool save);

    SidePanelHost host_;
    bool created_ = false;
    NewsBlock* news_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QWidget* proposal_ = nullptr;
    QList<QPair<QString, QCheckBox*>> pair_checkboxes_;
    QStringList weekdays_;
    QMap<QString, DayEntry> schedule_settings_;
};

} // namespace kavro
