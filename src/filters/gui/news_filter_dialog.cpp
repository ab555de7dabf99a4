/*
 * Builds a form from a loosely typed settings object and turns the state of its widgets back into
 * an object with the same keys. The constructor reads every value through two tolerant helpers, so
 * damaged input ends up as 0 or off instead of an exception. One key table ties the spin boxes to
 * the settings members for both reading and writing. The buttons merely accept or reject, and the
 * input object stays untouched, so a caller that wants the values has to call get_settings.
 */
#include "filters/gui/news_filter_dialog.h"

#include "storage/texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kavro {

namespace {

// Limits the spin boxes and the accepted stored values alike, so a number that passes
// stored_minutes is never cut by setValue. It equals 24 hours.
constexpr int kMaxMinutes = 1440;
// The order matters: the constructor computes an index as level * 2 + side, with the levels in the
// order of its titles and "before" ahead of "after".
constexpr const char* kKeys[6] = {"low_before", "low_after",   "med_before",
                                  "med_after",  "high_before", "high_after"};

// An out-of-range number falls to 0, not to the nearest bound: 1500 gives 0, while 12.7 is
// truncated to 12.
int stored_minutes(const Json& settings, const char* key) {
    if (!settings.is_object())
        return 0;
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_number())
        return 0;
    const double v = it->get<double>();
    // The range is tested on the double, before the cast, because converting a double that int
    // cannot hold is undefined. NaN fails the comparison and gives 0 too.
    return v >= 0 && v <= kMaxMinutes ? static_cast<int>(v) : 0;
}

// Accepts a JSON boolean only; 1 or "true" reads as off. The type is tested first because
// get<bool>() throws on other types.
bool stored_switch(const Json& settings, const char* key) {
    if (!settings.is_object())
        return false;
    const auto it = settings.find(key);
    return it != settings.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

QString colored_button_style(const QString& normal, const QString& hover, const QString& pressed) {
    // The pressed paddings, 9 + 7, add up to the normal 8 + 8, so the button keeps its height
    // while the label moves.
    return QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 5px; "
                          "padding: 8px; font-size: 12px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:pressed { background-color: %3; padding-top: 9px; "
                          "padding-bottom: 7px; }")
        .arg(normal, hover, pressed);
}

QString green_button_style() {
    return colored_button_style(QStringLiteral("rgb(83, 140, 85)"),
                                QStringLiteral("rgb(73, 120, 75)"),
                                QStringLiteral("rgb(63, 100, 65)"));
}

QString red_button_style() {
    return colored_button_style(QStringLiteral("#a83e3e"), QStringLiteral("#922f2f"),
                                QStringLiteral("#7a2424"));
}

NewsFilterDialog::NewsFilterDialog(const Json& settings, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("NewsFilterDialog"));
    setWindowTitle(translate("MainWindow", "Настройка новостного фильтра"));
    setWindowIcon(parent != nullptr ? parent->window()->windowIcon() : qApp->windowIcon());
    setMinimumWidth(400);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        translate("MainWindow",
                  "Укажите промежутки времени в минутах для фильтрации новостных событий:"),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    const QString titles[3] = {translate("MainWindow", "Низкая волатильность"),
                               translate("MainWindow", "Средняя волатильность"),
                               translate("MainWindow", "Высокая волатильность")};
    for (int level = 0; level < 3; ++level) {
        auto* group = new QGroupBox(titles[level], this);
        // The title in a band of its own above the frame, measured and drawn
        // in the same font, so that it shows whole.
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid gray; border-radius: 5px; margin-top: 1.5ex; "
            "padding-top: 1.5ex; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 3px 0 3px; }"));
        auto* row = new QHBoxLayout(group);
        for (int side = 0; side < 2; ++side) {
            // For example, level 1 with side 1 gives 3, which is "med_after".
            const int index = level * 2 + side;
            row->addWidget(new QLabel(side == 0 ? translate("MainWindow", "Время До:")
                                                : translate("MainWindow", "Время После:"),
                                      group));
            auto* spin = new QSpinBox(group);
            spin->setObjectName(QString::fromLatin1(kKeys[index]));
            // The range has to come before the value: a new QSpinBox stops at 99, so a stored 120
            // would be cut.
            spin->setRange(0, kMaxMinutes);
            spin->setValue(stored_minutes(settings, kKeys[index]));
            row->addWidget(spin);
            spins_[index] = spin;
        }
        layout->addWidget(group);
    }

    only_currency_ = new QCheckBox(
        translate("MainWindow", "Только основанные на валюте, затронутой новостями"), this);
    only_currency_->setObjectName(QStringLiteral("only_currency"));
    only_currency_->setChecked(stored_switch(settings, "only_currency"));
    layout->addWidget(only_currency_);
    reverse_filter_ = new QCheckBox(
        translate("MainWindow", "Обратный новостной фильтр (торговля на новостях)"), this);
    reverse_filter_->setObjectName(QStringLiteral("reverse_filter"));
    reverse_filter_->setChecked(stored_switch(settings, "reverse_filter"));
    layout->addWidget(reverse_filter_);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(translate("MainWindow", "Ок"), this);
    ok->setObjectName(QStringLiteral("ok_button"));
    ok->setStyleSheet(green_button_style());
    ok->setDefault(true);
    auto* cancel = new QPushButton(translate("MainWindow", "Отмена"), this);
    cancel->setObjectName(QStringLiteral("cancel_button"));
    cancel->setStyleSheet(red_button_style());
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Starts from an empty object, so members of the input other than these eight keys are not carried
// over.
Json NewsFilterDialog::get_settings() const {
    Json out = Json::object();
    for (int i = 0; i < 6; ++i)
        out[kKeys[i]] = spins_[i]->value();
    out["only_currency"] = only_currency_->isChecked();
    out["reverse_filter"] = reverse_filter_->isChecked();
    return out;
}

} // namespace kavro
