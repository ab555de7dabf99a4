/*
 * Shows the week's news in a table with two minute boxes per event, and hands the news and its
 * settings on to the host. A refresh loads the news file, rebuilds the rows, replaces the overlay
 * text and the calendar notice, then publishes. A change by the user goes into news_settings_
 * first, is saved, and is then published, so that file and receivers follow the same object. The
 * hooks in host_ supply status, time, dialog and receiver, and a hook that is not set is skipped
 * or replaced by a default. toggleNewsFilter() without a value loads the stored settings and
 * belongs before the first updateNewsTable(), because minutes already shown win over stored ones
 * in later refreshes.
 */
#include "filters/gui/news_block.h"

#include "filters/gui/news_filter_dialog.h"
#include "storage/clock.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "storage/texts.h"
#include "widgets/themes.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kavro {

namespace {

// Shared by the spin boxes and stored_minutes(), so a number accepted from the settings also fits
// the box that shows it.
constexpr int kMaxMinutes = 1440;
constexpr int kRowHeight = 30;
const char kOverlayName[] = "news_overlay";

// Members of the news settings that are not per-event entries: an event with
// such an id cannot have minutes of its own.
bool usable_key(const QString& key) {
    // Event entries lie in the same JSON object as these two members; minutes stored under such an
    // id would replace the switch or the dialog's settings.
    return !key.isEmpty() && key != QLatin1String("enabled") &&
           key != QLatin1String("filter_settings");
}

// Reads one side of an event's minutes and gives 0 for whatever is absent or of the wrong type, so
// a damaged entry still yields a row.
int stored_minutes(const Json& settings, const QString& key, const char* which) {
    if (!usable_key(key) || !settings.is_object())
        return 0;
    const auto entry = settings.find(sstr(key));
    if (entry == settings.end() || !entry->is_object())
        return 0;
    const auto v = entry->find(which);
    if (v == entry->end() || !v->is_number())
        return 0;
    const double d = v->get<double>();
    // The range is checked before the fraction is cut off: 12.9 gives 12 and 1440 stays, while
    // 1440.5 and -1 give 0 rather than the nearest limit.
    return d >= 0 && d <= kMaxMinutes ? static_cast<int>(d) : 0;
}

// A cell text: a text as it is, null or absent as nothing, other values as JSON.
QString cell_text(const Json& event, const char* key) {
    if (!event.is_object())
        return {};
    const auto it = event.find(key);
    if (it == event.end() || it->is_null())
        return {};
    if (it->is_string())
        return qstr(it->get<std::string>());
    return qstr(dump_json(*it, {-1, false}));
}

} // namespace

// Builds the widgets and connections only. Rows arrive with updateNewsTable(), and the stored
// switch with toggleNewsFilter() called without a value.
NewsBlock::NewsBlock(NewsBlockHost host, QWidget* parent)
    : QGroupBox(parent), host_(std::move(host)) {
    setObjectName(QStringLiteral("news_block"));
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLineEdit(translate("MainWindow", "Новостной фильтр"), this);
    heading->setReadOnly(true);
    // Together with read-only this makes the line edit a plain caption that the Tab key passes
    // over.
    heading->setFocusPolicy(Qt::NoFocus);
    heading->setStyleSheet(QStringLiteral("border: none; font-size: 14px;"));
    layout->addWidget(heading);

    news_table_ = new QTableWidget(0, ColumnCount, this);
    news_table_->setObjectName(QStringLiteral("news_table"));
    news_table_->setMinimumHeight(300);
    news_table_->setHorizontalHeaderLabels(
        {translate("MainWindow", "До"), translate("MainWindow", "После"),
         translate("MainWindow", "Время"), translate("MainWindow", "Важность"),
         translate("MainWindow", "Валюта"), translate("MainWindow", "Событие")});
    // Every column as wide as its title and its texts or minute boxes; the
    // event titles scroll sideways rather than being cut.
    news_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    news_table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    news_table_->verticalHeader()->setVisible(false);
    // The text cells are rebuilt from the news file at every refresh; only the minute boxes take
    // input.
    news_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(news_table_);

    calendar_label_ = new QLabel(this);
    calendar_label_->setObjectName(QStringLiteral("calendar_notice"));
    calendar_label_->setWordWrap(true);
    calendar_label_->setStyleSheet(
        QStringLiteral("color: #d9534f; font-size: 12px; font-weight: bold;"));
    calendar_label_->hide();
    layout->addWidget(calendar_label_);

    // The overlay follows the visible cells; the hooks are installed once.
    news_table_->viewport()->installEventFilter(this);
    connect(news_table_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { fit_overlay(); });
    connect(news_table_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { fit_overlay(); });

    auto* buttons = new QHBoxLayout;
    news_filter_toggle_ = new QPushButton(translate("MainWindow", "Включить фильтр"), this);
    news_filter_toggle_->setObjectName(QStringLiteral("news_filter_toggle"));
    news_filter_toggle_->setCheckable(true);
    news_settings_btn_ = new QPushButton(translate("MainWindow", "Настройка фильтра"), this);
    news_settings_btn_->setObjectName(QStringLiteral("news_settings_btn"));
    buttons->addWidget(news_filter_toggle_);
    buttons->addWidget(news_settings_btn_);
    layout->addLayout(buttons);
    // toggled fires on a change made by code as well as on a click, which is why
    // toggleNewsFilter() blocks the button's signals while it sets the state.
    connect(news_filter_toggle_, &QPushButton::toggled, this,
            [this](bool pressed) { toggleNewsFilter(pressed); });
    connect(news_settings_btn_, &QPushButton::clicked, this, [this] { openNewsFilterSettings(); });
}

