#pragma once
// The style's focus frame around the whole of a widget that paints itself, while it has focus.
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWidget>

namespace tessaly::app {

inline void DrawFocusFrame(const QWidget& widget, QPainter& painter) {
    if (!widget.hasFocus()) return;
    QStyleOptionFocusRect focus;
    focus.initFrom(&widget);
    focus.rect = widget.rect();
    widget.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, &widget);
}

}  // namespace tessaly::app
