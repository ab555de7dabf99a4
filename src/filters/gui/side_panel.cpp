/*
 * Builds the scrollable settings area once from the stored settings, then treats its widgets as
 * the working copy of pairs and schedule. User edits end in onAdditionalSettingsChanged, which
 * reassembles the settings object from the widgets, publishes it and saves it. That method does
 * nothing while the panel is being built, while a proposed schedule is on display or while the
 * settings are held. Code that ends one of these states must therefore do so before it asks for a
 * save. Days are keyed by translated label in memory and by index "0" to "6" in the settings.
 */
#include "filters/gui/side_panel.h"

#include "filters/pairs_schedule.h"
#include "storage/logging.h"
#include "storage/settings_files.h"
#include "storage/texts.h"
#include "widgets/themes.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimeEdit>

namespace kavro {

namespace {

// Shared by the editors and the saved text, so times are stored to the minute just as they are
// shown, for example "09:00".
constexpr char kTimeFormat[] = "HH:mm";

QLineEdit* heading(const QString& text, QWidget* parent) {
    auto* line = new QLineEdit(text, parent);
    line->setReadOnly(true);
    line->setFocusPolicy(Qt::NoFocus);
    line->setStyleSheet(QStringLiteral("border: none; font-size: 14px;"));
    return line;
}

// Connects no signals, so setting the initial time here cannot start a save; wire_interval_row
// does the connecting later.
QTimeEdit* time_editor(const QTime& time, bool enabled, QWidget* parent) {
    auto* edit = new QTimeEdit(parent);
    edit->setDisplayFormat(QString::fromLatin1(kTimeFormat));
    edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    edit->setStyleSheet(QStringLiteral(
        "QTimeEdit { font-size: 14px; }"
        "QTimeEdit::up-button, QTimeEdit::down-button { width: 0px; border: none; }"));
    edit->setTime(time);
    edit->setEnabled(enabled);
    return edit;
}

// The result points into the given object and is valid only while that object lives and is not
// changed. Null means that the object is no JSON object or lacks the key; a stored JSON null still
// gives a pointer, so callers check the type themselves.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

SidePanel::SidePanel(SidePanelHost host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)) {
    setObjectName(QStringLiteral("main_scroll_container"));
    // Shown once built into the side area: a child of a window on screen
    // stays hidden until then by itself; one of a window not shown yet
    // shows with the window (it is built before the window shows).
}

// The steps depend on their order: the blocks are filled from the completed settings, and created_
// is set only after them, so that the final save is let through. Until this has run, scroll_ and
// news_ are not set up, which is why other methods test them for null.
void SidePanel::createAdditionalSettings(const Json& pair_list, QBoxLayout* side_layout,
                                         QLabel* placeholder) {
    // A second run would add another set of widgets, so later calls do nothing.
    if (created_)
        return;

    // 2. The form's placeholder goes.
    if (placeholder != nullptr) {
        if (side_layout != nullptr)
            side_layout->removeWidget(placeholder);
        // Hidden at once because deleteLater removes it only when control is back in the event
        // loop.
        placeholder->hide();
        placeholder->deleteLater();
    }

    // 3. The stored pairs, schedule and theme, completed where they cannot
    // be shown as they are.
    const Json stored = load_additional_settings_data();
    // Taken from the raw data, before read_panel_settings completes it. With nothing stored,
    // publishing is left to the onAdditionalSettingsChanged call at the end of the build, which
    // takes the defaults from the widgets.
    const bool stored_empty = !stored.is_object() || stored.empty();
    PanelSettings panel = read_panel_settings(stored);
    for (const QString& repair : panel.repairs)
        klog::warning(QStringLiteral("Additional settings completed from the defaults: ") + repair);
    // The completed settings are published, not the raw ones, so the rest of the program works
    // with the same values that the panel shows.
    if (!stored_empty && host_.publish_settings)
        host_.publish_settings(panel.settings);

    // 4. The outer container and its scroll area.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("add_scroll_area"));
    scroll_->setMinimumWidth(350);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // Its scroll bars in the theme from the start, before the content exists.
    if (host_.theme)
        set_style_sheet(scroll_, scrollbarstyle(false, host_.theme()));
    outer->addWidget(scroll_);
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("side_panel_content"));
    // Into the area while it is empty: moving it there later restyles every
    // widget of the panel once more.
    scroll_->setWidget(content);
    auto* content_layout = new QVBoxLayout(content);

