/*
 * Paints a push button as bare underlined text, bypassing the style's button drawing, and sizes it
 * to that text.
 */
#include "app/Controls/LinkButton.h"

#include <QPainter>

#include "app/Controls/FocusFrame.h"

namespace tessaly::app {

namespace {

constexpr int Padding = 2;

}  // namespace

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Layouts may neither stretch nor shrink it, so the clickable area stays on the text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
}

QSize LinkButton::sizeHint() const {
    // Measured with the same mnemonic flag as painted, so "&Help" takes the width of "Help". A
    // text of 40 by 16 gives 44 by 20.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return {text.width() + 2 * Padding, text.height() + 2 * Padding};
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    painter.setPen(palette().color(group, isEnabled() ? QPalette::Link : QPalette::WindowText));
    const QRect area = rect().adjusted(Padding, Padding, -Padding, -Padding);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    DrawFocusFrame(*this, painter);
}

}  // namespace tessaly::app
