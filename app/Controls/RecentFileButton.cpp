/*
 * Draws a clickable two-line entry by hand on top of QAbstractButton, which supplies the clicks
 * and the pressed state. The size hints and paintEvent share NameFont and the same padding
 * constants, so the space asked for matches what is drawn. The first line is the button's text,
 * the second is detail_, and both are shortened when the row is too narrow for them.
 */
#include "app/Controls/RecentFileButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/Controls/FocusFrame.h"

namespace tessaly::app {

namespace {

constexpr int PaddingX = 10, PaddingY = 6, LineGap = 2;

}  // namespace

RecentFileButton::RecentFileButton(const QString& name, const QString& detail, QWidget* parent)
    : QAbstractButton(parent), detail_(detail) {
    setText(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt send the HoverEnter and HoverLeave events that event() repaints on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QFont RecentFileButton::NameFont() const {
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

QSize RecentFileButton::sizeHint() const {
    const QFontMetrics name(NameFont());
    const QFontMetrics small = fontMetrics();
    const int width = std::max(name.horizontalAdvance(text()), small.horizontalAdvance(detail_)) + 2 * PaddingX;
    // Line heights of 18 and 15 give 18 + 2 + 15 + 12 = 47 pixels.
    return {width, name.height() + LineGap + small.height() + 2 * PaddingY};
}

QSize RecentFileButton::minimumSizeHint() const {
    // Only the height is firm; the width may shrink to 40 pixels because paintEvent elides both
    // texts.
    return {4 * PaddingX, sizeHint().height()};
}

bool RecentFileButton::event(QEvent* event) {
    // The row lights up while the pointer is over it.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(event);
}

void RecentFileButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    if (isDown() || underMouse()) {
        QPainterPath row;
        row.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(row, colours.color(isDown() ? QPalette::Midlight : QPalette::AlternateBase));
    }
    const QRect area = rect().adjusted(PaddingX, PaddingY, -PaddingX, -PaddingY);
    const QFontMetrics nameMetrics(NameFont());
    painter.setFont(NameFont());
    painter.setPen(colours.color(QPalette::WindowText));
    // Eliding in the middle keeps both ends of the name, such as the extension.
    painter.drawText(QRect(area.left(), area.top(), area.width(), nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, nameMetrics.elidedText(text(), Qt::ElideMiddle, area.width()));
    painter.setFont(font());
    painter.setPen(colours.color(QPalette::PlaceholderText));
    const int detailTop = area.top() + nameMetrics.height() + LineGap;
    painter.drawText(QRect(area.left(), detailTop, area.width(), fontMetrics().height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(detail_, Qt::ElideMiddle, area.width()));
    DrawFocusFrame(*this, painter);
}

}  // namespace tessaly::app