    // While the settings are held, the way to release them comes first.
    if (host_.held && host_.held()) {
        // Created only if the settings are held at build time; otherwise save_button_ stays null,
        // and confirm_settings allows for that.
        save_button_ = new QPushButton(translate("MainWindow", "Сохранить настройки"), content);
        save_button_->setObjectName(QStringLiteral("save_settings_button"));
        save_button_->setCursor(Qt::PointingHandCursor);
        save_button_->setToolTip(
            translate("MainWindow", "Проверьте разрешённые пары, расписание и настройки новостей: "
                                    "сигналы торгуются только после сохранения."));
        save_button_->setStyleSheet(QStringLiteral("font-weight: bold; color: red;"));
        connect(save_button_, &QPushButton::clicked, this, [this] { confirm_settings(); });
        content_layout->addWidget(save_button_);
    }

    // 5. News first; its switch takes the stored state.
    NewsBlockHost news_host = host_.news;
    // Works on a copy of the host's news callbacks. A held callback given there wins; otherwise
    // the news block follows the panel's own, so both stop writing under the same condition.
    if (!news_host.held)
        news_host.held = host_.held;
    news_ = new NewsBlock(news_host, content);
    content_layout->addWidget(news_);
    news_->toggleNewsFilter();

    // 6.-7. Pairs and schedule.
    add_pairs_block(content_layout, pair_list, panel.settings);
    add_schedule_block(content_layout, panel.settings, panel.has_schedule);
    content_layout->addStretch();

    // 8. Into the side area (the content is in its scroll area already).
    if (side_layout != nullptr)
        side_layout->addWidget(this);
    // Into a window already on screen it is shown now. A window not shown
    // yet shows it with itself: shown now, it would be laid out once more at
    // a size it never has.
    if (isWindow() || window()->isVisible())
        show();
    // Must follow the blocks and precede the save below: onAdditionalSettingsChanged returns at
    // once while this is false. Settings that were present and needed no repair are not written
    // again here.
    created_ = true;

    // 9. The file holds what the panel shows.
    if (stored_empty || !panel.repairs.isEmpty())
        onAdditionalSettingsChanged();

    // 10. The news table: no frame, scroll bars as needed, filled once.
    news_->news_table()->setFrameShape(QFrame::NoFrame);
    news_->news_table()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    news_->news_table()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    news_->place_news_loading_text();
    news_->updateNewsTable();
}

// Adds one checkbox per name from the pair list. A stored choice decides its state if it is a
// boolean; a missing or differently typed one falls back to default_pair_state.
void SidePanel::add_pairs_block(QVBoxLayout* content, const Json& pair_list, const Json& stored) {
    content->addWidget(
        heading(translate("MainWindow", "Разрешенные валютные пары"), content->parentWidget()));
    auto* grid_widget = new QWidget(content->parentWidget());
    grid_widget->setObjectName(QStringLiteral("pairs_grid"));
    auto* grid = new QGridLayout(grid_widget);
    const QStringList names = pair_names(pair_list);
    const Json* stored_pairs = member(stored, "pairs");
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        auto* box = new QCheckBox(name, grid_widget);
        box->setObjectName(QStringLiteral("pair_") + name);
        // The temporary string made by sstr lives until the end of this statement, which is long
        // enough for the lookup by its c_str pointer.
        const Json* value =
            stored_pairs != nullptr ? member(*stored_pairs, sstr(name).c_str()) : nullptr;
        box->setChecked(value != nullptr && value->is_boolean() ? value->get<bool>()
                                                                : default_pair_state(name));
        // The cell depends on the total count as well as on the position, so the whole list must
        // be known before the first box is placed.
        const GridCell cell = pair_grid_cell(i, static_cast<int>(names.size()));
        grid->addWidget(box, cell.row, cell.column);
        // Keeps the name beside its box, so that saving uses the pair's own name as the key and
        // not the text on the widget.
        pair_checkboxes_.append({name, box});
        // Connected after setChecked, so that restoring a stored state does not count as an edit.
        connect(box, &QCheckBox::stateChanged, this, [this] { onAdditionalSettingsChanged(); });
    }
    content->addWidget(grid_widget);
}

