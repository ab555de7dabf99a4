#include "intake/signal_receiver.h"
#include "statistics/statistic_store.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/process_guard.h"
#include "storage/settings_files.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "widgets/themes.h"

#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The translation of the interface language, "translations_<code>.qm" beside
// the program; Russian is the source language and needs none. Without the
// file the program goes on with the Russian texts.
void install_translation(QCoreApplication& app, const QString& language) {
    if (language == QLatin1String("ru"))
        return;
    auto* translator = new QTranslator(&app);
    const QString file = QStringLiteral("translations_") + language + QStringLiteral(".qm");
    if (translator->load(file, QCoreApplication::applicationDirPath())) {
        app.installTranslator(translator);
    } else {
        std::printf("Не удалось загрузить перевод\n");
        std::fflush(stdout);
        kavro::klog::warning("No translation " + file.toStdString() + "; the texts stay Russian");
        delete translator;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Before the token can be in memory: no core dump holds it.
    const bool guarded = kavro::keep_out_of_core_dumps();
    try {
        // Before anything is read or logged: the data directory of this copy.
        const kavro::InstancePaths paths = kavro::choose_instance_paths(argc > 0 ? argv[0] : "");
        kavro::klog::setup(paths);
        if (!guarded)
            kavro::klog::warning("The process could not be kept out of core dumps");
        // The stylesheets and the icons they name.
        kavro::register_resources();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Start-up failed: %s\n", e.what());
        return 1;
    }

    try {
        // 1. The signal receiver exists from the start; the first Start that
        // leaves an engine in place starts it.
        kavro::SignalServerThread receiver;
        // 2. The application.
        kavro::Application app(argc, argv);
        // 3. The saved interface language ("ru" is written at the first start).
        const QString language = kavro::load_language();
        install_translation(app, language);
        // What the last run did at the platform but did not get into the
        // statistics file is merged before anything can trade; requests that
        // got no answer are shown by the window.
        try {
            kavro::recover_write_ahead_record();
        } catch (const std::exception& e) {
            kavro::klog::exception("Write-ahead record not recovered", e);
        }
        // 4. The window, then the event loop until it closes.
        kavro::MainWindowDeps deps;
        deps.receiver = &receiver;
        auto window = std::make_unique<kavro::MainWindow>(language, std::move(deps));
        window->show();
        kavro::klog::info("APP started!");
        const int status = app.exec();
        window.reset();
        // Trades still on their way to the statistics file are written
        // before the process ends (bounded; a line in the log says what was
        // left when it could not).
        kavro::close_statistic_writer(std::chrono::seconds(10));
        return status;
    } catch (const std::exception& e) {
        kavro::klog::exception("Exception occurred", e);
        std::fprintf(stderr, "Start-up failed: %s\n", e.what());
        return 1;
    } catch (...) {
        kavro::klog::exception("Exception occurred");
        return 1;
    }
}
