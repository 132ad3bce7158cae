#pragma once
// GL objects behind Mesh3DRenderer: programs, the constant ring, batches and targets.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/model/Bounds3.h"
#include "scene/model/Matrix4x4.h"
#include "scene/model/MeshGeometry.h"
#include "scene/model/Vector.h"
#include "scene/render/detail/GlObjects.h"
#include "scene/render/detail/VertexFormat.h"

namespace tessaly::render::detail {

// The constant block as the program reads it.
struct Constants {
    scene::Matrix4x4 ViewProjection;
    scene::Matrix4x4 World;
    scene::Vector4 Eye, Options, KeyLight, FillLight, WireColor, LineStyle, Highlight, Motion, Tint;
};
static_assert(sizeof(Constants) == 272);

enum RasterState : int { SolidFill, BiasedFill, CullFrontFill, CullBackFill, WireFill };
enum DepthState : int { DepthWrite, DepthTest, DepthOff, DepthBehind, DepthEqual };
enum BlendState : int { BlendNone, NoColorWrite, AlphaBlend };

// A coarser level of a geometry's triangles: a range of its level index buffer (of the
// geometry's index type), and how far (in the geometry's own units) it strays from the full
// surface.
struct LevelRange {
    std::int32_t First = 0, Count = 0;
    float Error = 0;
};

// Vertex and index buffers of one geometry, shared by every node that places it.
struct GeometryBuffers {
    GlVertexArray Vao;
    GlBuffer Vertices;
    VertexFormat Format;
    GlBuffer Indices;
    GLenum IndexType = GL_UNSIGNED_INT;  // of Indices, LevelIndices and covered selections
    // Surface ids are made when a frame first colours by surface: the first id of the geometry,
    // -1 for none (merged batches keep theirs per member).
    std::int32_t SurfaceBase = -1;
    GlIdBuffer SurfaceIds;                        // empty texture until made, or when the geometry has no surfaces
    GLuint TextureView = 0;                       // owned by the renderer's texture list
    const scene::MeshGeometry* Source = nullptr;  // of the renderer's scene; none for merged and line batches
    std::int32_t VertexCount = 0;
    std::int32_t DrawCount = 0;
    scene::Vector3 Centre;
    scene::Vector4 Color;
    scene::Bounds3 Box;     // of the positions, in the geometry's own space
    GlBuffer LevelIndices;  // coarser levels, finest first, once built
    std::vector<LevelRange> Levels;
};

// A node drawn within a merged batch: its ranges of the batch's vertices and indices.
struct BatchMember {
    std::int32_t Node = -1;
    std::int32_t Part = -1;
    std::int32_t FirstVertex = 0, VertexCount = 0;
    std::int32_t FirstIndex = 0, IndexCount = 0;
    scene::Vector3 Centre;          // world centre of the node's geometry
    std::int32_t SurfaceBase = -1;  // first surface id of the node's geometry, -1 for none
    bool PieceOffsets = false;      // moves with its exploded pieces rather than with its part
};

struct Batch {
    std::shared_ptr<GeometryBuffers> Geometry;
    GlBuffer Offsets;  // per-vertex explode offsets, or none
    // Merged batches: the offset of each vertex's part, made when the batch is first drawn
    // exploded; until then it is drawn as if it held zeros.
    GlBuffer PartOffsets;
    GlIdBuffer PieceIds;    // per-vertex piece ids, or none
    std::int32_t Kind = 0;  // 0 triangles, 1 points, 2 lines
    std::int32_t Part = -1;
    std::int32_t Node = -1;
    float Metal = 0;
    bool Flat = false;
    scene::Matrix4x4 WorldMatrix;
    scene::Vector3 PartOffset;
    // Merged batches: small nodes baked into world space and drawn by one call, in node order,
    // and the parts among them, sorted.
    std::vector<BatchMember> Members;
    std::vector<std::int32_t> Parts;

