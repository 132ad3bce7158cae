#pragma once
// One view choice of the export page: the 3D view as the user left it, or one of the framed
// views. The page stores the names of the checked choices.
#include <string>

#include "common/NotifyPropertyChanged.h"
#include "scene/presentation/Mesh3DCamera.h"

namespace tessaly::app {

class ExportViewItem : public common::NotifyPropertyChanged {
public:
    ExportViewItem(scene::MeshViewKind kind, std::string label, bool isCurrent)
        : kind_(kind), label_(std::move(label)), isCurrent_(isCurrent) {}

    scene::MeshViewKind Kind() const { return kind_; }
    const std::string& Label() const { return label_; }
    bool IsCurrent() const { return isCurrent_; }
    // "Current" for the current view, else the kind's name.
    std::string Name() const;
    bool IsChecked() const { return isChecked_; }
    // A different value raises "IsChecked".
    void SetIsChecked(bool value);

    const std::string& ToString() const { return label_; }

    static std::string KindName(scene::MeshViewKind kind);

private:
    scene::MeshViewKind kind_;
    std::string label_;
    bool isCurrent_;
    bool isChecked_ = false;
};

}  // namespace tessaly::app
