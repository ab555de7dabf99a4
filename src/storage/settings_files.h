#pragma once

#include "storage/broken_files.h"
#include "storage/json.h"

#include <QString>
#include <optional>
#include <vector>

namespace kavro {

// The settings and data files of the instance data directory. Every load
// reads the whole file at the moment of the call and every save rewrites the
// whole file (through a temporary file and a rename, so a failed save never
// leaves a half-written file behind). Nothing is cached here.

inline constexpr const char MM_DATA_FILE[] = "mm_data.log";
inline constexpr const char AUTH_DATA_FILE[] = "auth_data.log";
inline constexpr const char ADDITIONAL_SETTINGS_FILE[] = "additional_settings_data.json";
inline constexpr const char NEWS_SETTINGS_FILE[] = "news_settings.json";
inline constexpr const char NEWS_FILE[] = "news.json";
inline constexpr const char LANGUAGE_FILE[] = "language.json";

// --- Broken files ---------------------------------------------------------------
// Content that cannot be read (not JSON, not an object, a member of the wrong
// kind) is moved aside as "<name>.broken-<yyyyMMdd-HHmmss>" with a notice for
// the window (storage/broken_files.h); nothing is written over it.

// --- "mm_data.log": the money-management table -------------------------------
// An object "0", "1", ... -> DealRow objects, in row order. A missing file
// gives an empty object; unreadable content is moved aside (above) and gives
// an empty object too. Throws kavro::Error naming the file and the cause only
// when unreadable content cannot be moved aside.
Json load_money_management_data();
// Throws kavro::Error when the file cannot be written.
void save_money_management_data(const Json& table);

// --- "auth_data.log" + the credential store: login and connection settings ---
struct AuthData {
    std::optional<QString> selected_type_account; // "demo", "real_dollar", "real_rub"
    std::optional<QString> token;                 // never written to the file
    std::optional<QString> user_id;
    std::optional<QString> url;
    std::optional<QString> mt4_url;

    bool operator==(const AuthData&) const = default;
};

// A missing file gives an empty result, and so does unreadable content, which
// is moved aside (above). A token such a file still holds is taken out of the
// kept copy and returned (and logged only masked); it goes into the
// credential store at the next call that may use the store. The token comes from the credential
// store entry of this instance data directory, else from a "token" member an older file may still
// hold. When the credential store cannot be reached the error is logged and the token is taken from
// the file, or left absent; saving reports the cause.
AuthData load_auth_data();
// The same without the credential store: the token is only a "token" member
// an older file may still hold. For readers that need no token (the signal
// receiver) or must not wait for the store (the GUI thread).
AuthData load_auth_settings();
// Puts the token into the credential store first, then writes the other
// members the object has to the file (never a "token" member). A token still
// held by the old file is moved into the store before the file loses it. When
// the store cannot be reached, throws kavro::Error naming the cause and writes
// nothing. Throws kavro::Error when the file cannot be written.
void save_auth_data(const AuthData& data);
// Puts a token taken from a damaged login file into the credential store
// unless the store holds one already; true when there was such a token.
// Throws kavro::Error when the store cannot be reached (the token is kept for
// the next try). Never on the GUI thread.
bool store_rescued_token();

// --- "additional_settings_data.json": pairs, schedule and theme --------------
// The default object: no pairs, every day enabled 00:00-23:59, theme "light".
Json default_additional_settings();
// A missing file at the first start (or reset = true, or a schedule still
// keyed by Russian day names) writes and returns the defaults. Unreadable
// content ("pairs" or "schedule" not an object included) is
// logged as "Error loading settings: {error}", moved aside and gives null; so
// does a file that was lost (additional_settings_lost), which is not written.
Json load_additional_settings_data(bool reset = false);
// True when the file is missing although this instance has been used before
// (its language file and money-management table are there).
bool additional_settings_lost();
// Why a settings object cannot decide what to trade (no object, no
// "schedule" object), or nothing when it can.
std::optional<QString> additional_settings_problem(const Json& settings);
// Logs "Error saving settings: {error}" on failure; never throws.
void save_additional_settings_data(const Json& settings);
// For readers that need an object: the loaded settings, or the defaults
// (not written) when the file cannot be read.
Json additional_settings_or_default();
// The theme of a settings object: its "theme" text, "dark" when absent.
QString settings_theme(const Json& settings);

// --- "news_settings.json": news filter settings -----------------------------
// A missing file gives an empty object; a failure is logged as
// "Ошибка загрузки настроек новостей: {error}" and gives an empty object;
// unreadable content ("enabled" not true, false or null, "filter_settings"
// not an object included) is moved aside.
Json load_news_settings();
// True when the file is missing although this instance has been used before
// (its language, money-management and pairs files are there).
bool news_settings_lost();
// Logs "Ошибка сохранения настроек новостей: {error}" on failure.
void save_news_settings(const Json& settings);

// --- "news.json": upcoming economic events ----------------------------------
// How the last read of the news file went.
enum class NewsFileState {
    Missing,
    Read,
    KeptAside,  // unreadable, moved aside as "news.json.broken-<time>" with a notice
    Unreadable, // unreadable and could not be moved aside (logged)
};
// A missing file gives an empty list. Content that is not a JSON list is
// kept aside as the other broken files are, with a notice saying that no
// calendar is known until the next update; it gives an empty list too, and
// `state` (when given) tells the cases apart.
Json load_news(NewsFileState* state = nullptr);
// Replaces the file by a temporary file and a rename, so readers see either
// the old or the new list. A failure is logged; the old file stays and no
// temporary file is left.
void save_news(const Json& news);
// Keeps an unreadable news file ("news.json", "news_source.json") aside as
// "<name>.broken-<time>" with a notice saying what applies now; throws the
// cause when it cannot be moved.
void keep_news_file_aside(const char* name, const std::exception& cause, const QString& applies);

// --- What a start trades with -------------------------------------------------
// The pairs, schedule and theme object a start (window or headless) begins
// with, judged before the start writes anything: pairs and schedule that were
// lost, cannot be read or have no schedule, and news settings that were
// lost, each leave a notice that holds trading (TradingHeld); no defaults
// stand in for them. Null when the file gave nothing to use.
Json load_start_settings();

// --- "language.json": interface language ------------------------------------
// The stored code, "ru" or "en". A missing file writes and returns "ru"; a
// file without a "language" member returns "ru"; unreadable content or an
// unknown code is moved aside and gives "ru".
QString load_language();
// One line {"language": "<code>"}. A failure prints
// "Ошибка сохранения языка: {error}" on standard output.
void save_language(const QString& language);

} // namespace kavro
