#include "storage/settings_files.h"

#include "storage/clock.h"
#include "storage/credential_store.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/texts.h"

#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <utility>

namespace kavro {

namespace {

// The path is built anew on each call, so directories installed by set_instance_paths apply from
// the next load or save on.
QString path_of(const char* name) {
    return data_file(QString::fromLatin1(name));
}

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

// Reads and parses a whole file; throws with the file's name and the cause.
Json read_json(const char* name, const QString& path) {
    try {
        return parse_json(read_file(path));
    } catch (const std::exception& e) {
        throw Error(std::string(name) + ": " + e.what());
    }
}

// The text is complete before replace_file is called, so a failure in dump_json leaves the file on
// disk untouched.
void write_json(const QString& path, const Json& value, JsonFormat format = {}) {
    replace_file(path, dump_json(value, format));
}

const char* kind_name(const Json& j) {
    return j.type_name();
}

// Members of "auth_data.log" in file order; the token never goes there.
struct AuthMember {
    const char* key;
    std::optional<QString> AuthData::*field;
};
// Loading and saving both walk this table through the member pointers, so a further text field of
// AuthData needs just one more row to be read and written.
constexpr AuthMember kAuthMembers[] = {
    {"selected_type_account", &AuthData::selected_type_account},
    {"user_id", &AuthData::user_id},
    {"url", &AuthData::url},
    {"mt4_url", &AuthData::mt4_url},
};

// A text member of "auth_data.log": null counts as absent; whole numbers (a
// user id typed into the file by hand) are taken as their decimal text.
std::optional<QString> auth_text(const Json& file, const char* key) {
    if (!file.contains(key) || file[key].is_null())
        return std::nullopt;
    const Json& v = file[key];
    if (v.is_string())
        return qstr(v.get<std::string>());
    // The number 12345 becomes the text "12345". A fraction such as 12.5, a boolean, a list or an
    // object falls through to the error, which makes the loader treat the whole file as
    // unreadable.
    if (v.is_number_integer())
        return qstr(v.dump());
    throw Error(std::string(AUTH_DATA_FILE) + ": member \"" + key + "\" is " + kind_name(v) +
                ", not text");
}

// auth_text looks members up by key and relies on the object check made here.
Json read_auth_file(const QString& path) {
    Json file = read_json(AUTH_DATA_FILE, path);
    if (!file.is_object())
        throw Error(std::string(AUTH_DATA_FILE) + ": expected a JSON object, found " +
                    kind_name(file));
    return file;
}

// A token read from a login file too damaged to keep, not yet in the
// credential store (it goes there at the next call that may use the store).
std::mutex g_rescued_lock;
std::optional<QString> g_rescued_token;

// The value of a "token" member found in the text, even when the text as a
// whole is not JSON; `scrubbed` gets the text without that member (cut to the
// end when its value never ends). A value that is cut short is not a token.
std::optional<QString> scan_token(const std::string& text, std::string& scrubbed) {
    scrubbed = text;
    std::optional<QString> found;
    static const std::string key = "\"token\"";
    std::size_t at = 0;
    while ((at = scrubbed.find(key, at)) != std::string::npos) {
        std::size_t i = at + key.size();
        while (i < scrubbed.size() && std::isspace(static_cast<unsigned char>(scrubbed[i])))
            ++i;
        if (i >= scrubbed.size() || scrubbed[i] != ':') {
            at += key.size();
            continue;
        }
        ++i;
        while (i < scrubbed.size() && std::isspace(static_cast<unsigned char>(scrubbed[i])))
            ++i;
        if (i < scrubbed.size() && scrubbed[i] != '"') {
            at += key.size(); // not a text: no token there
            continue;
        }
        std::size_t end = std::string::npos;
        if (i < scrubbed.size()) {
            for (std::size_t j = i + 1; j < scrubbed.size(); ++j) {
                if (scrubbed[j] == '\\') {
                    ++j;
                } else if (scrubbed[j] == '"') {
                    end = j;
                    break;
                }
            }
        }
        if (end == std::string::npos) {
            scrubbed.erase(at); // the value runs to the end of the file
            break;
        }
        try {
            const Json value = parse_json(scrubbed.substr(i, end - i + 1));
            const QString token = qstr(value.get<std::string>()).trimmed();
            if (!token.isEmpty())
                found = token;
        } catch (const std::exception&) {
            // Not a readable text: dropped from the copy all the same.
        }
        std::size_t cut = end + 1;
        while (cut < scrubbed.size() && std::isspace(static_cast<unsigned char>(scrubbed[cut])))
            ++cut;
        if (cut < scrubbed.size() && scrubbed[cut] == ',')
            ++cut;
        scrubbed.erase(at, cut - at);
    }
    if (found) {
        // The same text anywhere else in the copy goes too.
        const std::string secret = sstr(*found);
        for (std::size_t p = scrubbed.find(secret); p != std::string::npos;
             p = scrubbed.find(secret, p))
            scrubbed.replace(p, secret.size(), "***");
    }
    return found;
}

} // namespace

bool store_rescued_token() {
    std::optional<QString> token;
    {
        std::lock_guard lock(g_rescued_lock);
        token = g_rescued_token;
    }
    if (!token)
        return false;
    if (!credential_store::read_token())
        credential_store::write_token(*token);
    std::lock_guard lock(g_rescued_lock);
    if (g_rescued_token == token)
        g_rescued_token.reset();
    return true;
}

// --- mm_data.log --------------------------------------------------------------

Json load_money_management_data() {
    const QString path = path_of(MM_DATA_FILE);
    if (!exists(path))
        return Json::object();
    try {
        Json table = read_json(MM_DATA_FILE, path);
        if (!table.is_object())
            throw Error(std::string(MM_DATA_FILE) + ": expected a JSON object, found " +
                        kind_name(table));
        for (auto row = table.begin(); row != table.end(); ++row)
            if (!row->is_object())
                throw Error(std::string(MM_DATA_FILE) + ": row \"" + row.key() + "\" is " +
                            kind_name(*row) + ", not an object");
        return table;
    } catch (const std::exception& e) {
        move_aside(MM_DATA_FILE, path, e, NowApplies::Defaults);
        return Json::object();
    }
}

void save_money_management_data(const Json& table) {
    try {
        write_json(path_of(MM_DATA_FILE), table);
    } catch (const Error&) {
        // An Error passes through unchanged and other exceptions are wrapped below, so callers
        // have one type to catch.
        throw;
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
}

// --- auth_data.log + credential store -----------------------------------------

AuthData load_auth_settings() {
    const QString path = path_of(AUTH_DATA_FILE);
    if (!exists(path))
        return {};
    try {
        const Json file = read_auth_file(path);
        AuthData data;
        for (const auto& m : kAuthMembers)
            data.*m.field = auth_text(file, m.key);
        data.token = auth_text(file, "token"); // written by an older version
        return data;
    } catch (const std::exception& e) {
        // The token of an older file is taken out before the file is kept
        // aside, so the kept copy never holds it and the token is not lost.
        std::string text;
        try {
            text = read_file(path);
        } catch (const std::exception&) {
            move_aside(AUTH_DATA_FILE, path, e, NowApplies::LoginCleared);
            return {};
        }
        std::string scrubbed;
        const std::optional<QString> token = scan_token(text, scrubbed);
        const bool had_token = scrubbed != text;
        move_aside(AUTH_DATA_FILE, path, e,
                   token ? NowApplies::LoginTokenKept : NowApplies::LoginCleared,
                   had_token ? &scrubbed : nullptr);
        AuthData data;
        if (token) {
            klog::set_secret(*token);
            std::lock_guard lock(g_rescued_lock);
            g_rescued_token = token;
            data.token = token;
        }
        return data;
    }
}

AuthData load_auth_data() {
    if (!exists(path_of(AUTH_DATA_FILE)))
        return {};
    AuthData data = load_auth_settings();
    if (!exists(path_of(AUTH_DATA_FILE))) {
        // Unreadable and moved aside: no login, except a token taken out of
        // it, which goes into the store now.
        if (data.token) {
            try {
                store_rescued_token();
                data.token = credential_store::read_token(); // a newer one there wins
            } catch (const std::exception& e) {
                klog::error(std::string("Cannot store the token: ") + e.what());
            }
        }
        return data;
    }
    try {
        if (auto stored = credential_store::read_token())
            data.token = std::move(stored);
    } catch (const std::exception& e) {
        // The rest of the settings stay usable; saving reports the cause
        // again, and nothing is ever written in the clear instead.
        klog::error(std::string("Cannot read the token: ") + e.what());
    }
    return data;
}

void save_auth_data(const AuthData& data) {
    const QString path = path_of(AUTH_DATA_FILE);
    if (data.token) {
        credential_store::write_token(*data.token);
        std::lock_guard lock(g_rescued_lock);
        g_rescued_token.reset();
    } else if (exists(path)) {
        // The object carries no token but the file still holds one from an
        // older version: move it into the store before the file loses it.
        std::optional<QString> legacy;
        try {
            legacy = auth_text(read_auth_file(path), "token");
        } catch (const std::exception&) {
            // Unreadable old file: nothing to carry over.
        }
        if (legacy && !credential_store::read_token())
            credential_store::write_token(*legacy);
        store_rescued_token();
    } else {
        store_rescued_token();
    }

    Json file = Json::object();
    for (const auto& m : kAuthMembers)
        if (const auto& v = data.*m.field)
            file[m.key] = sstr(*v);
    try {
        write_json(path, file);
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
}

// --- additional_settings_data.json --------------------------------------------

Json default_additional_settings() {
    Json schedule = Json::object();
    // The days are the text keys "0" to "6", each with its own list of intervals, which starts
    // with one entry.
    for (int day = 0; day < 7; ++day) {
        Json interval = Json::object();
        interval["start"] = "00:00";
        interval["end"] = "23:59";
        Json entry = Json::object();
        entry["enabled"] = true;
        entry["intervals"] = Json::array({interval});
        schedule[std::to_string(day)] = entry;
    }
    Json settings = Json::object();
    settings["pairs"] = Json::object();
    settings["schedule"] = schedule;
    settings["theme"] = "light";
    return settings;
}

// The members whose kind the trade gate relies on: "pairs" and "schedule"
// objects. Throws naming the first member that is not.
void check_additional_settings(const Json& settings) {
    if (!settings.is_object())
        throw Error(std::string(ADDITIONAL_SETTINGS_FILE) + ": expected a JSON object, found " +
                    kind_name(settings));
    const auto expect = [&](const char* key, bool (Json::*is_kind)() const noexcept,
                            const char* kind) {
        const auto it = settings.find(key);
        if (it != settings.end() && !it->is_null() && !((*it).*is_kind)())
            throw Error(std::string(ADDITIONAL_SETTINGS_FILE) + ": member \"" + key + "\" is " +
                        kind_name(*it) + ", not " + kind);
    };
    expect("pairs", &Json::is_object, "an object");
    expect("schedule", &Json::is_object, "an object");
    // A "theme" of another kind only costs the colours: readers take "dark".
}

Json load_additional_settings_data(bool reset) {
    const QString path = path_of(ADDITIONAL_SETTINGS_FILE);
    try {
        if (exists(path) && !reset) {
            Json settings;
            try {
                settings = read_json(ADDITIONAL_SETTINGS_FILE, path);
                check_additional_settings(settings);
            } catch (const std::exception& e) {
                // Kept aside: nothing is written in its place until the user
                // has seen the panel and saved it.
                klog::error(std::string("Error loading settings: ") + e.what());
                move_aside(ADDITIONAL_SETTINGS_FILE, path, e, NowApplies::TradingHeld);
                return Json(nullptr);
            }
            const auto schedule = settings.find("schedule");
            // A schedule keyed by Russian day names comes from an old layout:
            // start again from the defaults.
            if (schedule != settings.end() && schedule->is_object() && schedule->contains("Пн"))
                return load_additional_settings_data(true);
            return settings;
        }
        if (!reset && additional_settings_lost())
            return Json(nullptr); // never replaced by the defaults in silence
        Json defaults = default_additional_settings();
        save_additional_settings_data(defaults);
        return defaults;
    } catch (const std::exception& e) {
        klog::error(std::string("Error loading settings: ") + e.what());
        return Json(nullptr);
    }
}

bool additional_settings_lost() {
    // The program writes the language file before the window, and the window
    // writes the money-management table at every start after it has read
    // these settings: both there without this file means it was there once
    // and is gone.
    return !exists(path_of(ADDITIONAL_SETTINGS_FILE)) && exists(path_of(MM_DATA_FILE)) &&
           exists(path_of(LANGUAGE_FILE));
}

bool news_settings_lost() {
    // The news block writes its file whenever the side panel is built, at
    // every start of a used copy.
    return !exists(path_of(NEWS_SETTINGS_FILE)) && exists(path_of(MM_DATA_FILE)) &&
           exists(path_of(LANGUAGE_FILE)) && exists(path_of(ADDITIONAL_SETTINGS_FILE));
}

std::optional<QString> additional_settings_problem(const Json& settings) {
    if (!settings.is_object())
        return QStringLiteral("no pairs and schedule");
    const auto schedule = settings.find("schedule");
    if (schedule == settings.end() || !schedule->is_object())
        return QStringLiteral("no \"schedule\"");
    return std::nullopt;
}

void save_additional_settings_data(const Json& settings) {
    try {
        write_json(path_of(ADDITIONAL_SETTINGS_FILE), settings);
    } catch (const std::exception& e) {
        klog::error(std::string("Error saving settings: ") + e.what());
    }
}

Json additional_settings_or_default() {
    Json settings = load_additional_settings_data();
    return settings.is_object() ? settings : default_additional_settings();
}

QString settings_theme(const Json& settings) {
    // The null of a failed load ends up as "dark" here, whereas the default object carries
    // "light".
    if (settings.is_object()) {
        const auto it = settings.find("theme");
        if (it != settings.end() && it->is_string())
            return qstr(it->get<std::string>());
    }
    return QStringLiteral("dark");
}

// --- news_settings.json --------------------------------------------------------

Json load_news_settings() {
    const QString path = path_of(NEWS_SETTINGS_FILE);
    try {
        if (!exists(path))
            return Json::object();
        Json settings = read_json(NEWS_SETTINGS_FILE, path);
        if (!settings.is_object())
            throw Error(std::string(NEWS_SETTINGS_FILE) + ": expected a JSON object, found " +
                        kind_name(settings));
        const auto enabled = settings.find("enabled");
        if (enabled != settings.end() && !enabled->is_null() && !enabled->is_boolean())
            throw Error(std::string(NEWS_SETTINGS_FILE) + ": member \"enabled\" is " +
                        kind_name(*enabled) + ", not true, false or null");
        const auto filter = settings.find("filter_settings");
        if (filter != settings.end() && !filter->is_null() && !filter->is_object())
            throw Error(std::string(NEWS_SETTINGS_FILE) + ": member \"filter_settings\" is " +
                        kind_name(*filter) + ", not an object");
        return settings;
    } catch (const std::exception& e) {
        klog::error(std::string("Ошибка загрузки настроек новостей: ") + e.what());
        // The minutes the user set are not known: kept aside, and trading
        // waits until the user has looked at the filter and saved it.
        try {
            if (exists(path))
                move_aside(NEWS_SETTINGS_FILE, path, e, NowApplies::TradingHeld);
        } catch (const std::exception&) {
            // Left in place; logged by move_aside.
        }
        return Json::object();
    }
}

void save_news_settings(const Json& settings) {
    try {
        write_json(path_of(NEWS_SETTINGS_FILE), settings);
    } catch (const std::exception& e) {
        klog::error(std::string("Ошибка сохранения настроек новостей: ") + e.what());
    }
}

// --- news.json -----------------------------------------------------------------

Json load_news(NewsFileState* state) {
    NewsFileState got = NewsFileState::Missing;
    Json news = Json::array();
    const QString path = path_of(NEWS_FILE);
    if (exists(path)) {
        try {
            Json read = read_json(NEWS_FILE, path);
            if (!read.is_array())
                throw Error(std::string(NEWS_FILE) + ": expected a JSON list, found " +
                            kind_name(read));
            news = std::move(read);
            got = NewsFileState::Read;
        } catch (const std::exception& e) {
            try {
                keep_news_file_aside(NEWS_FILE, e,
                                     translate("MainWindow",
                                               "Календарь неизвестен до следующего обновления; "
                                               "до тех пор новостной фильтр не блокирует сделки."));
                got = NewsFileState::KeptAside;
            } catch (const std::exception&) {
                klog::error(std::string("Error loading news: ") + e.what());
                got = NewsFileState::Unreadable;
            }
        }
    }
    if (state != nullptr)
        *state = got;
    return news;
}

void save_news(const Json& news) {
    try {
        // Temporary file and rename: the GUI thread reads this file while the
        // calendar updater replaces it.
        write_json(path_of(NEWS_FILE), news);
    } catch (const std::exception& e) {
        klog::error(std::string("Error saving news: ") + e.what());
    }
}

void keep_news_file_aside(const char* name, const std::exception& cause, const QString& applies) {
    move_aside(name, path_of(name), cause, NowApplies::Described, nullptr, applies);
}

// --- What a start trades with -------------------------------------------------

Json load_start_settings() {
    const bool additional_lost = additional_settings_lost();
    const bool news_lost = news_settings_lost();
    const Json additional = load_additional_settings_data();
    const auto held = [](const char* file, const QString& reason) {
        add_broken_file_notice(
            {QString::fromLatin1(file), QString(), reason, NowApplies::TradingHeld, QString()});
    };
    if (additional_lost)
        held(ADDITIONAL_SETTINGS_FILE, QStringLiteral("the file is missing"));
    else if (const auto problem = additional_settings_problem(additional);
             problem && additional.is_object())
        held(ADDITIONAL_SETTINGS_FILE, *problem);
    if (news_lost)
        held(NEWS_SETTINGS_FILE, QStringLiteral("the file is missing"));
    return additional;
}

// --- language.json -------------------------------------------------------------

QString load_language() {
    const QString fallback = QStringLiteral("ru");
    const QString path = path_of(LANGUAGE_FILE);
    try {
        if (!exists(path)) {
            save_language(fallback);
            return fallback;
        }
        const Json file = read_json(LANGUAGE_FILE, path);
        if (!file.is_object())
            throw Error(std::string(LANGUAGE_FILE) + ": expected a JSON object, found " +
                        kind_name(file));
        const auto it = file.find("language");
        if (it == file.end())
            return fallback;
        if (!it->is_string())
            throw Error(std::string(LANGUAGE_FILE) + ": member \"language\" is " + kind_name(*it) +
                        ", not text");
        const QString code = qstr(it->get<std::string>());
        if (code != QLatin1String("ru") && code != QLatin1String("en"))
            throw Error(std::string(LANGUAGE_FILE) + ": unknown language code");
        return code;
    } catch (const std::exception& e) {
        try {
            move_aside(LANGUAGE_FILE, path, e, NowApplies::Russian);
        } catch (const std::exception&) {
            // Left in place; the start goes on in Russian all the same.
        }
        return fallback;
    }
}

void save_language(const QString& language) {
    try {
        Json file = Json::object();
        file["language"] = sstr(language);
        write_json(path_of(LANGUAGE_FILE), file, {-1, true});
    } catch (const std::exception& e) {
        std::printf("Ошибка сохранения языка: %s\n", e.what());
        std::fflush(stdout);
    }
}

} // namespace kavro
