/*
 * Points the process-wide instance paths at a temporary folder and locates the test data.
 */
#include "support/test_env.h"

#include "statistics/statistic_store.h"
#include "storage/paths.h"

#include <QDir>

namespace kavro::test {

TempDataDir::TempDataDir() {
    InstancePaths p;
    p.data_dir = dir_.path();
    p.logs_folder = dir_.path() + QStringLiteral("/logs");
    p.log_dir = dir_.path() + QStringLiteral("/userlog");
    QDir().mkpath(p.logs_folder);
    set_instance_paths(p);
}

TempDataDir::~TempDataDir() {
    // The folder is a member and is removed after this body, so it still exists during the wait.
    // After 30 seconds the removal goes ahead with a warning.
    if (!flush_statistic_changes(std::chrono::seconds(30)))
        qWarning("statistics writer still busy when the test data folder was removed");
}

QString test_data_dir() {
    const QString env = qEnvironmentVariable("KAVRO_TEST_DATA");
    return env.isEmpty() ? QStringLiteral(KAVRO_SOURCE_DIR "/tests/data") : env;
}

} // namespace kavro::test
