#pragma once
// A titled dialog with a grouped property list, a close button and a button that copies the list
// (or the caller's own text) to the clipboard and closes.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Controls/PropertyListView.h"

namespace tessaly::app {

class PropertySheetDialog : public QDialog {
public:
    using Serializer = std::function<std::optional<std::string>()>;

    // A null parent is an argument error naming "parent".
    PropertySheetDialog(QWidget* parent, const std::string& title, const std::vector<PropertyRow>& rows,
                        Serializer serializer = nullptr);

    // Shows the dialog modally; true when the text was copied.
    static bool Show(QWidget* parent, const std::string& title, const std::vector<PropertyRow>& rows,
                     Serializer serializer = nullptr);

    PropertyListView* List() const { return list_; }
    // The copy button: puts the text on the clipboard and closes; false when that failed.
    bool CopyAndClose();
    bool Copied() const { return copied_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Wide enough for the longest value and tall enough for every row, within the screen.
    void FitToContents();

    PropertyListView* list_;
    Serializer serializer_;
    bool copied_ = false;
    bool fitted_ = false;
};

}  // namespace tessaly::app
