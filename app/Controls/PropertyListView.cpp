#include "app/Controls/PropertyListView.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace tessaly::app {

namespace {

// Rows as tall as their text needs at the width of its column: a tree view asks its delegate for
// a row's height without the column's width, which would leave a long value on one cut line.
class WrappingDelegate : public QStyledItemDelegate {
public:
    explicit WrappingDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        // A group's title spans the row.
        const bool spanned = index.column() == 0 && view_->isFirstColumnSpanned(index.row(), index.parent());
        int width = spanned ? view_->viewport()->width() : view_->columnWidth(index.column());
        if (index.column() == 0) width -= view_->indentation();
        // The space the style leaves around the text of an item.
        const int margin = 2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, view_) + 1);
        if (text.isEmpty() || width <= margin) return size;
        const QFontMetrics metrics(index.data(Qt::FontRole).isValid() ? index.data(Qt::FontRole).value<QFont>()
                                                                      : option.font);
        const QRect wrapped =
            metrics.boundingRect(QRect(0, 0, width - margin, 1 << 24), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
        size.setHeight(std::max(size.height(), wrapped.height() + 4));
        return size;
    }

private:
    QTreeView* view_;
};

}  // namespace

PropertyListView::PropertyListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A long value wraps onto further lines of its row; nothing is cut short with an ellipsis.
    setUniformRowHeights(false);
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    setItemDelegate(new WrappingDelegate(this));
    // A new width of the values' column wraps them anew.
    connect(header(), &QHeaderView::sectionResized, this, [this] { scheduleDelayedItemsLayout(); });
}

int PropertyListView::IdealWidth() const {
    const int frame = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    return indentation() + sizeHintForColumn(0) + sizeHintForColumn(1) + frame;
}

int PropertyListView::ContentHeight() {
    doItemsLayout();
    int height = 2 * frameWidth();
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* group = topLevelItem(i);
        height += rowHeight(indexFromItem(group));
        for (int j = 0; j < group->childCount(); ++j) height += rowHeight(indexFromItem(group->child(j)));
    }
    return height;
}

std::vector<PropertyGroup> PropertyListView::Group(const std::vector<PropertyRow>& items) {
    std::vector<PropertyGroup> groups;
    for (const PropertyRow& row : items) {
        auto it =
            std::find_if(groups.begin(), groups.end(), [&](const PropertyGroup& g) { return g.Key == row.Category; });
        if (it == groups.end()) {
            groups.push_back({row.Category, {}});
            it = std::prev(groups.end());
        }
        it->Items.push_back(row);
    }
    return groups;
}

void PropertyListView::SetItems(const std::vector<PropertyRow>& items) {
    groups_ = Group(items);
    clear();
    for (const PropertyGroup& group : groups_) {
        auto* header = new QTreeWidgetItem(this, {QString::fromStdString(group.Key)});
        QFont bold = header->font(0);
        bold.setBold(true);
        header->setFont(0, bold);
        header->setFirstColumnSpanned(true);
        header->setFlags(Qt::ItemIsEnabled);
        for (const PropertyRow& row : group.Items)
            new QTreeWidgetItem(header, {QString::fromStdString(row.Name), QString::fromStdString(row.Value)});
        header->setExpanded(true);
    }
}

std::string PropertyListView::Serialize() const {
    std::string text;
    for (const PropertyGroup& group : groups_) {
        text += group.Key + ":\r\n";
        for (const PropertyRow& row : group.Items) text += " " + row.Name + ": " + row.Value + "\r\n";
        text += "\r\n";
    }
    return text;
}

}  // namespace tessaly::app
