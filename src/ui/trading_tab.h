#pragma once

#include "session/trading_session.h"
#include "widgets/main_form.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kavro {

class MessageBoxes;
class MmTableEditor;

// What the trading tab takes from the window.
struct TradingTabHost {
    // An event-log line (HTML allowed), any thread.
    std::function<void(const QString&)> log_message;
    std::function<QString()> theme;
    // Opens the logs folder (the logs button); false when it could not.
    std::function<bool(const QString&)> open_folder;
};

// The trading tab: the login fields and the account kind, the Start and Stop
// buttons' states, and the money-management table editor. The widgets are
// the form's; what the tab publishes for trading goes to the session.
class TradingTab {
public:
    TradingTab(const MainForm& ui, MessageBoxes& boxes, TradingSession& session,
               TradingTabHost host);
    ~TradingTab();

    MmTableEditor& mm_editor() const { return *mm_editor_; }
    // True once the table has been saved: Start may connect.
    bool allow_to_run() const { return allowToRunBot_; }
    const std::optional<QString>& account_type() const { return account_type_; }
    bool is_connected() const { return is_connected_; }
    bool is_connecting() const { return connecting_; }

    // The saved login and addresses into the fields; the token follows from
    // the credential store in the background.
    void restore_login();
    // False (and an event-log line) while a login field is empty.
    bool check_field_complete();
    // What Start connects with, from the fields; the account kind chosen
    // there becomes the tab's.
    StartRequest start_request();
    // The buttons: Start available exactly when not connected...
    void set_connected_state(bool connected);
    // ...and, while a Start connects, only Stop (which cancels it).
    void set_connecting_state();
    // Hands the balance of the account kind (none while not connected) to the
    // table editor's series-cost line.
    void update_series_cost_balance();
    // The balance of the account kind in the last balance frame, as the
    // series-cost line has it; none while not connected.
    const std::optional<double>& balance() const { return balance_; }
    // The table's headers and scroll bars and the event log in the theme's
    // styles; frames and scroll-bar policies.
    void apply_table_style(const QString& theme);
    void fix_tables();
    // Every money-management cell made again from the table file, as in a
    // new theme: unsaved edits are dropped.
    void reload_mm_table();
    // The token shows while the cursor is in its field, masked otherwise.
    void on_focus_changed(QWidget* old, QWidget* now);

private:
    AuthData auth_from_fields() const;
    void fill_token_from_store();

    const MainForm& ui_;
    TradingSession& session_;
    TradingTabHost host_;
    std::unique_ptr<MmTableEditor> mm_editor_;
    bool allowToRunBot_ = false;
    bool is_connected_ = false;
    bool connecting_ = false;
    std::optional<QString> account_type_;
    std::optional<double> balance_;
};

} // namespace kavro
