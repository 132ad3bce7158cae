#pragma once
// The exchange view of a scene: one mesh per triangle node, in world space and the Z-up exchange
// frame, in double precision.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/base/ExchangePoint.h"
#include "scene/model/Vector.h"

namespace tessaly::scene {
class MeshScene;
class MeshNode;
class MeshGeometry;
}  // namespace tessaly::scene

namespace tessaly::exporting {

// RGBA colour, four single-precision components in 0..1.
using ExchangeColor = scene::Vector4;

class ExchangeMeshSequence;

class ExchangeMesh {
public:
    std::string Name;  // the node's name; empty when it has none
    std::shared_ptr<const std::vector<ExchangePoint>> Positions;
    std::shared_ptr<const std::vector<std::int32_t>> Indices;  // three per triangle
    // The part colour of the node's geometry (PartColor); OfNode always sets it.
    std::optional<ExchangeColor> Color;

    // The meshes of the scene's triangle nodes, each computed when the sequence advances. The
    // scene must outlive the sequence; enumerating again starts over.
    static ExchangeMeshSequence Of(const scene::MeshScene& scene);
    // The mesh of one node, or none when the node is not written (own edges, not triangles,
    // no positions).
    static std::optional<ExchangeMesh> OfNode(const scene::MeshNode& node);
    // The one colour a part is written with: its material's colour; else the colour most of its
    // triangles show (a triangle takes the vertex colour of its first corner); else the view's
    // surface colour, which the view draws uncoloured geometry in. Alpha included.
    static ExchangeColor PartColor(const scene::MeshGeometry& geometry);

    // Throws InvalidDataError naming the node when a position is not finite: such a point would
    // otherwise be written as the origin.
    void RequireFinite() const;

    // Same name, the very same arrays, equal colours.
    friend bool operator==(const ExchangeMesh& a, const ExchangeMesh& b) noexcept;
    // "ExchangeMesh { Name = n, Positions = ExchangePoint[8], Indices = Int32[36], Color = #FFCC0000 }".
    std::string ToString() const;
};

// Forward-only sequence of the meshes of a scene.
class ExchangeMeshSequence {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ExchangeMesh;
        using difference_type = std::ptrdiff_t;
        using pointer = const ExchangeMesh*;
        using reference = const ExchangeMesh&;

        Iterator() = default;
        Iterator(const scene::MeshScene* scene, std::size_t node);
        reference operator*() const { return *current_; }
        pointer operator->() const { return &*current_; }
        Iterator& operator++();
        void operator++(int) { ++*this; }
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.node_ == b.node_; }

    private:
        void Advance();
        const scene::MeshScene* scene_ = nullptr;
        std::size_t node_ = 0;
        std::optional<ExchangeMesh> current_;
    };

    explicit ExchangeMeshSequence(const scene::MeshScene& scene) : scene_(&scene) {}
    Iterator begin() const { return Iterator(scene_, 0); }
    Iterator end() const;

private:
    const scene::MeshScene* scene_;
};

}  // namespace tessaly::exporting