// Creates seven day groups, each with a switch, its interval rows and a button for adding more,
// and registers them in schedule_settings_ for the later edits.
void SidePanel::add_schedule_block(QVBoxLayout* content, const Json& stored, bool has_schedule) {
    content->addWidget(
        heading(translate("MainWindow", "Расписание торговли (по МСК)"), content->parentWidget()));
    // The position in this list is the day's key in the settings, with Monday as "0". The labels
    // are also the keys of schedule_settings_, so translations must keep all seven different, or
    // one day would replace another.
    weekdays_ = QStringList{translate("MainWindow", "Пн"), translate("MainWindow", "Вт"),
                            translate("MainWindow", "Ср"), translate("MainWindow", "Чт"),
                            translate("MainWindow", "Пт"), translate("MainWindow", "Сб"),
                            translate("MainWindow", "Вс")};
    const Json* schedule = member(stored, "schedule");
    for (int index = 0; index < weekdays_.size(); ++index) {
        const QString label = weekdays_[index];
        auto* group = new QGroupBox(label, content->parentWidget());
        group->setObjectName(QStringLiteral("day_%1").arg(index));
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { font-weight: bold; border: 1px solid gray; border-radius: 5px; "
            "margin-top: 1ex; padding-top: 1ex; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 3px 0 3px; }"));
        auto* group_layout = new QVBoxLayout(group);

        // Null if there is no stored schedule or if this day is missing from it. Such a day starts
        // active with 09:00 to 18:00, whereas a stored day without an interval array starts with
        // no rows at all.
        const Json* day = has_schedule && schedule != nullptr
                              ? member(*schedule, std::to_string(index).c_str())
                              : nullptr;
        DayEntry entry;
        entry.active = new QCheckBox(translate("MainWindow", "Активен"), group);
        entry.active->setObjectName(QStringLiteral("day_active"));
        entry.active->setStyleSheet(QStringLiteral("margin-bottom: 10px;"));
        const Json* enabled = day != nullptr ? member(*day, "enabled") : nullptr;
        // Only a stored boolean false switches the day off; a missing or differently typed member
        // leaves it on.
        entry.active->setChecked(enabled != nullptr && enabled->is_boolean() ? enabled->get<bool>()
                                                                             : true);

        entry.container = new QWidget(group);
        entry.container->setObjectName(QStringLiteral("intervals"));
        entry.layout = new QVBoxLayout(entry.container);
        entry.layout->setContentsMargins(0, 0, 0, 0);
        QList<QPair<QTime, QTime>> intervals;
        // An unreadable start becomes 00:00 and an unreadable end 23:59, so the interval stretches
        // to the edge of the day and is not dropped.
        if (day != nullptr) {
            const Json* list = member(*day, "intervals");
            if (list != nullptr && list->is_array())
                for (const Json& interval : *list)
                    intervals.append(
                        {read_schedule_time(interval.value("start", Json())).value_or(QTime(0, 0)),
                         read_schedule_time(interval.value("end", Json()))
                             .value_or(QTime(23, 59))});
        } else {
            intervals.append({QTime(9, 0), QTime(18, 0)});
        }
        for (const auto& [start, end] : intervals) {
            const IntervalRow row = make_interval_row(label, start, end, entry.active->isChecked());
            entry.layout->addWidget(row.row);
            entry.rows.append(row);
        }

        entry.add = new QPushButton(translate("MainWindow", "+ Добавить интервал"), group);
        entry.add->setObjectName(QStringLiteral("add_interval"));
        entry.add->setCursor(Qt::PointingHandCursor);

        group_layout->addWidget(entry.active);
        group_layout->addWidget(entry.container);
        group_layout->addWidget(entry.add);
        content->addWidget(group);

        // Inserted once its rows are complete, because the map keeps a copy of the entry. The
        // handlers below capture the label and look the entry up again, so they see rows added or
        // removed later.
        schedule_settings_.insert(label, entry);
        connect(entry.active, &QCheckBox::stateChanged, this,
                [this, label](int state) { toggle_day_enabled(label, state == Qt::Checked); });
        connect(entry.add, &QPushButton::clicked, this, [this, label] { add_interval(label); });
        // Wired only now, with the day already registered, since the remove handler has to find it
        // in schedule_settings_.
        for (const IntervalRow& row : entry.rows)
            wire_interval_row(label, row);
    }
}

