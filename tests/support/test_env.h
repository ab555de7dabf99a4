#pragma once

#include <QString>
#include <QTemporaryDir>

namespace kavro::test {

// A temporary instance data directory installed as the process-wide paths.
class TempDataDir {
public:
    TempDataDir();
    // Waits for the statistics writer, so that no change queued by a test
    // lands in a folder that is being removed.
    ~TempDataDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.path() + '/' + name; }

private:
    QTemporaryDir dir_;
};

// Folder of checked-in test data (tests/data).
QString test_data_dir();

} // namespace kavro::test
