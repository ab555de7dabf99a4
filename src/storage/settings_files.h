#pragma once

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
// "mm_data.log" and "auth_data.log" whose content cannot be read (not JSON, not
// an object, a member of the wrong kind) are moved aside as
// "<name>.broken-<yyyyMMdd-HHmmss>" and read as missing, so the program starts
// with its defaults and nothing is written over what the user had. Each such
// move leaves a notice for the window to show.
struct BrokenFileNotice {
    QString file;     // "mm_data.log"
    QString moved_to; // the file name it now has
    QString reason;   // the cause, with line and column, never the content
    QString applies;  // what applies now, in the user's words; empty: the defaults
    // A data file (the statistics) that was replaced by a fresh, empty file
    // that records from here on.
    bool fresh_file = false;
};
// Leaves a notice for a file moved aside elsewhere (any thread).
void add_broken_file_notice(BrokenFileNotice notice);
// The notices not yet taken, oldest first (any thread).
std::vector<BrokenFileNotice> take_broken_file_notices();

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
// is moved aside (above). The token comes from the credential store entry of
// this instance data directory, else from a "token" member an older file may
// still hold.
// When the credential store cannot be reached the error is logged and the
// token is taken from the file, or left absent; saving reports the cause.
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

// --- "additional_settings_data.json": pairs, schedule and theme --------------
// The default object: no pairs, every day enabled 00:00-23:59, theme "light".
Json default_additional_settings();
// A missing file (or reset = true, or a schedule still keyed by Russian day
// names) writes and returns the defaults. Any failure is logged as
// "Error loading settings: {error}" and gives null.
Json load_additional_settings_data(bool reset = false);
// Logs "Error saving settings: {error}" on failure; never throws.
void save_additional_settings_data(const Json& settings);
// For readers that need an object: the loaded settings, or the defaults
// (not written) when the file cannot be read.
Json additional_settings_or_default();
// The theme of a settings object: its "theme" text, "dark" when absent.
QString settings_theme(const Json& settings);

// --- "news_settings.json": news filter settings -----------------------------
// A missing file gives an empty object; a failure is logged as
// "Ошибка загрузки настроек новостей: {error}" and gives an empty object.
Json load_news_settings();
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

// --- "language.json": interface language ------------------------------------
// The stored code ("ru" or "en"; any other is returned as stored). A missing
// file writes and returns "ru"; a file without a language text, or any
// failure, returns "ru" silently and leaves the file as it is.
QString load_language();
// One line {"language": "<code>"}. A failure prints
// "Ошибка сохранения языка: {error}" on standard output.
void save_language(const QString& language);

} // namespace kavro