// Only builds the widgets. The caller adds the row to the day's layout, records it in the day's
// rows and wires it; a row left out of the list would be shown but never saved.
SidePanel::IntervalRow SidePanel::make_interval_row(const QString& day, const QTime& start,
                                                    const QTime& end, bool enabled) {
    Q_UNUSED(day)
    IntervalRow r;
    // Created without a parent: adding it to the day's layout hands it to the container, which
    // then owns it.
    r.row = new QWidget;
    r.row->setObjectName(QStringLiteral("interval_row"));
    auto* layout = new QHBoxLayout(r.row);
    layout->setContentsMargins(0, 0, 0, 5);
    layout->addWidget(new QLabel(translate("MainWindow", "От:"), r.row));
    r.start = time_editor(start, enabled, r.row);
    r.start->setObjectName(QStringLiteral("interval_start"));
    layout->addWidget(r.start);
    layout->addWidget(new QLabel(translate("MainWindow", "До:"), r.row));
    r.end = time_editor(end, enabled, r.row);
    r.end->setObjectName(QStringLiteral("interval_end"));
    layout->addWidget(r.end);
    r.remove = new QPushButton(QStringLiteral("✕"), r.row);
    r.remove->setObjectName(QStringLiteral("remove_interval"));
    r.remove->setFixedSize(20, 20);
    // No inner spacing: the application's 8 px on each side would leave 4 px
    // of the 20 px circle, and the cross would show as a dot.
    r.remove->setStyleSheet(QStringLiteral("font-size: 12px; border-radius: 10px; padding: 0px;"));
    r.remove->setCursor(Qt::PointingHandCursor);
    layout->addWidget(r.remove);
    layout->addStretch();
    return r;
}

// Each change of a time goes straight to a save attempt. Call this once per row, since a second
// call would connect the handlers twice.
void SidePanel::wire_interval_row(const QString& day, const IntervalRow& row) {
    connect(row.start, &QTimeEdit::timeChanged, this, [this] { onAdditionalSettingsChanged(); });
    connect(row.end, &QTimeEdit::timeChanged, this, [this] { onAdditionalSettingsChanged(); });
    // The handler identifies its row by widget and not by position, because positions shift when
    // an earlier row is removed.
    QWidget* widget = row.row;
    connect(row.remove, &QPushButton::clicked, this,
            [this, day, widget] { remove_interval(day, widget); });
}

// Switching a day off only disables its time editors. Its intervals stay in the list and are still
// saved, so they are back in use when the day is switched on again. An unknown label changes and
// saves nothing.
void SidePanel::toggle_day_enabled(const QString& day, bool enabled) {
    const auto it = schedule_settings_.constFind(day);
    if (it == schedule_settings_.constEnd())
        return;
    for (const IntervalRow& row : it->rows) {
        row.start->setEnabled(enabled);
        row.end->setEnabled(enabled);
    }
    onAdditionalSettingsChanged();
}

void SidePanel::add_interval(const QString& day) {
    const auto it = schedule_settings_.find(day);
    if (it == schedule_settings_.end())
        return;
    DayEntry& entry = *it;
    // Takes the end of the last row in display order, which need not be the latest time of the
    // day; without rows, next_interval gets no value and picks the interval by itself.
    const std::optional<QTime> last_end =
        entry.rows.isEmpty() ? std::nullopt : std::optional<QTime>(entry.rows.last().end->time());
    const ScheduleInterval added = next_interval(last_end);
    const IntervalRow row =
        make_interval_row(day, added.start, added.end, entry.active->isChecked());
    entry.layout->addWidget(row.row);
    // The row has to be in the list before the save below, which writes the listed rows only. For
    // a switched-off day its editors start disabled like the others.
    entry.rows.append(row);
    wire_interval_row(day, row);
    onAdditionalSettingsChanged();
}

// Removes the row from the list before saving, so the written schedule no longer has it. Removing
// the last row is allowed and saves an empty interval array. A widget that is not found leaves
// everything as it is.
void SidePanel::remove_interval(const QString& day, QWidget* row) {
    const auto it = schedule_settings_.find(day);
    if (it == schedule_settings_.end())
        return;
    DayEntry& entry = *it;
    for (int i = 0; i < entry.rows.size(); ++i) {
        if (entry.rows[i].row == row) {
            entry.rows.removeAt(i);
            entry.layout->removeWidget(row);
            row->hide();
            // This runs inside the click of a button that belongs to the row, so deleting the row
            // at once would destroy the sender while its signal is still being handled.
            row->deleteLater();
            onAdditionalSettingsChanged();
            return;
        }
    }
}

