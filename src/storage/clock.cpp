/*
 * Holds the process-wide clock behind a mutex and converts times to the fixed UTC+3 wall clock.
 * Callers get a shared_ptr, so a clock they still hold survives its replacement.
 */
#include "storage/clock.h"

#include <mutex>

namespace kavro {

namespace {
std::mutex g_clock_mutex;
std::shared_ptr<const Clock> g_clock;
} // namespace

QDateTime Clock::now_moscow() const { return to_moscow(now_utc()); }

std::shared_ptr<const Clock> default_clock() {
    std::lock_guard lock(g_clock_mutex);
    if (!g_clock)
        g_clock = std::make_shared<SystemClock>();
    return g_clock;
}

// A null pointer brings the system clock back, because the next default_clock() call finds none
// and makes one.
void set_default_clock(std::shared_ptr<const Clock> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

const QTimeZone& moscow_zone() {
    static const QTimeZone zone = [] {
        // Etc names carry an inverted sign: GMT-3 lies three hours ahead of UTC, which the offset
        // check confirms.
        QTimeZone z(QByteArrayLiteral("Etc/GMT-3"));
        if (z.isValid() && z.offsetFromUtc(QDateTime::currentDateTimeUtc()) == 3 * 3600)
            return z;
        return QTimeZone(3 * 3600);
    }();
    return zone;
}

const QTimeZone& moscow_weekday_zone() {
    static const QTimeZone zone = [] {
        QTimeZone z(QByteArrayLiteral("Europe/Moscow"));
        return z.isValid() ? z : QTimeZone(3 * 3600);
    }();
    return zone;
}

QDateTime to_moscow(const QDateTime& t) { return t.toTimeZone(moscow_zone()); }

QDateTime moscow_datetime(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), moscow_zone());
}

} // namespace kavro