// Null when the cell holds no widget or one that is not a spin box; updateNewsTable() skips such
// rows when it collects the minutes.
QSpinBox* NewsBlock::spin(int row, Column column) const {
    return qobject_cast<QSpinBox*>(news_table_->cellWidget(row, column));
}

// Returns a box without a parent; the table takes ownership when the caller passes it to
// setCellWidget().
QSpinBox* NewsBlock::make_spin(const QString& key, const char* which, int value) {
    auto* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(which));
    // The range has to come before the value: a new QSpinBox ends at 99, so a stored 120 would be
    // cut to 99.
    box->setRange(0, kMaxMinutes);
    box->setValue(value);
    if (!usable_key(key)) {
        // Minutes are stored under the event's id; without one they could
        // not be kept.
        box->setEnabled(false);
        return box;
    }
    const QString side = QString::fromLatin1(which);
    // Connected after setValue(), so filling the table does not count as an edit and writes no
    // settings. The key is captured by value, which ties the box to its event and not to its row
    // number.
    connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this, key, side](int v) { updateNewsSetting(key, side, v); });
    return box;
}

// Collects the minutes and the focus from the old rows, rebuilds the rows from the file, and then
// publishes. The old rows must be read before setRowCount() and row_keys_.clear(), which discard
// them.
void NewsBlock::updateNewsTable() {
    if (news_table_ == nullptr)
        return;
    try {
        NewsFileState state = NewsFileState::Missing;
        Json list = load_news(&state);
        if (!list.is_array())
            list = Json::array();
        if (state == NewsFileState::Read) {
            news_file_kept_aside_ = false;
            const QDateTime written =
                QFileInfo(data_file(QString::fromLatin1(NEWS_FILE))).lastModified();
            if (written.isValid())
                news_file_time_ = written.toMSecsSinceEpoch();
        } else {
            news_file_time_.reset();
            // Stays set when later loads find the file missing, and is cleared only by a load that
            // reads it.
            if (state == NewsFileState::KeptAside)
                news_file_kept_aside_ = true;
        }

        // The minutes shown now, by event, so that the rebuild keeps them.
        QHash<QString, QPair<int, int>> shown;
        QSpinBox* focused = nullptr;
        int focused_row = -1;
        int focused_column = -1;
        QWidget* focus = QApplication::focusWidget();
        for (int r = 0; r < news_table_->rowCount() && r < row_keys_.size(); ++r) {
            QSpinBox* before = spin(r, Before);
            QSpinBox* after = spin(r, After);
            if (before == nullptr || after == nullptr)
                continue;
            // Rows without a usable key are left out, as they would all share one entry. When two
            // rows carry the same key, the later row's numbers are used for both.
            if (usable_key(row_keys_[r]))
                shown.insert(row_keys_[r], {before->value(), after->value()});
            for (QSpinBox* box : {before, after}) {
                // The focus can sit on a child of the spin box, such as its line edit, so
                // ancestors count too.
                if (focus != nullptr && (box == focus || box->isAncestorOf(focus))) {
                    focused = box;
                    focused_row = r;
                    focused_column = box == before ? Before : After;
                }
            }
        }

        QStringList keys;
        // One key per list entry, an empty one for entries that are not objects, so that keys[i]
        // and list[i] stay in step.
        for (const Json& event : list)
            keys << (event.is_object() ? news_event_key(event) : QString());
        // The spin box being typed in stays when its event keeps its row.
        const bool keep = focused != nullptr && focused_row < keys.size() &&
                          usable_key(keys[focused_row]) &&
                          keys[focused_row] == row_keys_[focused_row];

        news_table_->setRowCount(static_cast<int>(list.size()));
        row_keys_.clear();
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            const Json& event = list[static_cast<std::size_t>(i)];
            const QString& key = keys[i];
            const auto remembered = shown.constFind(key);
            // A number on screen goes before the stored one: with 15 shown and 10 in
            // news_settings_, the new box gets 15. The stored value serves events that were not in
            // the table before.
            const int before = remembered != shown.constEnd()
                                   ? remembered->first
                                   : stored_minutes(news_settings_, key, "before");
            const int after = remembered != shown.constEnd()
                                  ? remembered->second
                                  : stored_minutes(news_settings_, key, "after");
            if (!(keep && i == focused_row && focused_column == Before))
                news_table_->setCellWidget(i, Before, make_spin(key, "before", before));
            if (!(keep && i == focused_row && focused_column == After))
                news_table_->setCellWidget(i, After, make_spin(key, "after", after));
            news_table_->setItem(i, Time, new QTableWidgetItem(cell_text(event, "time")));
            news_table_->setItem(i, Importance,
                                 new QTableWidgetItem(cell_text(event, "importance")));
            news_table_->setItem(i, Currency, new QTableWidgetItem(cell_text(event, "currency")));
            news_table_->setItem(i, Title, new QTableWidgetItem(cell_text(event, "event")));
            news_table_->setRowHeight(i, kRowHeight);
            row_keys_ << key;
            if (!event.is_object())
                klog::warning(
                    QStringLiteral("News event #%1 is not an object: shown empty").arg(i));
        }
        // Moved only after the loop, which holds references into the list. An exception while the
        // rows are built therefore leaves the previous news in place. Each refresh makes a new
        // constant list, so a receiver still holding the earlier one does not see it change.
        news_data_ = std::make_shared<const Json>(std::move(list));
        place_news_warning_text();
        update_calendar_notice();
        publish();
    } catch (const std::exception& e) {
        console_line(QStringLiteral("News table refresh failed: ") + QString::fromUtf8(e.what()));
        klog::exception("Exception occurred", e);
    }
}

