#pragma once

#include "storage/json.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QSpinBox;

namespace kavro {

// Stylesheet of a coloured push button with white text: the colours for the
// normal, hovered and pressed states; pressing moves the label down by 1 px.
QString colored_button_style(const QString& normal, const QString& hover, const QString& pressed);
// The green (confirm, filter off) and red (cancel, filter on) variants.
QString green_button_style();
QString red_button_style();

// The news filter settings: minutes before and after events of each
// importance level, and the two switches "only_currency" and
// "reverse_filter". Built from a "filter_settings" object (missing or
// unreadable members start at 0 and off). The dialog takes the application's
// stylesheet, which is that of the stored theme.
class NewsFilterDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewsFilterDialog(const Json& settings, QWidget* parent = nullptr);

    // "low_before", "low_after", "med_before", "med_after", "high_before",
    // "high_after" (the six spin boxes), "only_currency", "reverse_filter".
    Json get_settings() const;

private:
    QSpinBox* spins_[6] = {};
    QCheckBox* only_currency_ = nullptr;
    QCheckBox* reverse_filter_ = nullptr;
};

} // namespace kavro
