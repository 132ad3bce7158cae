#include "app/Controls/PropertyListView.h"

#include <QHeaderView>

namespace tessaly::app {

PropertyListView::PropertyListView(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(true);
    setWordWrap(true);
}

std::vector<PropertyGroup> PropertyListView::Group(const std::vector<PropertyRow>& items) {
    std::vector<PropertyGroup> groups;
    for (const PropertyRow& row : items) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const PropertyGroup& g) { return g.Key == row.Category; });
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