// Releases first, because onAdditionalSettingsChanged writes nothing for as long as held reports
// true. The news block stores its settings separately and is therefore told on its own.
void SidePanel::confirm_settings() {
    if (host_.release)
        host_.release();
    onAdditionalSettingsChanged();
    if (news_ != nullptr)
        news_->save_news_settings_now();
    // Hidden and not deleted, as this runs from the button's own click; the pointer stays valid.
    if (save_button_ != nullptr)
        save_button_->hide();
}

// Replaces the rows and the switch of each day found in the given schedule and saves nothing
// itself. Days missing from it keep what they show. It serves both to display a proposal and to go
// back to the settings in use.
void SidePanel::show_schedule(const Json& schedule) {
    for (int index = 0; index < weekdays_.size(); ++index) {
        const auto it = schedule_settings_.find(weekdays_[index]);
        if (it == schedule_settings_.end())
            continue;
        DayEntry& entry = *it;
        const Json* day = member(schedule, std::to_string(index).c_str());
        if (day == nullptr)
            continue;
        const Json* enabled = member(*day, "enabled");
        const bool active = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
        {
            // Without the blocker, the change would reach toggle_day_enabled and from there a
            // save. When a proposal is dropped, proposal_ is already null and would not stop that
            // save, so a half-replaced schedule could be written.
            const QSignalBlocker blocker(entry.active);
            entry.active->setChecked(active);
        }
        for (const IntervalRow& row : entry.rows) {
            entry.layout->removeWidget(row.row);
            row.row->hide();
            row.row->deleteLater();
        }
        // Cleared before the interval list is examined, so a day given without an interval array
        // ends up with no rows, not with its old ones.
        entry.rows.clear();
        const Json* list = member(*day, "intervals");
        if (list == nullptr || !list->is_array())
            continue;
        for (const Json& interval : *list) {
            // The new editors get the active state directly, because the blocked signal did not
            // pass it on through toggle_day_enabled.
            const IntervalRow row = make_interval_row(
                weekdays_[index],
                read_schedule_time(interval.value("start", Json())).value_or(QTime(0, 0)),
                read_schedule_time(interval.value("end", Json())).value_or(QTime(23, 59)), active);
            entry.layout->addWidget(row.row);
            entry.rows.append(row);
            wire_interval_row(weekdays_[index], row);
        }
    }
}

// Shows a schedule for the user to accept or drop, with a notice above the panel's content. It
// needs a built panel and otherwise does nothing. A further proposal while one is open reuses the
// notice and replaces the days shown.
void SidePanel::propose_schedule(const Json& schedule) {
    if (!created_ || scroll_ == nullptr || scroll_->widget() == nullptr)
        return;
    if (proposal_ == nullptr) {
        QWidget* content = scroll_->widget();
        // Non-null from here until end_proposal, which keeps onAdditionalSettingsChanged from
        // writing. It must be set before the days change below, and it also lets the user adjust
        // them before saving.
        proposal_ = new QWidget(content);
        proposal_->setObjectName(QStringLiteral("schedule_proposal"));
        auto* layout = new QVBoxLayout(proposal_);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(
            translate("MainWindow", "Предложенное расписание ещё не сохранено: проверьте дни "
                                    "ниже. До сохранения торговля идёт по прежнему расписанию."),
            proposal_);
        text->setObjectName(QStringLiteral("schedule_proposal_text"));
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("font-weight: bold; color: #d08000;"));
        layout->addWidget(text);
        auto* buttons = new QHBoxLayout;
        auto* save = new QPushButton(translate("MainWindow", "Сохранить расписание"), proposal_);
        save->setObjectName(QStringLiteral("save_schedule_proposal"));
        save->setCursor(Qt::PointingHandCursor);
        auto* drop = new QPushButton(translate("MainWindow", "Отменить"), proposal_);
        drop->setObjectName(QStringLiteral("drop_schedule_proposal"));
        drop->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(save);
        buttons->addWidget(drop);
        layout->addLayout(buttons);
        if (auto* content_layout = qobject_cast<QVBoxLayout*>(content->layout()))
            content_layout->insertWidget(0, proposal_);
        connect(save, &QPushButton::clicked, this, [this] { end_proposal(true); });
        connect(drop, &QPushButton::clicked, this, [this] { end_proposal(false); });
    }
    show_schedule(schedule);
    scroll_->ensureWidgetVisible(proposal_);
}

