#pragma once
// GL objects behind Mesh3DRenderer: programs, the constant ring, batches and targets.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/Bounds3.h"
#include "scene/Matrix4x4.h"
#include "scene/Vector.h"
#include "scene/render/detail/GlObjects.h"

namespace tessaly::render::detail {

constexpr std::size_t VertexFloats = 12;  // position, normal, colour (gloss in w), uv: 48 bytes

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

// A coarser level of a geometry's triangles: a range of its level index buffer, and how far (in
// the geometry's own units) it strays from the full surface.
struct LevelRange {
    std::int32_t First = 0, Count = 0;
    float Error = 0;
};

// Vertex and index buffers of one geometry, shared by every node that places it.
struct GeometryBuffers {
    GlVertexArray Vao;
    GlBuffer Vertices;
    GlBuffer Indices;
    GlIdBuffer SurfaceIds;        // empty texture when the geometry has no surfaces
    GlBuffer PartIds;             // merged batches: part + 1 of each vertex, as a float attribute
    GLuint TextureView = 0;       // owned by the renderer's texture list
    std::int32_t VertexCount = 0;
    std::int32_t DrawCount = 0;
    scene::Vector3 Centre;
    scene::Vector4 Color;
    std::vector<scene::Vector3> LinePoints;  // line geometries: the points, for exploded offsets
    scene::Bounds3 Box;                      // of the positions, in the geometry's own space
    GlBuffer LevelIndices;                   // coarser levels, finest first, once built
    std::vector<LevelRange> Levels;
};

// A node drawn within a merged batch: its ranges of the batch's vertices and indices.
struct BatchMember {
    std::int32_t Node = -1;
    std::int32_t Part = -1;
    std::int32_t FirstVertex = 0, VertexCount = 0;
    std::int32_t FirstIndex = 0, IndexCount = 0;
    scene::Vector3 Centre;        // world centre of the node's geometry
    bool PieceOffsets = false;    // moves with its exploded pieces rather than with its part
};

struct Batch {
    std::shared_ptr<GeometryBuffers> Geometry;
    GlBuffer Offsets;             // per-vertex explode offsets, or none
    GlBuffer PartOffsets;         // merged batches: the offset of each vertex's part
    GlIdBuffer PieceIds;          // per-vertex piece ids, or none
    std::int32_t Kind = 0;        // 0 triangles, 1 points, 2 lines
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
    bool HasOffsets() const { return Offsets || PartOffsets; }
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
    GlBuffer ConstantRing;
    std::uint8_t* Mapped = nullptr;
    std::size_t Capacity = 0;
    std::size_t Stride = 0;
    std::size_t Offset = 0;
    std::size_t Segment = 0;
    std::array<GLsync, 4> Fences{};

    GlIdBuffer ZeroIds;
    GlTexture ShadowTexture;
    std::vector<GlTexture> SceneTextures;
    GlFramebuffer PickFramebuffer;
    GlTexture PickIds;
    GlRenderbuffer PickDepth;
    int MaxTextureSide = 2048;

    int Raster = -1, Depth = -1, Blend = -1;

    ~GpuState();
    void Upload(const Constants& constants);
    void SetRaster(int state);
    void SetDepth(int state);
    void SetBlend(int state);
    void UseProgram(const GlProgram& program);
    void ResetStateCache() { Raster = Depth = Blend = -1; CurrentProgram = 0; }
};

// Throws platform::GraphicsError "Failed to <what> (GL error 0x....)" when a GL call failed, after
// clearing every pending error.
void ThrowOnGlError(const char* what);

// Attribute layout of the 48-byte vertex in the bound vertex buffer (attributes 0 to 3).
void SetVertexLayout();

// For a draw with the bound vertex array: per-vertex offsets for attribute 4 (0: the constant
// zero), attribute 5's constant 0 where the array has no parts, and the piece and surface id
// buffer textures on units 1 and 2.
void BindDrawInputs(GLuint offsets, GLuint pieceIds, GLuint surfaceIds);

// Compiles and links the named stages, with defines (#define lines) in front of each; throws platform::GraphicsError with the compiler's log.
GlProgram LinkProgram(const char* vertex, const char* geometry, const char* fragment, const char* defines = "");

}  // namespace tessaly::render::detail