// Called by the boxes for every change of value. Setting "before" to 15 for the id "42" gives
// {"42": {"before": 15}}; the side not yet set reads as 0 in stored_minutes().
void NewsBlock::updateNewsSetting(const QString& id, const QString& which, int value) {
    if (!usable_key(id)) {
        klog::warning(QStringLiteral("News minutes for an event without a usable id (\"%1\") "
                                     "are not stored")
                          .arg(id));
        return;
    }
    const std::string key = sstr(id);
    // An entry of another type is replaced by an object, since a member cannot be set on a number
    // or a text.
    if (!news_settings_.contains(key) || !news_settings_[key].is_object())
        news_settings_[key] = Json::object();
    news_settings_[key][sstr(which)] = value;
    save_news_settings(news_settings_);
    publish();
}

// With a value it applies the user's choice; without one it loads the stored settings, replacing
// what news_settings_ held.
void NewsBlock::toggleNewsFilter(std::optional<bool> enabled) {
    bool state = false;
    if (!enabled) {
        // At build: the stored state, written back as it was read.
        news_settings_ = load_news_settings();
        const auto stored = news_settings_.find("enabled");
        const Json value = stored == news_settings_.end() ? Json() : *stored;
        // Only a stored true switches the filter on. A missing member, null, or a text such as
        // "true" leaves it off.
        state = value.is_boolean() && value.get<bool>();
        news_settings_["enabled"] = value;
    } else {
        state = *enabled;
        news_settings_["enabled"] = state;
    }
    {
        // The button shows the state without counting as a user's toggle.
        const QSignalBlocker blocker(news_filter_toggle_);
        news_filter_toggle_->setChecked(state);
    }
    news_filter_toggle_->setText(state ? translate("MainWindow", "Выключить фильтр")
                                       : translate("MainWindow", "Включить фильтр"));
    toggleStyleSheetNewsFilterButton(state);
    news_filter_enabled_ = state;
    // At build, what was read is written back, unless the file was kept
    // aside: then only the user's own choice goes into a new file.
    if (enabled || !(host_.held && host_.held()))
        save_news_settings(news_settings_);
    place_news_warning_text();
    update_calendar_notice();
    publish();
}

// Gathers the switch, the file's state and the updater's status into one view and shows the
// resulting text. It has to run after any of the first two change, as both callers do.
void NewsBlock::update_calendar_notice() {
    CalendarView view;
    if (host_.calendar_status)
        view.updater = host_.calendar_status();
    view.filter_enabled = news_filter_enabled_;
    view.file_time = news_file_time_;
    view.file_kept_aside = news_file_kept_aside_;
    const qint64 now = host_.now_ms ? host_.now_ms() : default_clock()->now_ms();
    const QString text = calendar_notice(view, now);
    if (text != calendar_label_->text())
        calendar_label_->setText(text);
    // An empty notice hides the label, so the layout gives its space back.
    calendar_label_->setVisible(!text.isEmpty());
}

