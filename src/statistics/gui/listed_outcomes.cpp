/*
 * Turns the listed rows into outcomes on the global thread pool and passes them back through a
 * queued call.
 */
#include "statistics/gui/listed_outcomes.h"

#include "storage/texts.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <vector>

namespace kavro {

void read_listed_outcomes(QObject* owner, std::shared_ptr<const StatisticRows> rows,
                          std::function<void(std::shared_ptr<const ReplayInput>)> done) {
    QPointer<QObject> alive(owner);
    QThreadPool::globalInstance()->start([alive, rows = std::move(rows), done = std::move(done)] {
        auto input = std::make_shared<ReplayInput>();
        if (rows) {
            const std::vector<const StoredTrade*> listed(rows->newest_first.rbegin(),
                                                  rows->newest_first.rend());
            *input = replay_outcomes(listed);
        }
        // Posted to qApp because the owner may be gone by now; alive is tested only inside the
        // call, on the GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [alive, input, done] {
                if (alive)
                    done(input);
            },
            Qt::QueuedConnection);
    });
}

// The caller decides any, while the count covers all outcomes, whatever their account or currency.
QString listed_outcomes_text(const ReplayInput& input, bool any) {
    return any ? fill(translate("MainWindow", "Завершённых сделок: {count}."),
                      QStringLiteral("count"), QString::number(input.outcomes.size()))
               : translate("MainWindow", "В выбранном периоде нет завершённых сделок.");
}

} // namespace kavro
