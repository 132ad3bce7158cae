#pragma once
// A read-only list of name/value rows grouped by category, in the order categories first appear;
// it can render itself as text for the clipboard.
#include <QTreeWidget>

#include <string>
#include <vector>

namespace tessaly::app {

struct PropertyRow {
    std::string Category;
    std::string Name;
    std::string Value;
};

struct PropertyGroup {
    std::string Key;
    std::vector<PropertyRow> Items;
};

class PropertyListView : public QTreeWidget {
public:
    explicit PropertyListView(QWidget* parent = nullptr);

    // Replaces the groups.
    void SetItems(const std::vector<PropertyRow>& items);
    const std::vector<PropertyGroup>& Groups() const { return groups_; }
    // "Group:" CR LF, then " Name: Value" CR LF per row, then an empty line, per group.
    std::string Serialize() const;

    static std::vector<PropertyGroup> Group(const std::vector<PropertyRow>& items);

    // The width at which no value needs to wrap, frame included.
    int IdealWidth() const;
    // The height of every row at the present width (long values wrap), frame included.
    int ContentHeight();

private:
    std::vector<PropertyGroup> groups_;
};

}  // namespace tessaly::app
