#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/settings_files.h"
#include "ui/application.h"

#include <QMainWindow>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        // Before anything is read or logged: the data directory of this copy.
        const kavro::InstancePaths paths = kavro::choose_instance_paths(argc > 0 ? argv[0] : "");
        kavro::klog::setup(paths);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Start-up failed: %s\n", e.what());
        return 1;
    }
    kavro::klog::info("APP started!");

    kavro::Application app(argc, argv);
    // The saved interface language ("ru" is written at the first start); the
    // window installs its translation.
    [[maybe_unused]] const QString language = kavro::load_language();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kavro Rororav"));
    window.show();
    return app.exec();
}
