#pragma once
// The 3D view at one moment, as an export draws it: the camera is a copy owned by the snapshot.
#include <memory>
#include <string>

#include "scene/model/MeshScene.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/presentation/MeshPieces.h"

namespace tessaly::exporting {

struct MeshViewSnapshot {
    std::shared_ptr<const scene::MeshScene> Scene;
    std::shared_ptr<const scene::Mesh3DCamera> Camera;
    float Explode = 0;
    float Transparency = 0;
    std::shared_ptr<const scene::MeshPieces> Pieces;

    friend bool operator==(const MeshViewSnapshot& a, const MeshViewSnapshot& b);
    std::string ToString() const;
};

}  // namespace tessaly::exporting
