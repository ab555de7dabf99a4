#include "ui/window_memory.h"

#include "statistics/gui/statistics_view.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "widgets/main_form.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>

namespace kavro {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

int total_of(const QList<int>& sizes) {
    int total = 0;
    for (int size : sizes)
        total += size;
    return total;
}

QTabWidget* tabs_of(QMainWindow* window) {
    return window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
}

// The splitters that can be told apart by name.
QList<QSplitter*> named_splitters(QMainWindow* window) {
    QList<QSplitter*> out;
    for (QSplitter* s : window->findChildren<QSplitter*>())
        if (!s->objectName().isEmpty())
            out << s;
    return out;
}

} // namespace

WindowMemory::WindowMemory(QMainWindow* window, const MainForm& form, WindowMemoryOptions options)
    : QObject(window), window_(window), form_(form), options_(std::move(options)) {
    if (options_.path.isEmpty())
        options_.path = data_file(QString::fromLatin1(WINDOW_STATE_FILE));
    // One write at a time, in the order asked.
    writer_.setMaxThreadCount(1);
    save_timer_ = new QTimer(this);
    save_timer_->setSingleShot(true);
    save_timer_->setInterval(options_.save_delay_ms);
    connect(save_timer_, &QTimer::timeout, this, [this] { save_now(); });
}

WindowMemory::~WindowMemory() {
    wait_for_writes();
}

void WindowMemory::wait_for_writes() {
    if (!writer_.waitForDone(5000))
        klog::error("The window state is still being written");
}

QRect WindowMemory::available_for(const QRect& rect) const {
    if (options_.available_screen)
        return options_.available_screen(rect);
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

bool WindowMemory::restore(const std::optional<WindowState>& state) {
    if (state) {
        restoring_ = true;
        frame_ = state->frame;
        const QRect fitted = fit_onto_screen(state->geometry, available_for(state->geometry),
                                             window_->minimumSize(), frame_);
        if (fitted.isValid())
            window_->setGeometry(fitted);
        if (state->maximized)
            window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
        // A splitter takes its parts once it is laid out at its size (see
        // eventFilter): sizes given before that are stretched with it.
        for (QSplitter* splitter : named_splitters(window_)) {
            const auto it = state->splitters.find(splitter->objectName());
            if (it != state->splitters.end() && it->second.size() == splitter->count() &&
                total_of(it->second) > 0)
                pending_splitters_[splitter] = it->second;
        }
        if (QTabWidget* tabs = tabs_of(window_); tabs != nullptr && !state->tab.isEmpty()) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->objectName() == state->tab)
                    tabs->setCurrentIndex(i);
        }
        if (!state->account.isEmpty()) {
            const int at = form_.type_account_statistic->findData(state->account);
            if (at >= 0)
                form_.type_account_statistic->setCurrentIndex(at);
        }
        restore_statistics(*state);
        restoring_ = false;
        // What was read need not be written again.
        last_written_ = window_state_text(*state);
    }

    window_->installEventFilter(this);
    for (QSplitter* splitter : named_splitters(window_)) {
        splitter->installEventFilter(this);
        connect(splitter, &QSplitter::splitterMoved, this, [this, splitter] {
            // The user's own choice stands.
            pending_splitters_.erase(splitter);
            changed();
        });
    }
    if (QTabWidget* tabs = tabs_of(window_))
        connect(tabs, &QTabWidget::currentChanged, this, [this] { changed(); });
    connect(form_.type_account_statistic, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { changed(); });
    for (QDateTimeEdit* edit : {form_.dateTimeEdit_1, form_.dateTimeEdit_2})
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] { changed(); });
    restored_ = state;
    follow_statistics();
    return state.has_value();
}

void WindowMemory::restore_statistics(const WindowState& state) {
    const auto put = [](QDateTimeEdit* edit, const std::optional<QString>& text) {
        if (!text)
            return;
        const QDateTime t = QDateTime::fromString(*text, kTimeFormat);
        if (t.isValid())
            edit->setDateTime(t);
    };
    // The tab's contents set the default period when they are made: the
    // saved one goes on top of it then.
    if (statistics_view() == nullptr)
        return;
    put(form_.dateTimeEdit_1, state.from);
    put(form_.dateTimeEdit_2, state.to);
    if (QLineEdit* search = pair_search())
        search->setText(state.pair);
    if (state.sort_column < TRADE_COLUMN_COUNT)
        statistics_view()->set_trade_sort({state.sort_column, state.sort_descending});
}