    bool IsMerged() const { return !Members.empty(); }
    bool HasPart(std::int32_t part) const;
    bool Indexed() const { return static_cast<bool>(Geometry->Indices); }
    // Moves vertex by vertex (its pieces' offsets, or its parts' in a merged batch).
    bool HasOffsets() const { return Offsets || IsMerged(); }
    bool IsOwnEdge() const { return Flat && Kind == 2; }
    std::int32_t DrawCount() const { return Geometry->DrawCount; }
    std::int32_t VertexCount() const { return Geometry->VertexCount; }
};

struct GpuState {
    // Plain: Main for untextured surfaces without part colours or a per-vertex hover.
    GlProgram Main, Plain, Id, Shadow, Point, Edge;
    GLuint CurrentProgram = 0;

    // Constants go into a ring of one persistently mapped buffer, fenced per quarter, so that a
    // draw never waits for the one before it; without buffer storage, plain sub-data updates.
    // The ring starts small (a software device fills a new buffer with zeros, which cost a
    // thumbnail a sixth of its time at the full size) and grows at a frame's start to hold the
    // constants of the frame before twice over, up to RingSlots.
    GlBuffer ConstantRing;
    std::uint8_t* Mapped = nullptr;
    std::size_t Capacity = 0;
    std::size_t Stride = 0;
    std::size_t Offset = 0;
    std::size_t Segment = 0;
    std::array<GLsync, 4> Fences{};
    std::size_t FrameUploads = 0;
    static constexpr std::size_t FirstRingSlots = 4 * 512, RingSlots = 4 * 8192;

    GlIdBuffer ZeroIds;
    GlTexture ShadowTexture;
    std::vector<GlTexture> SceneTextures;
    GlFramebuffer PickFramebuffer;
    GlTexture PickIds;
    GlRenderbuffer PickDepth;
    int MaxTextureSide = 2048;

    int Raster = -1, Depth = -1, Blend = -1;

    // A software rasteriser keeps the set-up triangles of every draw queued until its threads
    // have rasterised them: a frame of millions of triangles piles up hundreds of megabytes. With
    // Throttle set, draws go out in slices of about SliceTriangles, and after each slice the
    // calling thread waits until the slice two before it is rasterised, so that the rasteriser
    // stays busy while the queue stays short.
    bool Throttle = false;
    static constexpr std::int64_t SliceTriangles = 1 << 14;
    std::int64_t Unfenced = 0;  // triangles since the last fence
    std::array<GLsync, 2> SliceFences{};
    std::size_t NextSlice = 0;

    ~GpuState();
    // A new ring of slots constant blocks (Stride apart); the old one goes with its fences.
    void CreateRing(std::size_t slots);
    void ReleaseRing();
    // At a frame's start: grows the ring when the frame before filled more than half of it.
    void FitRing();
    void Upload(const Constants& constants);
    void SetRaster(int state);
    void SetDepth(int state);
    void SetBlend(int state);
    void UseProgram(const GlProgram& program);
    void ResetStateCache() {
        Raster = Depth = Blend = -1;
        CurrentProgram = 0;
    }
    // Draws count elements from first on (indices of type from the bound index buffer, or
    // vertices in order when type is 0), in slices when throttled.
    void Draw(GLenum topology, std::int64_t first, std::int64_t count, GLenum type);

private:
    void Fence(std::int64_t triangles);
};

// Throws platform::GraphicsError "Failed to <what> (GL error 0x....)" when a GL call failed, after
// clearing every pending error.
void ThrowOnGlError(const char* what);

// A vertex array over a geometry's vertex and index buffers, bound.
GlVertexArray MakeVertexArray(const GeometryBuffers& geometry);

// For a draw of the geometry with its vertex array bound: the constant attributes its vertices do
// not carry, per-vertex offsets for attribute 4 (0: the constant zero), and the piece and surface
// id buffer textures on units 1 and 2.
void BindDrawInputs(const GeometryBuffers& geometry, GLuint offsets, GLuint pieceIds, GLuint surfaceIds);

class ProgramCache;

// Compiles and links the named stages, with defines (#define lines) in front of each; throws
// platform::GraphicsError with the compiler's log. With a cache the program comes from it when it
// holds one (counted in fromCache), else it is kept there once linked.
GlProgram LinkProgram(const char* vertex, const char* geometry, const char* fragment, const char* defines = "",
                      const ProgramCache* cache = nullptr, int* fromCache = nullptr);

}  // namespace tessaly::render::detail
