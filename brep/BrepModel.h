#pragma once
// The exact model that the readers build: placements of parts, their bodies and pre-triangulated
// meshes, and graphical annotations. Coordinates are millimetres; Unit only reports the file's unit.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brep/BrepTopology.h"
#include "brep/Transform3D.h"
#include "scene/model/SceneEnums.h"

namespace tessaly::brep {

class BrepBody {
public:
    std::vector<BrepFacePtr> Faces;
    std::optional<std::string> Name;
    bool IsSolid = false;
    BrepColor Color;
};
using BrepBodyPtr = std::shared_ptr<BrepBody>;

class BrepMesh {
public:
    std::vector<Vector3D> Points;
    std::vector<int> Triangles;
    std::vector<Vector3D> Normals;  // ignored unless one per point
    std::optional<std::string> Name;
    BrepColor Color;
};
using BrepMeshPtr = std::shared_ptr<BrepMesh>;

class BrepPart {
public:
    BrepPart() = default;
    BrepPart(const BrepPart&) = default;
    BrepPart(BrepPart&&) = default;
    BrepPart& operator=(const BrepPart&) = default;
    BrepPart& operator=(BrepPart&&) = default;
    // Many bodies are released on the pool.
    ~BrepPart();

    std::optional<std::string> Name;
    std::vector<BrepBodyPtr> Bodies;
    std::vector<BrepMeshPtr> Meshes;
    bool IsEmpty() const { return Bodies.empty() && Meshes.empty(); }
};
using BrepPartPtr = std::shared_ptr<BrepPart>;

class BrepPlacement {
public:
    BrepPartPtr Part;
    std::optional<std::string> Name;
    Transform3D Transform;
};

class BrepAnnotation {
public:
    explicit BrepAnnotation(std::optional<std::string> name = {}, BrepColor color = {})
        : Name(std::move(name)), Color(color) {}
    std::optional<std::string> Name;
    BrepColor Color;
    std::vector<Vector3D> LinePoints;      // segments as point pairs, model coordinates
    std::vector<Vector3D> TrianglePoints;  // triangles as point triples, model coordinates
    bool IsEmpty() const { return LinePoints.empty() && TrianglePoints.empty(); }
};

class BrepModel {
public:
    BrepModel() = default;
    BrepModel(const BrepModel&) = default;
    BrepModel(BrepModel&&) = default;
    BrepModel& operator=(const BrepModel&) = default;
    BrepModel& operator=(BrepModel&&) = default;
    // Many placements release their parts on the pool.
    ~BrepModel();

    std::vector<BrepPlacement> Placements;
    std::vector<BrepAnnotation> Annotations;
    std::optional<std::string> AuthoringSystem;
    scene::SceneUnit Unit = scene::SceneUnit::Unknown;
    scene::UpAxis UpAxis = scene::UpAxis::ZUp;

    // The distinct placed parts, in order of first occurrence.
    std::vector<BrepPartPtr> Parts() const;

    static std::optional<std::string> AuthoringSystemOf(const std::vector<std::optional<std::string>>& names);
    static scene::UpAxis AuthoringUpAxis(const std::vector<std::optional<std::string>>& names);
    static bool IsYUp(const std::optional<std::string>& name);
    // "SolidWorks", "Inventor", "Creo", "Pro/ENGINEER".
    static const std::vector<std::string_view>& YUpSystems();
};

}  // namespace tessaly::brep
