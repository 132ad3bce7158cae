/*
 * Breaks the non-empty items into rows from left to right. Arrange alone decides the breaks:
 * heightForWidth runs it as a dry run and setGeometry runs it to place, so the measured height
 * matches the result. The layout owns the items in items_ until takeAt hands one out.
 */
#include "app/Controls/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace tessaly::app {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    // Null past the end is what stops the destructor's loop.
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const {
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    // The widest single item: narrower than that, nothing helps.
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // All in one row.
    int width = 0, height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // The gap is added only between items: widths 30 and 20 with a gap of 4 make 54.
        width += hint.width() + (width > 0 ? horizontal_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int FlowLayout::Arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    // Items of a row share its height: each is centred in it.
    QList<QPair<QLayoutItem*, QRect>> row;
    // A row is placed only when complete, since its height is known only then. In a row 30 high,
    // an item 20 high moves down by 5.
    auto flush = [&] {
        if (place)
            for (auto& [item, box] : row)
                item->setGeometry(QRect(QPoint(box.x(), box.y() + (rowHeight - box.height()) / 2), box.size()));
        row.clear();
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), item->maximumSize().height()));
        // The first item of a row stays there even when space is short, so no row is empty.
        // QRect::right() is one less than the true edge: in an area from 0 to 100, an item at 54
        // fits with width 46 and wraps with 47.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            flush();
            x = area.x();
            y += rowHeight + vertical_;
            rowHeight = 0;
        }
        row.append({item, QRect(QPoint(x, y), hint)});
        x += hint.width() + horizontal_;
        rowHeight = std::max(rowHeight, hint.height());
    }
    flush();
    // y already contains the top margin, so only the bottom one is added.
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}

}  // namespace tessaly::app