void WindowMemory::follow_statistics() {
    StatisticsView* view = statistics_view();
    if (view == nullptr || statistics_followed_)
        return;
    statistics_followed_ = true;
    if (QLineEdit* search = pair_search())
        connect(search, &QLineEdit::textChanged, this, [this] { changed(); });
    connect(view, &StatisticsView::sort_changed, this, [this] { changed(); });
}

void WindowMemory::statistics_built() {
    // Made while restore() runs (the saved tab is the statistics tab):
    // restore() puts the rest on it.
    if (restoring_)
        return;
    if (restored_) {
        restoring_ = true;
        restore_statistics(*restored_);
        restoring_ = false;
    }
    follow_statistics();
}

WindowState WindowMemory::capture() const {
    WindowState s;
    s.geometry = window_->normalGeometry();
    s.maximized = window_->isMaximized();
    // The frame as the window system draws it around a normal window; a
    // maximised one may have none.
    if (window_->isVisible() && !s.maximized && !window_->isFullScreen()) {
        const QRect outer = window_->frameGeometry();
        const QRect inner = window_->geometry();
        frame_ = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                          outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    s.frame = frame_;
    for (QSplitter* splitter : named_splitters(window_)) {
        // One not yet shown in this run keeps what it was given.
        const auto pending = pending_splitters_.find(splitter);
        const QList<int> sizes =
            pending != pending_splitters_.end() ? pending->second : splitter->sizes();
        // A splitter that was never laid out has nothing to keep.
        if (total_of(sizes) > 0)
            s.splitters[splitter->objectName()] = sizes;
    }
    if (QTabWidget* tabs = tabs_of(window_); tabs != nullptr && tabs->currentWidget() != nullptr)
        s.tab = tabs->currentWidget()->objectName();
    s.account = form_.type_account_statistic->currentData().toString();
    const StatisticsView* view = statistics_view();
    if (view == nullptr) {
        // Not made yet, so not changed since the start.
        if (restored_) {
            s.from = restored_->from;
            s.to = restored_->to;
            s.pair = restored_->pair;
            s.sort_column = restored_->sort_column;
            s.sort_descending = restored_->sort_descending;
        }
        return s;
    }
    const QDateTime from = form_.dateTimeEdit_1->dateTime();
    // The program's start of the period lies some 270 years back: no lower
    // bound, which stays so at the next start.
    if (from.date().year() >= 1900)
        s.from = from.toString(kTimeFormat);
    const QDateTime to = form_.dateTimeEdit_2->dateTime();
    // The end the program keeps at tomorrow 00:00 is not a choice of the
    // user's: it goes on following the date after a restart.
    const bool follows =
        options_.today && to == QDateTime(options_.today().addDays(1), QTime(0, 0));
    if (!follows)
        s.to = to.toString(kTimeFormat);
    if (const QLineEdit* search = pair_search())
        s.pair = search->text();
    s.sort_column = view->trade_sort().column;
    s.sort_descending = view->trade_sort().descending;
    return s;
}

QLineEdit* WindowMemory::pair_search() const {
    return window_->findChild<QLineEdit*>(QStringLiteral("pairSearch"));
}

StatisticsView* WindowMemory::statistics_view() const {
    return window_->findChild<StatisticsView*>();
}

void WindowMemory::changed() {
    if (!restoring_)
        save_timer_->start();
}

bool WindowMemory::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) &&
        !pending_splitters_.empty()) {
        auto* splitter = qobject_cast<QSplitter*>(watched);
        const auto it = pending_splitters_.find(splitter);
        if (it != pending_splitters_.end() && splitter->isVisible()) {
            // Laid out on screen: the saved parts, as far as they fit. Once
            // the splitter has the length it had when they were saved, they
            // are its own; until then (a window still on its way to being
            // maximised) every new length takes them again.
            const QList<int> sizes = it->second;
            const int length =
                splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
            const int handles = splitter->handleWidth() * (splitter->count() - 1);
            if (length == total_of(sizes) + handles)
                pending_splitters_.erase(it);
            QTimer::singleShot(0, splitter, [splitter, sizes] { splitter->setSizes(sizes); });
        }
    }
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::WindowStateChange:
            changed();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowMemory::save_now() {
    save_timer_->stop();
    std::string text = window_state_text(capture());
    if (text == last_written_)
        return;
    last_written_ = text;
    QPointer<WindowMemory> self(this);
    const QString path = options_.path;
    writer_.start([self, path, text = std::move(text)] {
        bool ok = false;
        try {
            save_window_state(path, text);
            ok = true;
        } catch (const std::exception& e) {
            klog::exception("The window state was not saved", e);
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, ok] {
                if (!self)
                    return;
                if (!ok)
                    self->last_written_.clear(); // the next change tries again
                emit self->written(ok);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kavro