// Serves both buttons of the notice. With save, the days are written as they stand now, including
// adjustments made since the proposal appeared; without it, the schedule in use is shown again.
void SidePanel::end_proposal(bool save) {
    if (proposal_ == nullptr)
        return;
    proposal_->hide();
    // Deferred because the clicked button is a child of this widget.
    proposal_->deleteLater();
    // Must be null before the save, which would otherwise return early; it also makes the next
    // proposal build a new notice.
    proposal_ = nullptr;
    if (save) {
        onAdditionalSettingsChanged();
        return;
    }
    // Back to what is in use.
    const std::shared_ptr<const Json> current = host_.settings ? host_.settings() : nullptr;
    // Goes through read_panel_settings like the initial build, so the days are completed in the
    // same way. An empty schedule object would leave the rows untouched.
    if (current)
        show_schedule(read_panel_settings(*current).settings.value("schedule", Json::object()));
}

// Collects the full state of the panel on every change, so no caller has to say what was edited.
void SidePanel::onAdditionalSettingsChanged() {
    if (!created_)
        return; // the build's own state changes are not a user's choice
    if (proposal_ != nullptr)
        return; // a proposed schedule is written only when the user saves it
    if (host_.held && host_.held())
        return; // nothing is written until the user confirms the panel
    // The shared object is const and is copied, so members this panel does not know survive the
    // save, and holders of the earlier settings do not see them change.
    const std::shared_ptr<const Json> current = host_.settings ? host_.settings() : nullptr;
    Json out = current && current->is_object() ? *current : Json::object();

    // Pairs the panel does not show keep their stored choice.
    const Json* stored_pairs = member(out, "pairs");
    // Copied out before "pairs" is assigned, since stored_pairs points into the same object. If A
    // and B are stored and only A has a box, A takes the state of its box and B stays as stored.
    Json pairs =
        stored_pairs != nullptr && stored_pairs->is_object() ? *stored_pairs : Json::object();
    for (const auto& [name, box] : pair_checkboxes_)
        pairs[sstr(name)] = box->isChecked();
    out["pairs"] = pairs;

    Json schedule = Json::object();
    for (int index = 0; index < weekdays_.size(); ++index) {
        // Relies on add_schedule_block having registered an entry for every label; operator[]
        // would silently insert an empty one for an unknown label.
        const DayEntry& entry = schedule_settings_[weekdays_[index]];
        Json intervals = Json::array();
        for (const IntervalRow& row : entry.rows)
            intervals.push_back(
                Json{{"start", sstr(row.start->time().toString(QString::fromLatin1(kTimeFormat)))},
                     {"end", sstr(row.end->time().toString(QString::fromLatin1(kTimeFormat)))}});
        // Pairs in braces that start with a string become object members, so an active Monday from
        // 9 to 18 is stored under "0" as enabled true with one interval, "09:00" to "18:00". The
        // day is rebuilt from its widgets, not merged with the stored one.
        schedule[std::to_string(index)] =
            Json{{"enabled", entry.active->isChecked()}, {"intervals", intervals}};
    }
    out["schedule"] = schedule;
    // The theme in use wins over the stored one, so saving a schedule edit does not bring back an
    // earlier theme.
    out["theme"] = sstr(host_.theme ? host_.theme() : settings_theme(out));

    // Published first: the running program trades by the new choice even
    // when the file cannot be written.
    if (host_.publish_settings)
        host_.publish_settings(out);
    save_additional_settings_data(out);
}

void SidePanel::apply_theme(const QString& theme, const QString& application_stylesheet,
                            const QString& scrollbar_style) {
    // The general rule comes first, so that rules of equal weight in the application's stylesheet
    // override it.
    set_style_sheet(
        this,
        QStringLiteral("QWidget { border: none; background: %1; }").arg(background_color(theme)) +
            application_stylesheet);
    // Before the build there is no scroll area or news block, and only the panel itself is styled;
    // the scroll area asks the host for the theme when it is created.
    if (scroll_ != nullptr)
        set_style_sheet(scroll_, scrollbar_style);
    if (news_ != nullptr)
        news_->set_theme(theme);
}

} // namespace kavro
