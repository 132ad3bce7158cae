#pragma once
// What the scene renderer's passes share: the frame they draw, the camera's axes, buffers of
// vertices the renderer builds itself and the submission of a batch's draw.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/Mesh3DRenderer.h"
#include "scene/render/detail/RendererState.h"

namespace tessaly::render {

struct Mesh3DRenderer::Frame {
    Matrix4x4 ViewProjection;
    Vector4 Eye;
    ViewLights Lights;
    const scene::MeshViewport* Viewport = nullptr;
    // For the coarser levels: whether they may be drawn, the view direction, and how many pixels
    // a unit spans at most (at depth 1 in perspective, anywhere in parallel projection).
    bool Coarse = false;
    bool Perspective = true;
    Vector3 Forward;
    float PixelsPerUnit = 0;
    int Samples = 1;  // of the target's pixels
};

}  // namespace tessaly::render

namespace tessaly::render::detail {

class CoveredTriangles;

inline constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

inline float Luminance(Vector4 c) {
    return 0.299f * c.X + 0.587f * c.Y + 0.114f * c.Z;
}

// The camera's axes in the world, as its orientation gives them (also looking straight down or
// up, where the world's up is no guide), and its eye: what a frame is drawn with and what picks
// cast their rays along.
struct ViewBasis {
    Vector3 Right, Up, Back, Eye;
};

ViewBasis BasisOf(const scene::Mesh3DCamera& camera);
// The view matrix of the basis, in the row-vector convention.
Matrix4x4 ViewOf(const ViewBasis& basis);

// Line and quad vertices as the renderer builds them.
struct PlainVertex {
    Vector3 Position;
    Vector3 Normal;
    Vector4 Colour;
    scene::Vector2 Uv;
};

// Makes the geometry's vertex array (bound afterwards) once its buffers are in place.
void FinishBuffers(GeometryBuffers& buffers);

// Buffers of vertices that the renderer builds itself (lines, the shadow quad); directions: the
// colours hold directions.
std::shared_ptr<GeometryBuffers> UploadPlain(const std::vector<PlainVertex>& vertices, bool directions, bool texCoords);

// What one draw of a batch reads: an index buffer (0 to draw vertices in order), the first index
// or vertex and how many. covered or level, when given, holds the indices to draw instead of the
// geometry's own.
struct DrawRange {
    GLuint Elements = 0;
    std::int64_t First = 0, Count = 0;
    GLenum Type = GL_UNSIGNED_INT;  // of Elements
};

DrawRange RangeOf(const Batch& batch, bool verticesOnly, const BatchMember* member, const CoveredTriangles* covered,
                  const LevelRange* level);

// The batch's per-vertex offsets, its pieces' or its parts', or 0 for none (also for a merged
// batch never drawn exploded: its offsets count for nothing then).
GLuint OffsetsOf(const Batch& batch);

void Submit(GpuState& state, const Batch& batch, GLenum topology, bool verticesOnly = false,
            const BatchMember* member = nullptr, const CoveredTriangles* covered = nullptr,
            const LevelRange* level = nullptr);

inline GLenum Topology(int kind) {
    return kind == 1 ? GL_POINTS : kind == 2 ? GL_LINES : GL_TRIANGLES;
}

}  // namespace tessaly::render::detail
