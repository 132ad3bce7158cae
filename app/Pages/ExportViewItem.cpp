/*
 * Gives each view choice a fixed, untranslated name, where kinds other than Front, Side and Back
 * count as "Perspective", and raises a change of the check mark only when the value differs.
 */
#include "app/Pages/ExportViewItem.h"

namespace tessaly::app {

std::string ExportViewItem::KindName(scene::MeshViewKind kind) {
    switch (kind) {
        case scene::MeshViewKind::Front:
            return "Front";
        case scene::MeshViewKind::Side:
            return "Side";
        case scene::MeshViewKind::Back:
            return "Back";
        default:
            return "Perspective";
    }
}

std::string ExportViewItem::Name() const {
    return isCurrent_ ? "Current" : KindName(kind_);
}

void ExportViewItem::SetIsChecked(bool value) {
    if (isChecked_ == value) return;
    isChecked_ = value;
    OnPropertyChanged("IsChecked");
}

}  // namespace tessaly::app
