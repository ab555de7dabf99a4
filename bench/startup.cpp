// Start-up: from starting the program to its window shown, against a bare Qt
// program that loads the same form with QUiLoader and shows it.
//
// Both are started as child processes on the same platform plugin (offscreen
// unless QT_QPA_PLATFORM says otherwise), in alternating runs, each timed from
// the start of the process to its "startup_window_shown" line, which each
// prints once the window's first frame is painted (the program does so when
// KAVRO_STARTUP_PROBE is set, and then closes its window as the user would).
// The program runs in a home folder of its own: one start before the
// measured ones makes its data folder, so every measured start is an
// ordinary one, with the files of a previous run.
//
// Prints the medians and their ratio:
//   startup_program_ms <median of the program's starts>
//   startup_bare_ms <median of the bare program's starts>
//   startup_ratio <program / bare>
// and, to tell where the program's time goes, the median time to the end of
// its window's constructor (its "startup_window_constructed" line):
//   startup_program_constructed_ms <median>
// and a second baseline, the bare program with the program's dark theme
// (the theme of a first start) set as the application's stylesheet before
// the form is loaded, as the program sets it, in the same alternation:
//   startup_bare_styled_ms <median>
//   startup_ratio_styled <program / bare styled>
//   startup_styled_bare_ratio <bare styled / bare>: what the stylesheet
//                               alone costs
// Goal: startup_ratio at most 1.3.
//
//   bench_startup [runs]      (default 15 of each)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr int kTimeoutMs = 60000;
constexpr char kShownLine[] = "startup_window_shown";
constexpr char kConstructedLine[] = "startup_window_constructed";

// Starts the program and returns the time until it printed the shown line,
// or nothing when it did not; `constructed` takes the time of the
// constructed line, when there is one before it.
std::optional<double> time_to_window(const QString& program, const QStringList& arguments,
                                     const QProcessEnvironment& env,
                                     std::optional<double>* constructed = nullptr) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(kTimeoutMs))
        return std::nullopt;
    QByteArray out;
    std::optional<double> shown;
    while (clock.elapsed() < kTimeoutMs) {
        if (!process.waitForReadyRead(kTimeoutMs) && process.state() == QProcess::NotRunning)
            break;
        out += process.readAllStandardOutput();
        if (constructed != nullptr && !*constructed && out.contains(kConstructedLine))
            *constructed = double(clock.nsecsElapsed()) / 1e6;
        if (out.contains(kShownLine)) {
            shown = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
    }
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    return shown;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const QDir build(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    const QString program = build.filePath(QStringLiteral("bin/kavro-rororav"));
    const QString form = build.filePath(QStringLiteral("bin/inteface_W7.ui"));
    const QString bare = build.filePath(QStringLiteral("bench/bench_bare_form"));

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KAVRO_STARTUP_PROBE"), QStringLiteral("1"));

    // The first start makes the data folder; both get their files in the cache.
    if (!time_to_window(program, {}, env) || !time_to_window(bare, {form}, env)) {
        std::fprintf(stderr, "the program or the baseline did not show its window\n");
        return 1;
    }
    const QString theme = QStringLiteral(KAVRO_DARK_THEME_FILE);
    std::vector<double> program_ms, bare_ms, styled_ms, constructed_ms;
    for (int i = 0; i < runs; ++i) {
        // Alternating, so all see the same load on the machine.
        std::optional<double> constructed;
        const auto a = time_to_window(program, {}, env, &constructed);
        const auto b = time_to_window(bare, {form}, env);
        const auto s = time_to_window(bare, {form, theme}, env);
        if (!a || !b || !s || !constructed) {
            std::fprintf(stderr, "run %d: a window did not show\n", i + 1);
            return 1;
        }
        program_ms.push_back(*a);
        bare_ms.push_back(*b);
        styled_ms.push_back(*s);
        constructed_ms.push_back(*constructed);
    }
    const double p = median(program_ms);
    const double b = median(bare_ms);
    const double s = median(styled_ms);
    std::printf("startup_program_ms %.1f\n", p);
    std::printf("startup_bare_ms %.1f\n", b);
    std::printf("startup_ratio %.2f\n", p / b);
    std::printf("startup_program_constructed_ms %.1f\n", median(constructed_ms));
    std::printf("startup_bare_styled_ms %.1f\n", s);
    std::printf("startup_ratio_styled %.2f\n", p / s);
    std::printf("startup_styled_bare_ratio %.2f\n", s / b);
    return 0;
}
