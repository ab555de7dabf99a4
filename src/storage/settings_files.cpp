#include "storage/settings_files.h"

#include "storage/clock.h"
#include "storage/credential_store.h"
#include "storage/error.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/texts.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <mutex>
#include <utility>

namespace kavro {

namespace {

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
    if (v.is_number_integer())
        return qstr(v.dump());
    throw Error(std::string(AUTH_DATA_FILE) + ": member \"" + key + "\" is " + kind_name(v) +
                ", not text");
}

Json read_auth_file(const QString& path) {
    Json file = read_json(AUTH_DATA_FILE, path);
    if (!file.is_object())
        throw Error(std::string(AUTH_DATA_FILE) + ": expected a JSON object, found " +
                    kind_name(file));
    return file;
}

std::mutex g_notices_lock;
std::vector<BrokenFileNotice> g_notices;

// Moves an unreadable file aside under a name of its own and leaves a notice;
// throws the original cause when the file cannot be moved.
void move_aside(const char* name, const QString& path, const std::exception& cause,
                const QString& applies = {}) {
    const QString stamp = default_clock()->now_moscow().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target)) {
        klog::error(std::string(name) + " is unreadable and could not be moved aside");
        throw Error(cause.what());
    }
    const QString moved = QFileInfo(target).fileName();
    klog::error(std::string(name) + " is unreadable (" + cause.what() + "); moved aside as " +
                sstr(moved) + ", starting with the defaults");
    std::lock_guard lock(g_notices_lock);
    g_notices.push_back(
        {QString::fromLatin1(name), moved, QString::fromUtf8(cause.what()), applies, false});
}

} // namespace

void add_broken_file_notice(BrokenFileNotice notice) {
    std::lock_guard lock(g_notices_lock);
    g_notices.push_back(std::move(notice));
}

std::vector<BrokenFileNotice> take_broken_file_notices() {
    std::lock_guard lock(g_notices_lock);
    return std::exchange(g_notices, {});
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
        return table;
    } catch (const std::exception& e) {
        move_aside(MM_DATA_FILE, path, e);
        return Json::object();
    }
}

void save_money_management_data(const Json& table) {
    try {
        write_json(path_of(MM_DATA_FILE), table);
    } catch (const Error&) {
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
        move_aside(AUTH_DATA_FILE, path, e);
        return {};
    }
}

AuthData load_auth_data() {
    if (!exists(path_of(AUTH_DATA_FILE)))
        return {};
    AuthData data = load_auth_settings();
    if (!exists(path_of(AUTH_DATA_FILE)))
        return {}; // unreadable, and moved aside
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

Json load_additional_settings_data(bool reset) {
    try {
        const QString path = path_of(ADDITIONAL_SETTINGS_FILE);
        if (exists(path) && !reset) {
            Json settings = read_json(ADDITIONAL_SETTINGS_FILE, path);
            if (!settings.is_object())
                throw Error(std::string(ADDITIONAL_SETTINGS_FILE) +
                            ": expected a JSON object, found " + kind_name(settings));
            const auto schedule = settings.find("schedule");
            // A schedule keyed by Russian day names comes from an old layout:
            // start again from the defaults.
            if (schedule != settings.end() && schedule->is_object() && schedule->contains("Пн"))
                return load_additional_settings_data(true);
            return settings;
        }
        Json defaults = default_additional_settings();
        save_additional_settings_data(defaults);
        return defaults;
    } catch (const std::exception& e) {
        klog::error(std::string("Error loading settings: ") + e.what());
        return Json(nullptr);
    }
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
    if (settings.is_object()) {
        const auto it = settings.find("theme");
        if (it != settings.end() && it->is_string())
            return qstr(it->get<std::string>());
    }
    return QStringLiteral("dark");
}

// --- news_settings.json --------------------------------------------------------

Json load_news_settings() {
    try {
        const QString path = path_of(NEWS_SETTINGS_FILE);
        if (!exists(path))
            return Json::object();
        Json settings = read_json(NEWS_SETTINGS_FILE, path);
        if (!settings.is_object())
            throw Error(std::string(NEWS_SETTINGS_FILE) + ": expected a JSON object, found " +
                        kind_name(settings));
        return settings;
    } catch (const std::exception& e) {
        klog::error(std::string("Ошибка загрузки настроек новостей: ") + e.what());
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
    move_aside(name, path_of(name), cause, applies);
}

// --- language.json -------------------------------------------------------------

QString load_language() {
    const QString fallback = QStringLiteral("ru");
    try {
        const QString path = path_of(LANGUAGE_FILE);
        if (!exists(path)) {
            save_language(fallback);
            return fallback;
        }
        const Json file = parse_json(read_file(path));
        if (!file.is_object())
            return fallback;
        const auto it = file.find("language");
        if (it == file.end() || !it->is_string())
            return fallback;
        // Any other code than "ru" and "en" is returned as it is: the window
        // refuses to start with a language it has no locale for.
        return qstr(it->get<std::string>());
    } catch (const std::exception&) {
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
