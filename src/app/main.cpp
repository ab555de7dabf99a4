#include "app/headless.h"
#include "intake/signal_receiver.h"
#include "statistics/statistic_store.h"
#include "storage/logging.h"
#include "storage/paths.h"
#include "storage/process_guard.h"
#include "storage/settings_files.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "widgets/themes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

// The translation of the interface language, "translations_<code>.qm" among
// the program's own files; Russian is the source language and needs none.
// Without the file the program goes on with the Russian texts.
void install_translation(QCoreApplication& app, const QString& language) {
    if (language == QLatin1String("ru"))
        return;
    auto* translator = new QTranslator(&app);
    const QString file = QStringLiteral("translations_") + language + QStringLiteral(".qm");
    if (translator->load(kavro::program_file(file))) {
        app.installTranslator(translator);
    } else {
        std::printf("Не удалось загрузить перевод\n");
        std::fflush(stdout);
        kavro::klog::warning("No translation " + file.toStdString() + "; the texts stay Russian");
        delete translator;
    }
}

constexpr char kUsage[] =
    "Usage: kavro-rororav [--headless [--port N]] [--help]\n"
    "\n"
    "Without options the program opens its window.\n"
    "\n"
    "  --headless  trade without a window, from the settings saved by the window\n"
    "              in this copy's data folder and the token in the credential\n"
    "              store; the event log is printed on standard output as\n"
    "              \"time LEVEL text\" lines. SIGINT or SIGTERM stops it.\n"
    "              Exit status 2: a setting needed to trade or the token is\n"
    "              missing (one line on standard error says which).\n"
    "  --port N    with --headless: the first of the five ports the signal\n"
    "              receiver tries (default 80).\n"
    "  --help      print this help and exit.\n"
    "\n"
    "The window also takes the options of its toolkit (-platform, -style, ...).\n";

// What the command line asks for. Arguments it does not know are left to
// the window's toolkit.
struct CommandLine {
    bool help = false;
    bool headless = false;
    kavro::HeadlessOptions headless_options;
    std::string error;
};

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    bool port_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
            std::string value;
            if (arg == "--port") {
                if (i + 1 >= argc) {
                    line.error = "--port needs a port number";
                    return line;
                }
                value = argv[++i];
            } else {
                value = arg.substr(7);
            }
            bool ok = false;
            const int port = QString::fromStdString(value).toInt(&ok);
            if (!ok || port < 1 || port > 65531) {
                line.error = "--port needs a port number from 1 to 65531, not \"" + value + "\"";
                return line;
            }
            line.headless_options.first_port = port;
            port_given = true;
        }
    }
    if (port_given && !line.headless && !line.help)
        line.error = "--port is an option of --headless";
    return line;
}

// With KAVRO_STARTUP_PROBE set in the environment the program prints
// "startup_window_constructed" on standard output once the window is made and
// "startup_window_shown" once its first frame is painted, and then closes the
// window as the user would: the start-up benchmark (bench/startup) times the
// start to these lines.
class StartupProbe final : public QObject {
public:
    explicit StartupProbe(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // After this paint event is done and its frame is on screen.
            QTimer::singleShot(0, window_, [window = window_] {
                std::puts("startup_window_shown");
                std::fflush(stdout);
                window->close();
            });
        }
        return false;
    }

private:
    QWidget* window_;
    bool seen_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!command_line.error.empty()) {
        std::fprintf(stderr, "%s\n%s", command_line.error.c_str(), kUsage);
        return 2;
    }
    // Before the token can be in memory: no core dump holds it.
    const bool guarded = kavro::keep_out_of_core_dumps();
    kavro::keep_large_blocks_apart();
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

    if (command_line.headless) {
        try {
            QCoreApplication app(argc, argv);
            install_translation(app, kavro::load_language());
            const int status = kavro::run_headless(app, command_line.headless_options);
            kavro::klog::shutdown();
            return status;
        } catch (const std::exception& e) {
            kavro::klog::exception("Exception occurred", e);
            std::fprintf(stderr, "Headless run failed: %s\n", e.what());
            return 1;
        }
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
        if (qEnvironmentVariableIsSet("KAVRO_STARTUP_PROBE")) {
            std::puts("startup_window_constructed");
            std::fflush(stdout);
            new StartupProbe(window.get());
        }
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
