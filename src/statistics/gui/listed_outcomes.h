#pragma once

#include "replay/mm_replay.h"
#include "statistics/statistic_view_data.h"

#include <QString>
#include <functional>
#include <memory>

class QObject;

namespace kavro {

// Reads the listed records (oldest first) into outcomes on a worker thread
// and hands them to `done` on the GUI thread, unless `owner` has gone by
// then. Null rows give no outcomes.
void read_listed_outcomes(QObject* owner, std::shared_ptr<const StatisticRows> rows,
                          std::function<void(std::shared_ptr<const ReplayInput>)> done);

// The line a dialog shows once the outcomes are read: how many completed
// trades there are, or that the period has none.
QString listed_outcomes_text(const ReplayInput& input, bool any);

} // namespace kavro
