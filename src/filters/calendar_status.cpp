/*
 * Turns the state of the calendar updates into the one line shown to the user, or an empty text
 * when there is nothing to tell. calendar_notice() first settles whether the latest attempt
 * failed, then chooses the wording by whether a calendar is known and how old it is;
 * calendar_failure_text() supplies the reason inside that line. Neither keeps anything between
 * calls, and the current time is handed in by the caller.
 */
#include "filters/calendar_status.h"

#include "storage/clock.h"
#include "storage/texts.h"

namespace kavro {

QString calendar_failure_text(const CalendarFailure& failure) {
    // Puts the failure's detail in place of one placeholder, whose name must match the one in the
    // text: with the detail "30", "нет ответа за {seconds} с" becomes "нет ответа за 30 с".
    const auto with = [&](const char* name, QString text) {
        return fill(std::move(text), QString::fromLatin1(name), failure.detail);
    };
    switch (failure.kind) {
    case CalendarFailure::Other:
        // Leaves the switch for the untranslated detail at the end.
        break;
    case CalendarFailure::NoAddress:
        return translate("MainWindow", "адрес календаря не http(s)");
    case CalendarFailure::HostNotFound:
        return with("host", translate("MainWindow", "адрес {host} не найден"));
    case CalendarFailure::Refused:
        return with("host", translate("MainWindow", "{host} не принимает соединение"));
    case CalendarFailure::Network:
        return with("host", translate("MainWindow", "нет связи с {host}"));
    case CalendarFailure::ClosedUnanswered:
        return with("host", translate("MainWindow", "{host} закрыл соединение без ответа"));
    case CalendarFailure::Timeout:
        return with("seconds", translate("MainWindow", "нет ответа за {seconds} с"));
    case CalendarFailure::TlsUntrusted:
        return with("host", translate("MainWindow", "сертификату {host} нет доверия"));
    case CalendarFailure::TlsExpired:
        return with("host", translate("MainWindow", "сертификат {host} просрочен"));
    case CalendarFailure::TlsNotYetValid:
        return with("host", translate("MainWindow", "сертификат {host} ещё не действует"));
    case CalendarFailure::TlsWrongName:
        return with("host", translate("MainWindow", "сертификат выдан не для {host}"));
    case CalendarFailure::TlsOther:
        return with("host",
                    translate("MainWindow", "защищённое соединение с {host} не установлено"));
    case CalendarFailure::TooManyRedirects:
        return with("host",
                    translate("MainWindow",
                              "{host} перенаправляет слишком много раз или на небезопасный адрес"));
    case CalendarFailure::HttpStatus:
        return with("status", translate("MainWindow", "сервер ответил HTTP {status}"));
    case CalendarFailure::Unreadable:
        return translate("MainWindow", "ответ сервера — не календарь");
    case CalendarFailure::TooLarge:
        return with("bytes", translate("MainWindow", "ответ больше {bytes} байт"));
    case CalendarFailure::NoUsableEntries:
        return with("count",
                    translate("MainWindow", "ни одно из {count} событий ответа не читается"));
    case CalendarFailure::EmptyWeek:
        return translate("MainWindow", "сервер прислал пустой календарь");
    }
    // A source's own words; bounded, as they come from outside.
    return failure.detail.left(200);
}

QString calendar_notice(const CalendarView& view, qint64 now_ms,
                        std::chrono::milliseconds stale_after) {
    const CalendarStatus& s = view.updater;
    // An update of this run outranks the file's time, which only stands in until there is one.
    const std::optional<qint64> since = s.updated_at ? s.updated_at : view.file_time;
    // A failure in the same millisecond as the update counts as the later of the two.
    const bool last_failed = s.failed_at && (!s.updated_at || *s.failed_at >= *s.updated_at);
    if (last_failed) {
        const QString reason = calendar_failure_text(s.failure);
        if (since) {
            // The age of the data decides, not that of the failure: with five minutes allowed, a
            // calendar 4:59 old stays unmentioned and one exactly 5:00 old is told as stale.
            if (now_ms - *since < stale_after.count())
                return {};
            const QString time = to_moscow(QDateTime::fromMSecsSinceEpoch(*since, Qt::UTC))
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            // The reason goes in last, as it can hold text from outside: a "{time}" within it is
            // not filled in.
            return fill(fill(translate("MainWindow", "Календарь не обновлялся с {time} ({reason})"),
                             QStringLiteral("time"), time),
                        QStringLiteral("reason"), reason);
        }
        const QString text =
            view.filter_enabled
                ? translate("MainWindow",
                            "Календарь не получен ({reason}); новостной фильтр не блокирует сделки")
                : translate("MainWindow", "Календарь не получен ({reason})");
        return fill(text, QStringLiteral("reason"), reason);
    }
    // Reached only when the latest attempt did not fail, so a failure is told in preference to the
    // file kept aside.
    if (view.file_kept_aside && !s.updated_at)
        return view.filter_enabled
                   ? translate("MainWindow", "Календарь неизвестен до следующего обновления; "
                                             "новостной фильтр не блокирует сделки")
                   : translate("MainWindow", "Календарь неизвестен до следующего обновления");
    return {};
}

} // namespace kavro
