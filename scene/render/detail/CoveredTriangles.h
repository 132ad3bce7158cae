#pragma once
// The triangles of a mesh that can cover a sample of the viewport they are drawn into. A mesh far
// finer than the pixels (a thumbnail of a detailed model) has most of its triangles between the
// samples: they add no fragment, yet a software rasteriser transforms, sets up and bins each one.
// Drawing only the others gives the same picture.
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "scene/model/Matrix4x4.h"
#include "scene/model/Vector.h"
#include "scene/render/detail/GlObjects.h"

namespace tessaly::render::detail {

// A viewport in GL window coordinates (origin bottom-left) and where the samples lie within a
// pixel (0..1 from its bottom-left corner).
struct SampleGrid {
    int X = 0, Y = 0, Width = 0, Height = 0;
    std::vector<scene::Vector2> Samples;
    bool FlipY = false;  // clip space's y points down (an upper-left clip origin)

    friend bool operator==(const SampleGrid&, const SampleGrid&) = default;

    // The current viewport and the sample positions of the bound draw framebuffer (the pixel
    // centre when it has one sample or multisampling is off).
    static SampleGrid Current();
};

// One mesh of a draw: its positions, its triangles (unindexed: every three positions in turn),
// the transform the vertex stage places it with and where its vertices start in the drawn buffer.
struct CoverageMesh {
    std::span<const scene::Vector3> Positions;
    std::span<const std::int32_t> Indices;
    bool Indexed = true;
    scene::Matrix4x4 World;
    std::int32_t FirstVertex = 0;
};

// Writes to kept, as indices of the drawn buffer, the triangles of the meshes in order (whole
// triangles only) that may cover a sample of the grid once their positions go through World,
// then viewProjection (row vectors, as the vertex stage computes them in single precision). An
// index out of range stands for the mesh's first vertex, as in the uploaded buffers.
// Conservative: the rounding of the vertex stage and the rasteriser's snap to its sub-pixel grid
// are allowed for, and triangles that reach behind the eye are kept. Large draws are split among
// the process pool's threads.
void SelectCoveringTriangles(std::span<const CoverageMesh> meshes, const scene::Matrix4x4& viewProjection,
                             const SampleGrid& grid, std::vector<std::int32_t>& kept);
// The same for one indexed mesh whose vertices start at 0.
void SelectCoveringTriangles(std::span<const scene::Vector3> positions, std::span<const std::int32_t> indices,
                             const scene::Matrix4x4& world, const scene::Matrix4x4& viewProjection,
                             const SampleGrid& grid, std::vector<std::int32_t>& kept);

// Index buffers of the covering triangles, made draw by draw, one per owner (a batch). The
// passes that draw a batch into the same viewport again use its selection once more, and so does
// the next frame when neither the view nor the meshes' places changed (a redraw for a hover
// tint). An owner's meshes must keep their positions and indices while it has a selection.
class CoveredTriangles {
public:
    // Forgets the selections that the frame before did not use.
    void NewFrame();
    // Selects the covering triangles of a draw for the current viewport and framebuffer and puts
    // them into an index buffer of their own, of indexType (GL_UNSIGNED_SHORT or GL_UNSIGNED_INT,
    // as the draw's); false when nearly all of them cover a sample, so that the draw's own
    // buffer serves as well.
    bool Select(const void* owner, std::span<const CoverageMesh> meshes, const scene::Matrix4x4& viewProjection,
                GLenum indexType = GL_UNSIGNED_INT);
    // The buffer and index count of the last selection that Select returned true for.
    GLuint Buffer() const { return current_ != nullptr ? current_->Buffer.Get() : 0; }
    GLenum IndexType() const { return current_ != nullptr ? current_->Type : GL_UNSIGNED_INT; }
    std::int32_t IndexCount() const { return current_ != nullptr ? current_->Count : 0; }

private:
    struct Selection {
        scene::Matrix4x4 ViewProjection;
        SampleGrid Grid;
        std::vector<scene::Matrix4x4> Worlds;  // of the meshes, in order
        bool Used = false;                     // in this frame
        bool Worth = false;
        std::int32_t Count = 0;
        GLenum Type = GL_UNSIGNED_INT;
        GlBuffer Buffer;
    };
    std::unordered_map<const void*, Selection> selections_;
    const Selection* current_ = nullptr;
    std::vector<std::int32_t> kept_;
};

}  // namespace tessaly::render::detail
