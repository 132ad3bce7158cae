/*
 * A line edit that holds a double, where NaN stands for an empty box. Finished typing goes through
 * Commit and Parse to SetValue, and the arrow keys step the held value through the same method.
 * SetValue is where a value is held to the range, shown and reported, so new ways to change the
 * value should go through it. Reading and showing both follow the current culture.
 */
#include "app/Controls/NumberBox.h"

#include <QKeyEvent>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/Cultures.h"
#include "common/Format.h"

namespace tessaly::app {

namespace {

// NaN never equals itself, so a plain comparison would report a change each time an empty box
// stays empty.
bool SameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

NumberBox::NumberBox(QWidget* parent)
    : QLineEdit(parent),
      value_(std::numeric_limits<double>::quiet_NaN()),
      minimum_(-std::numeric_limits<double>::infinity()),
      maximum_(std::numeric_limits<double>::infinity()) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setMaximumWidth(140);
    // The signal comes with Enter or the loss of focus, so half-typed numbers are neither clamped
    // nor reported.
    QObject::connect(this, &QLineEdit::editingFinished, this, [this] { Commit(); });
}

// Text that cannot be read gives NaN just like empty text, so committing it empties the box. With
// German texts "1.234,5" reads as 1234.5.
double NumberBox::Parse(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    // The texts' language first (its digit groups included), then the invariant form.
    double value = TextLocale().toDouble(trimmed, &ok);
    if (!ok) value = QLocale::c().toDouble(trimmed, &ok);
    return ok && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

QLocale NumberBox::TextLocale() {
    const std::string& name = common::Cultures::Current().Name;
    return name.empty() ? QLocale::c() : QLocale(QString::fromStdString(name));
}

void NumberBox::SetRange(double minimum, double maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    // A held value outside the new range is pulled in and reported as a change; an empty box stays
    // empty. The minimum must not exceed the maximum, as std::clamp requires.
    if (!std::isnan(value_)) SetValue(value_);
}

// Changes only the text, not the held value. A negative count lets ShowValue choose the format by
// the value.
void NumberBox::SetDecimals(int decimals) {
    decimals_ = decimals;
    ShowValue();
}

void NumberBox::SetValue(double value) {
    if (!std::isnan(value)) value = std::clamp(value, minimum_, maximum_);
    const double old = value_;
    value_ = value;
    ShowValue();
    // Reported last, when the value and the text are already in place, so a handler that reads the
    // box sees the new state.
    if (!SameValue(old, value) && ValueChanged) ValueChanged(old, value);
}

void NumberBox::ShowValue() {
    if (std::isnan(value_)) {
        setText(QString());
        return;
    }
    // In the culture of the texts, large numbers with their digits grouped.
    const common::CultureInfo& culture = common::Cultures::Current();
    std::string shown;
    if (decimals_ >= 0) {
        shown = common::FormatValue(value_, std::string("N").append(std::to_string(decimals_)), culture);
    } else if (value_ == std::trunc(value_) && std::abs(value_) < 1e15) {
        shown = common::FormatValue(value_, "N0", culture);  // whole numbers in full, never in exponent form
    } else {
        shown = common::FormatValue(value_, "#,##0.###############", culture);
    }
    setText(QString::fromStdString(shown));
}

void NumberBox::Commit() {
    const double typed = Parse(text());
    if (SameValue(typed, value_)) {
        ShowValue();  // tidies the text
        return;
    }
    SetValue(typed);
}

void NumberBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // An empty box steps from 0, so the first press of Up gives one step, within the range. At
        // the maximum, Up leaves the value alone and nothing is reported.
        const double base = std::isnan(value_) ? 0 : value_;
        SetValue(base + (event->key() == Qt::Key_Up ? step_ : -step_));
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace tessaly::app