// Saves and publishes the settings in memory without changing them first.
void NewsBlock::save_news_settings_now() {
    save_news_settings(news_settings_);
    publish();
}

void NewsBlock::toggleStyleSheetNewsFilterButton(bool enabled) {
    // Red goes with the caption that offers to switch the filter off, green with the one that
    // switches it on.
    news_filter_toggle_->setStyleSheet(enabled ? red_button_style() : green_button_style());
}

void NewsBlock::openNewsFilterSettings() {
    const auto stored = news_settings_.find("filter_settings");
    // The dialog gets an empty object when nothing usable is stored.
    const Json current =
        stored != news_settings_.end() && stored->is_object() ? *stored : Json::object();
    std::optional<Json> chosen;
    if (host_.run_dialog) {
        chosen = host_.run_dialog(current);
    } else {
        NewsFilterDialog dialog(current, this);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.get_settings();
    }
    // No value means the dialog was not accepted: nothing is saved or published.
    if (!chosen)
        return;
    // The whole section is replaced, not merged with the earlier one.
    news_settings_["filter_settings"] = *chosen;
    save_news_settings(news_settings_);
    publish();
}

// Picks the overlay from two facts. No news, or an empty list, gives the loading text whatever the
// switch says; news with the filter off gives the red warning; news with the filter on leaves the
// table uncovered.
void NewsBlock::place_news_warning_text() {
    clear_overlays();
    if (news_data_ && !news_data_->empty()) {
        if (news_filter_enabled_) {
            // The label was just handed over for deletion, so the pointer must not stay for
            // fit_overlay() to use.
            warn_label_ = nullptr;
            return;
        }
        warn_label_ = add_overlay(translate("MainWindow", "Внимание!") + QLatin1Char('\n') +
                                      translate("MainWindow", "Фильтр выключен!"),
                                  QStringLiteral("red"));
        return;
    }
    place_news_loading_text();
}

void NewsBlock::place_news_loading_text() {
    clear_overlays();
    // In the text colour of the theme: white would vanish on the light
    // theme's white table.
    warn_label_ = add_overlay(translate("MainWindow", "Загрузка..."), overlay_text_color(theme_));
}

void NewsBlock::set_theme(const QString& theme) {
    theme_ = theme;
    set_style_sheet(news_table_, table_style(theme));
    set_style_sheet(news_table_->horizontalHeader(), header_style(theme));
    // Places the overlay anew because the loading text takes its colour from theme_, which is why
    // theme_ is set first.
    place_news_warning_text();
}

QLabel* NewsBlock::add_overlay(const QString& text, const QString& color) {
    QWidget* viewport = news_table_->viewport();
    auto* label = new QLabel(text, viewport);
    label->setObjectName(QString::fromLatin1(kOverlayName));
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 24px; font-style: italic; "
                                        "font-weight: bold; background: transparent;")
                             .arg(color));
    label->setAlignment(Qt::AlignCenter);
    // The label covers all visible cells; without this the minute boxes beneath it could not be
    // clicked.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setGeometry(viewport->rect());
    label->show();
    return label;
}

// Leaves warn_label_ pointing at a label about to be deleted, so a caller must set it again before
// control returns to the event loop.
void NewsBlock::clear_overlays() {
    const auto labels =
        news_table_->viewport()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        // deleteLater() acts only once the event loop runs, so the label is hidden at once to keep
        // old and new text from overlapping.
        label->hide();
        label->deleteLater();
    }
}

// Scrolling can move the viewport's children along with the cells; this puts the label back over
// the visible area.
void NewsBlock::fit_overlay() {
    if (warn_label_ != nullptr)
        warn_label_->setGeometry(news_table_->viewport()->rect());
}

bool NewsBlock::eventFilter(QObject* watched, QEvent* event) {
    if (news_table_ != nullptr && watched == news_table_->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Wheel))
        fit_overlay();
    // The event is passed on and not consumed, so the table still resizes and scrolls.
    return QGroupBox::eventFilter(watched, event);
}

// Hands over a new object at each call, so a later change here does not alter the switch or list
// pointer in one already given out. Callers update the members first, as this reads them as they
// stand.
void NewsBlock::publish() {
    auto inputs = std::make_shared<NewsInputs>();
    inputs->filter_enabled = news_filter_enabled_;
    inputs->news = news_data_;
    inputs->settings = news_settings_;
    if (host_.publish)
        host_.publish(std::move(inputs));
}

} // namespace kavro
