#include "ui/trading_tab.h"

#include "storage/credential_store.h"
#include "storage/decimal_math.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/texts.h"
#include "ui/main_window.h"
#include "ui/mm_table_editor.h"
#include "widgets/message_box.h"
#include "widgets/themes.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <cstdio>

namespace kavro {

namespace {
constexpr char kDefaultMt4Url[] = "http://127.0.0.1";
} // namespace

TradingTab::TradingTab(const MainForm& ui, MessageBoxes& boxes, TradingSession& session,
                       TradingTabHost tab_host)
    : ui_(ui), session_(session), host_(std::move(tab_host)) {
    // The money-management table from its file.
    MmEditorHost host;
    host.theme = host_.theme;
    host.account_type = [this] { return account_type_; };
    host.mode = [this] { return session_.selected_mm_mode(); };
    host.set_mode = [this](int mode) { session_.set_mode(mode); };
    host.log_message = [this](const QString& text) { host_.log_message(text); };
    host.saved = [this] {
        allowToRunBot_ = true;
        // The engine's series state is cleared on the engine thread: a signal
        // there may hold it while it waits for the platform.
        if (auto engine = session_.engine())
            session_.post_to_engine([engine] { engine->clean_counters(); });
    };
    // A table that failed to save holds trading until a save succeeds; the
    // GUI thread never waits for that.
    host.written = [this] {
        if (session_.set_table_unsaved(false))
            host_.log_message(translate(
                "MainWindow", "Таблица мани-менеджмента сохранена: торговля возобновлена."));
    };
    host.save_failed = [this] {
        if (!session_.set_table_unsaved(true))
            host_.log_message(
                QStringLiteral("<span style='color:red'>") +
                translate("MainWindow",
                          "Таблица мани-менеджмента не сохранена: сигналы не торгуются до "
                          "успешного сохранения.") +
                QStringLiteral("</span>"));
    };
    mm_editor_ = std::make_unique<MmTableEditor>(ui_.manage_table, boxes, std::move(host));

    QObject::connect(ui_.logsButton, &QPushButton::clicked, ui_.logsButton, [this] {
        const QString folder = instance_paths().logs_folder;
        if (!host_.open_folder(folder))
            host_.log_message(fill(translate("MainWindow", "Не удалось открыть папку {path}"),
                                   QStringLiteral("path"), folder.toHtmlEscaped()));
    });
}

TradingTab::~TradingTab() = default;

void TradingTab::restore_login() {
    const AuthData auth = load_auth_settings();
    if (!(auth == AuthData{})) {
        if (auth.token)
            ui_.token_edit->setText(*auth.token);
        if (auth.user_id)
            ui_.userid_edit->setText(*auth.user_id);
        if (auth.url)
            ui_.urlEdit->setText(*auth.url);
        if (auth.selected_type_account)
            MainWindow::set_combo_by_data(ui_.type_account, *auth.selected_type_account);
        const QString selected = ui_.type_account->currentData().toString();
        if (!selected.isEmpty())
            account_type_ = selected;
        ui_.mt4Url->setText(auth.mt4_url ? *auth.mt4_url : QString::fromLatin1(kDefaultMt4Url));
        fill_token_from_store();
    }
}

void TradingTab::fill_token_from_store() {
    const QString before = ui_.token_edit->text();
    const auto log = session_.log_sink();
    QPointer<QLineEdit> field(ui_.token_edit);
    session_.post_to_engine([log, field, before] {
        std::optional<QString> token;
        try {
            // A token taken from a damaged login file goes into the store
            // first, unless the store holds one already.
            store_rescued_token();
        } catch (const std::exception& e) {
            klog::error(std::string("Cannot store the token: ") + e.what());
            log(QStringLiteral("<span style='color:red'>") +
                translate("MainWindow",
                          "Токен из повреждённого файла не удалось сохранить в хранилище "
                          "учётных данных; он остаётся в поле токена и сохранится при "
                          "нажатии «Старт».") +
                QStringLiteral("</span>"));
            return;
        }
        try {
            token = credential_store::read_token();
        } catch (const std::exception& e) {
            klog::error(std::string("Cannot read the token: ") + e.what());
            return;
        }
        if (!token)
            return;
        klog::set_secret(*token);
        QMetaObject::invokeMethod(
            qApp,
            [field, before, token = *token] {
                // What the user typed meanwhile stays.
                if (field && field->text() == before)
                    field->setText(token);
            },
            Qt::QueuedConnection);
    });
}

void TradingTab::set_connected_state(bool connected) {
    is_connected_ = connected;
    connecting_ = false;
    ui_.startButton->setEnabled(!connected);
    MainWindow::change_widget_opacity(ui_.startButton, connected ? 50 : 100);
    ui_.stopButton->setEnabled(connected);
    MainWindow::change_widget_opacity(ui_.stopButton, connected ? 100 : 50);
    update_series_cost_balance();
}

void TradingTab::set_connecting_state() {
    // Start is taken; Stop cancels the attempt.
    is_connected_ = false;
    connecting_ = true;
    ui_.startButton->setEnabled(false);
    MainWindow::change_widget_opacity(ui_.startButton, 50);
    ui_.stopButton->setEnabled(true);
    MainWindow::change_widget_opacity(ui_.stopButton, 100);
}

bool TradingTab::check_field_complete() {
    if (ui_.token_edit->text().isEmpty() || ui_.userid_edit->text().isEmpty() ||
        ui_.urlEdit->text().isEmpty()) {
        klog::warning("Field (USerId or Token or url) don't complete4");
        host_.log_message(
            translate("MainWindow", "Отказано. Заполните поля UserId и Token и url!"));
        return false;
    }
    klog::info("Field valid");
    return true;
}

AuthData TradingTab::auth_from_fields() const {
    AuthData auth;
    const QString kind = ui_.type_account->currentData().toString();
    if (!kind.isEmpty())
        auth.selected_type_account = kind;
    auth.token = ui_.token_edit->text().trimmed();
    auth.user_id = ui_.userid_edit->text().trimmed();
    auth.url = ui_.urlEdit->text().trimmed();
    auth.mt4_url = ui_.mt4Url->text().trimmed();
    return auth;
}

StartRequest TradingTab::start_request() {
    StartRequest request;
    request.auth = auth_from_fields();
    const QString kind = ui_.type_account->currentData().toString();
    account_type_ = kind.isEmpty() ? std::nullopt : std::optional<QString>(kind);
    request.url = ui_.urlEdit->text();
    request.user_id = ui_.userid_edit->text();
    request.token = ui_.token_edit->text();
    return request;
}

void TradingTab::update_series_cost_balance() {
    std::optional<double> balance;
    const auto engine = session_.engine();
    if (engine && is_connected_ && account_type_) {
        const Json value = engine->get_balance(*account_type_);
        if (!value.is_null()) {
            try {
                balance = decimal_value(value, "balance");
            } catch (const std::exception&) {
                // An unreadable balance counts as none; the engine reports it.
            }
        }
    }
    balance_ = balance;
    mm_editor_->set_balance(balance);
}

void TradingTab::apply_table_style(const QString& theme) {
    const QString header = header_style(theme);
    set_style_sheet(ui_.manage_table->horizontalHeader(), header);
    set_style_sheet(ui_.manage_table->verticalHeader(), header);
    set_style_sheet(ui_.manage_table, scrollbarstyle(false, theme));
    set_style_sheet(ui_.textBrowser, scrollbarstyle(false, theme));
    ui_.textBrowser->setOpenExternalLinks(true);
}

void TradingTab::fix_tables() {
    ui_.manage_table->setFrameShape(QFrame::NoFrame);
    ui_.textBrowser->setFrameShape(QFrame::NoFrame);
    ui_.manage_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.manage_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void TradingTab::reload_mm_table() {
    mm_editor_->clear();
    mm_editor_->initManageTable();
    // A table file that could not be read was moved aside: start again
    // from one default row, as at start-up, never from an empty table.
    if (mm_editor_->rowCount() == 0)
        mm_editor_->addRow();
    mm_editor_->saveData(true);
}

void TradingTab::on_focus_changed(QWidget* old, QWidget* now) {
    try {
        if (ui_.token_edit == nullptr)
            return;
        if (now == ui_.token_edit)
            ui_.token_edit->setEchoMode(QLineEdit::Normal);
        else if (old == ui_.token_edit)
            ui_.token_edit->setEchoMode(QLineEdit::Password);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Focus change: %s\n", e.what());
    }
}

} // namespace kavro
