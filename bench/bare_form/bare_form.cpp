// The baseline of bench/startup: a bare Qt program that loads the given form
// with QUiLoader, shows it, prints "startup_window_shown" once its first
// frame is painted, and exits. Given a stylesheet file too, it sets that as
// the application's stylesheet before it loads the form.
//
//   bench_bare_form <form.ui> [stylesheet.qss]

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QUiLoader>
#include <QWidget>
#include <cstdio>
#include <memory>

namespace {

class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, window_, [] {
                std::puts("startup_window_shown");
                std::fflush(stdout);
                QCoreApplication::quit();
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
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bare_form <form.ui> [stylesheet.qss]\n");
        return 2;
    }
    if (argc > 2) {
        QFile sheet(QString::fromLocal8Bit(argv[2]));
        if (!sheet.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot open %s\n", argv[2]);
            return 1;
        }
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    QUiLoader loader;
    std::unique_ptr<QWidget> window(loader.load(&file));
    if (!window) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    // The same size as the program's window.
    window->resize(1360, 600);
    new FirstPaint(window.get());
    window->show();
    return app.exec();
}
