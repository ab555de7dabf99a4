#include "widgets/main_form.h"

#include "storage/error.h"
#include "storage/json.h"
#include "storage/paths.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QUiLoader>

namespace kavro {

QString main_form_path() {
    return program_file(QString::fromLatin1(MAIN_FORM_FILE));
}

namespace {

// A loader that builds the form's top-level widget onto an existing window
// instead of creating a new one.
class OntoWindowLoader final : public QUiLoader {
public:
    explicit OntoWindowLoader(QMainWindow* window) : window_(window) {}

    QWidget* createWidget(const QString& class_name, QWidget* parent,
                          const QString& name) override {
        if (parent == nullptr && !used_) {
            used_ = true;
            top_class_ = class_name;
            if (class_name == QLatin1String("QMainWindow")) {
                window_->setObjectName(name);
                return window_;
            }
        }
        return QUiLoader::createWidget(class_name, parent, name);
    }

    const QString& top_class() const { return top_class_; }

private:
    QMainWindow* window_;
    bool used_ = false;
    QString top_class_;
};

// Finds every required object and collects what is wrong with the form.
class Finder {
public:
    explicit Finder(QMainWindow* window) : window_(window) {}

    template <typename T> void need(T*& slot, const char* name, const char* type) {
        const QString object_name = QString::fromLatin1(name);
        QObject* found = window_->findChild<QObject*>(object_name);
        if (found == nullptr) {
            missing_ << QStringLiteral("%1 (%2)").arg(object_name, QLatin1String(type));
            return;
        }
        slot = qobject_cast<T*>(found);
        if (slot == nullptr)
            wrong_ << QStringLiteral("%1 is a %2, not a %3")
                          .arg(object_name, QLatin1String(found->metaObject()->className()),
                               QLatin1String(type));
    }

    void shape(QTableWidget* table, const char* name, int rows, int columns) {
        if (table == nullptr)
            return;
        if (columns >= 0 && table->columnCount() != columns)
            wrong_ << QStringLiteral("%1 has %2 columns, not %3")
                          .arg(QLatin1String(name))
                          .arg(table->columnCount())
                          .arg(columns);
        if (rows >= 0 && table->rowCount() != rows)
            wrong_ << QStringLiteral("%1 has %2 rows, not %3")
                          .arg(QLatin1String(name))
                          .arg(table->rowCount())
                          .arg(rows);
    }

    void check(const QString& path) const {
        QStringList problems;
        if (!missing_.isEmpty())
            problems << QStringLiteral("lacks %1").arg(missing_.join(QLatin1String(", ")));
        problems << wrong_;
        if (!problems.isEmpty())
            throw Error(sstr(
                QStringLiteral("The form %1 %2").arg(path, problems.join(QLatin1String("; ")))));
    }

private:
    QMainWindow* window_;
    QStringList missing_;
    QStringList wrong_;
};

QLabel* first_label(QBoxLayout* layout) {
    if (layout == nullptr)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget()))
            return label;
    return nullptr;
}

} // namespace

MainForm load_main_form(QMainWindow* window, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(
            sstr(QStringLiteral("Cannot open the form %1: %2").arg(path, file.errorString())));

    // The form holds only Qt's own widgets. Made with the library paths
    // empty, the loader does not load Designer's widget plugins (Qt's web
    // and Quick widgets with their libraries), which took about as long as
    // building the whole form.
    const QStringList library_paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    OntoWindowLoader loader(window);
    QCoreApplication::setLibraryPaths(library_paths);
    QWidget* top = loader.load(&file);
    if (top == nullptr)
        throw Error(
            sstr(QStringLiteral("Cannot load the form %1: %2").arg(path, loader.errorString())));
    if (top != window) {
        delete top;
        throw Error(sstr(QStringLiteral("The form %1 describes a %2, not a QMainWindow")
                             .arg(path, loader.top_class())));
    }

    MainForm f;
    Finder find(window);
#define KAVRO_NEED(member, type) find.need(f.member, #member, #type)
    KAVRO_NEED(startButton, QPushButton);
    KAVRO_NEED(stopButton, QPushButton);
    KAVRO_NEED(token_edit, QLineEdit);
    KAVRO_NEED(userid_edit, QLineEdit);
    KAVRO_NEED(urlEdit, QLineEdit);
    KAVRO_NEED(mt4Url, QLineEdit);
    KAVRO_NEED(type_account, QComboBox);
    KAVRO_NEED(textBrowser, QTextBrowser);
    KAVRO_NEED(stats_overlay_time, QLabel);
    KAVRO_NEED(logsButton, QPushButton);
    KAVRO_NEED(language_combo, QComboBox);
    KAVRO_NEED(theme_combo, QComboBox);
    KAVRO_NEED(manage_table, QTableWidget);
    KAVRO_NEED(addButton, QPushButton);
    KAVRO_NEED(deleteButton, QPushButton);
    KAVRO_NEED(saveButton, QPushButton);
    KAVRO_NEED(trades_table, QTableView);
    KAVRO_NEED(summary_table, QTableWidget);
    KAVRO_NEED(type_account_statistic, QComboBox);
    KAVRO_NEED(dateTimeEdit_1, QDateTimeEdit);
    KAVRO_NEED(dateTimeEdit_2, QDateTimeEdit);
    KAVRO_NEED(btn_apply, QPushButton);
    KAVRO_NEED(delete_stats, QPushButton);
    KAVRO_NEED(toggleSummaryButton, QPushButton);
    KAVRO_NEED(gridLayout_6, QGridLayout);
    KAVRO_NEED(sideSettings, QBoxLayout);
#undef KAVRO_NEED
    find.shape(f.manage_table, "manage_table", -1, 8);
    find.shape(f.summary_table, "summary_table", 12, 2);
    find.check(path);

    f.side_placeholder = first_label(f.sideSettings);
    f.statusbar = window->findChild<QStatusBar*>();
    return f;
}

} // namespace kavro
