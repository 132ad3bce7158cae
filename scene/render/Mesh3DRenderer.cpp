#include "scene/render/Mesh3DRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "scene/GeometryMath.h"
#include "scene/Mesh3DCamera.h"
#include "scene/Mesh3DTrace.h"
#include "scene/MeshEdgeGraph.h"
#include "scene/render/detail/CoveredTriangles.h"
#include "scene/render/detail/DetailLevels.h"
#include "scene/render/detail/PickIndex.h"
#include "scene/render/detail/ProgramCache.h"
#include "scene/render/detail/RendererState.h"
#include "scene/render/detail/SplitDrawing.h"

namespace tessaly::render {

using namespace detail;
using scene::MeshGeometry;
using scene::MeshNode;
using scene::MeshPrimitiveKind;

namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

float Luminance(Vector4 c) { return 0.299f * c.X + 0.587f * c.Y + 0.114f * c.Z; }

Vector3 Normalize(Vector3 v) {
    const float length = v.Length();
    return length > 0 ? v * (1 / length) : Vector3{};
}

// The camera's axes in the world, as its orientation gives them (also looking straight down or
// up, where the world's up is no guide), and its eye: what a frame is drawn with and what picks
// cast their rays along.
struct ViewBasis {
    Vector3 Right, Up, Back, Eye;
};

ViewBasis BasisOf(const scene::Mesh3DCamera& camera) {
    const Matrix4x4 o = camera.Orientation();
    return {{o.M[0][0], o.M[0][1], o.M[0][2]}, {o.M[1][0], o.M[1][1], o.M[1][2]}, {o.M[2][0], o.M[2][1], o.M[2][2]},
            camera.Eye()};
}

// The view matrix of the basis, in the row-vector convention.
Matrix4x4 ViewOf(const ViewBasis& basis) {
    Matrix4x4 m;
    const Vector3 axes[3] = {basis.Right, basis.Up, basis.Back};
    for (int c = 0; c < 3; ++c) {
        m.M[0][c] = axes[c].X;
        m.M[1][c] = axes[c].Y;
        m.M[2][c] = axes[c].Z;
        m.M[3][c] = -Vector3::Dot(axes[c], basis.Eye);
    }
    return m;
}

Vector3 RotateY(Vector3 v, float theta) {
    const float c = std::cos(theta), s = std::sin(theta);
    return {v.X * c + v.Z * s, v.Y, -v.X * s + v.Z * c};
}

// Line and quad vertices as the renderer builds them.
struct PlainVertex {
    Vector3 Position;
    Vector3 Normal;
    Vector4 Colour;
    scene::Vector2 Uv;
};

// Surface k of a geometry covers vertices [starts[k], starts[k + 1]) and gets id base + k + 1.
void FillSurfaceIds(const MeshGeometry& g, std::int32_t base, std::uint32_t* ids) {
    const std::size_t n = g.Positions.size(), count = g.SurfaceStarts.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t start = static_cast<std::size_t>(std::clamp<std::int64_t>(g.SurfaceStarts[k], 0, n));
        const std::size_t end =
            k + 1 < count ? static_cast<std::size_t>(std::clamp<std::int64_t>(g.SurfaceStarts[k + 1], 0, n)) : n;
        for (std::size_t v = start; v < end; ++v) ids[v] = static_cast<std::uint32_t>(k + static_cast<std::size_t>(base) + 1);
    }
}

// Makes the geometry's vertex array (bound afterwards) once its buffers are in place.
void FinishBuffers(GeometryBuffers& buffers) {
    buffers.Vao = MakeVertexArray(buffers);
    glBindVertexArray(0);
}

// Buffers of vertices that the renderer builds itself (lines, the shadow quad); directions: the
// colours hold directions.
std::shared_ptr<GeometryBuffers> UploadPlain(const std::vector<PlainVertex>& vertices, bool directions,
                                             bool texCoords) {
    auto buffers = std::make_shared<GeometryBuffers>();
    buffers->Format.TexCoords = texCoords;
    buffers->Vertices = UploadVertices(
        vertices.size(),
        [&](auto&& visit) {
            for (const PlainVertex& v : vertices) visit(VertexValues{v.Position, v.Normal, v.Colour, v.Uv, 0});
        },
        buffers->Format, directions);
    buffers->VertexCount = static_cast<std::int32_t>(vertices.size());
    buffers->DrawCount = buffers->VertexCount;
    FinishBuffers(*buffers);
    return buffers;
}

// An index buffer of the type over the given indices, each moved by first; an index outside
// count positions would read past the vertices and draws the first instead.
GlBuffer UploadIndices(std::span<const std::int32_t> indices, std::size_t count, GLenum type) {
    return FillBuffer(GL_COPY_WRITE_BUFFER, indices.size() * IndexSize(type), [&](std::uint8_t* out) {
        auto safe = [&](std::int32_t k) { return k >= 0 && static_cast<std::size_t>(k) < count ? k : 0; };
        if (type == GL_UNSIGNED_SHORT) {
            auto* shorts = reinterpret_cast<std::uint16_t*>(out);
            for (std::size_t k = 0; k < indices.size(); ++k) shorts[k] = static_cast<std::uint16_t>(safe(indices[k]));
        } else {
            auto* ints = reinterpret_cast<std::uint32_t*>(out);
            for (std::size_t k = 0; k < indices.size(); ++k) ints[k] = static_cast<std::uint32_t>(safe(indices[k]));
        }
    });
}

// The buffers of a scene geometry: its own vertices (colour alpha 0.35, the gloss) and indices;
// normals computed for triangles without them, texture coordinates only when textured.
std::shared_ptr<GeometryBuffers> UploadGeometry(const MeshGeometry& g, Vector4 surface, bool textured) {
    auto buffers = std::make_shared<GeometryBuffers>();
    const std::size_t n = g.Positions.size();
    std::vector<Vector3> computed;
    std::span<const Vector3> normals = g.Normals;
    if (g.Normals.empty() && g.PrimitiveKind == MeshPrimitiveKind::Triangles) {
        computed = scene::GeometryMath::ComputeNormals(g.Positions, g.Indices);
        normals = computed;
    }
    buffers->Format.TexCoords = textured;
    buffers->Vertices = UploadVertices(
        n,
        [&](auto&& visit) {
            VertexValues v;
            for (std::size_t i = 0; i < n; ++i) {
                v.Position = g.Positions[i];
                v.Normal = i < normals.size() ? normals[i] : Vector3{};
                const Vector4 c = i < g.Colors.size() ? g.Colors[i] : surface;
                v.Colour = {c.X, c.Y, c.Z, 0.35f};
                if (textured) v.Uv = i < g.TextureCoordinates.size() ? g.TextureCoordinates[i] : scene::Vector2{};
                visit(v);
            }
        },
        buffers->Format, false);
    computed = {};
    for (const Vector3 p : g.Positions) buffers->Box.Include(p);
    buffers->Centre = buffers->Box.Center();
    buffers->VertexCount = static_cast<std::int32_t>(n);
    buffers->DrawCount = buffers->VertexCount;
    buffers->IndexType = IndexTypeFor(n);
    if (g.IsIndexed()) {
        buffers->Indices = UploadIndices(g.Indices, n, buffers->IndexType);
        buffers->DrawCount = static_cast<std::int32_t>(g.Indices.size());
    }
    buffers->Source = &g;
    FinishBuffers(*buffers);
    return buffers;
}

// Clears the bound target to the background, premultiplied: every draw blends straight colours
// over premultiplied ones, so the frame holds premultiplied alpha throughout and edges, shadows
// and see-through surfaces over a transparent background keep their own colours.
void ClearTarget(Vector4 background) {
    const float a = std::clamp(background.W, 0.0f, 1.0f);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(background.X * a, background.Y * a, background.Z * a, a);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace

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

// ---- construction and settings ----

Mesh3DRenderer::Mesh3DRenderer(platform::GlContext* device)
    : device_(device), shadowExplode_(Nan), shadowReach_(Nan) {
    if (device == nullptr) throw ArgumentNullError("device");
    SkipUncoveredTriangles = device->Info().Software;
    gpu_ = std::make_unique<GpuState>();
    GpuState& g = *gpu_;
    g.Throttle = device->Info().Software;
    if (ProgramCache::Supported()) programCache_ = std::make_unique<ProgramCache>();
    const ProgramCache* cache = programCache_.get();
    g.Main = LinkProgram("VSMain", nullptr, "PSMain", "", cache, &cachedPrograms_);
    g.Plain = LinkProgram("VSMain", nullptr, "PSMain", "#define PLAIN\n", cache, &cachedPrograms_);
    g.Id = LinkProgram("VSMain", nullptr, "PSId", "", cache, &cachedPrograms_);
    g.Shadow = LinkProgram("VSMain", nullptr, "PSShadow", "", cache, &cachedPrograms_);
    g.Point = LinkProgram("VSMain", "GSPoint", "PSEdge", "", cache, &cachedPrograms_);
    g.Edge = LinkProgram("VSMain", "GSEdge", "PSEdge", "", cache, &cachedPrograms_);

    GLint alignment = 256;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    alignment = std::max(alignment, 16);
    g.Stride = (sizeof(Constants) + static_cast<std::size_t>(alignment) - 1) / static_cast<std::size_t>(alignment) *
               static_cast<std::size_t>(alignment);
    g.Capacity = g.Stride * 4 * 8192;
    GLuint ring = 0;
    glGenBuffers(1, &ring);
    g.ConstantRing = GlBuffer(ring);
    glBindBuffer(GL_UNIFORM_BUFFER, ring);
    if (epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_buffer_storage")) {
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glBufferStorage(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(g.Capacity), nullptr, flags);
        g.Mapped = static_cast<std::uint8_t*>(
            glMapBufferRange(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(g.Capacity), flags));
    } else {
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(g.Capacity), nullptr, GL_STREAM_DRAW);
    }
    g.ZeroIds = MakeIdBuffer(nullptr, 0);
    g.MaxTextureSide = std::max(device->Info().MaxTextureSize, 2048);
    ThrowOnGlError("create the renderer's objects");
}

Mesh3DRenderer::~Mesh3DRenderer() { Dispose(); }

void Mesh3DRenderer::Dispose() {
    if (!gpu_) return;
    ClearBatches();
    split_.reset();
    covered_.reset();
    gpu_.reset();
}

const platform::GlDeviceInfo& Mesh3DRenderer::Device() const { return device_->Info(); }

int Mesh3DRenderer::DefaultSplitContexts() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads < 4 ? 0 : static_cast<int>(std::min(threads / 2, 4u));
}

bool Mesh3DRenderer::AnnotationsDrawn() const {
    return Annotations.value_or(scene::Mesh3DAppearance::Current().ShowAnnotations);
}
bool Mesh3DRenderer::GroundShadowDrawn() const {
    return GroundShadow.value_or(scene::Mesh3DAppearance::Current().GroundShadow);
}
bool Mesh3DRenderer::MatteDrawn() const { return Matte.value_or(scene::Mesh3DAppearance::Current().MatteSurfaces); }
MeshPartColors Mesh3DRenderer::PartColorsDrawn() const {
    return PartColors.value_or(scene::Mesh3DAppearance::Current().PartColors);
}
bool Mesh3DRenderer::TransparentDrawn() const {
    return Transparency > 0 && EffectiveDrawingStyle() != MeshDrawingStyle::Outline;
}
bool Mesh3DRenderer::ShadowDrawn() const {
    return GroundShadowDrawn() && EffectiveDrawingStyle() != MeshDrawingStyle::Outline &&
           RenderMode != MeshRenderMode::Points;
}
float Mesh3DRenderer::SurfaceAlpha() const { return std::clamp(1 - Transparency, 0.04f, 1.0f); }

float Mesh3DRenderer::Reach() const {
    const float reach = scene::Mesh3DAppearance::Current().ExplodeReach;
    return reach > 0 ? reach : 0;  // negative or NaN counts as 0
}

// ---- scene batches ----

void Mesh3DRenderer::SetScene(std::shared_ptr<const scene::MeshScene> scene) {
    // The picking tree depends on the scene only: a rebuild of the same one keeps it.
    auto pickIndex = scene && scene == scene_ ? std::move(pickIndex_) : nullptr;
    ClearBatches();
    if (!scene) return;
    scene_ = std::move(scene);
    const scene::MeshScene& s = *scene_;
    partOffsets_ = scene::MeshPieces::ComputePartOffsets(s);
    builtColor_ = scene::Mesh3DAppearance::Current().SurfaceColor;
    fitDistance_ = scene::Mesh3DCamera::ForBounds(s.Bounds()).Distance;

    // One set of buffers per geometry, shared by all nodes that place it.
    std::unordered_map<const MeshGeometry*, std::shared_ptr<GeometryBuffers>> shared;
    std::unordered_map<const scene::MeshTexture*, GLuint> textures;

    auto textureFor = [&](const MeshGeometry& g) -> GLuint {
        if (g.PrimitiveKind != MeshPrimitiveKind::Triangles || g.TextureCoordinates.empty() || !g.Material ||
            !g.Material->Texture)
            return 0;
        const scene::MeshTexture* texture = g.Material->Texture.get();
        if (auto it = textures.find(texture); it != textures.end()) return it->second;
        GLuint view = 0;
        const auto& pixels = texture->Pixels;
        if (pixels && pixels->Width > 0 && pixels->Height > 0 &&
            pixels->Rgba.size() >= static_cast<std::size_t>(pixels->Width) * pixels->Height * 4) {
            // Scale down by whole steps until the picture fits the largest texture side.
            int step = 1;
            while (pixels->Width / step > gpu_->MaxTextureSide || pixels->Height / step > gpu_->MaxTextureSide) step *= 2;
            const int w = std::max(1, pixels->Width / step), h = std::max(1, pixels->Height / step);
            std::vector<std::uint8_t> scaled;
            const std::uint8_t* data = pixels->Rgba.data();
            if (step > 1) {
                scaled.resize(static_cast<std::size_t>(w) * h * 4);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        std::memcpy(&scaled[(static_cast<std::size_t>(y) * w + x) * 4],
                                    &pixels->Rgba[(static_cast<std::size_t>(y * step) * pixels->Width + x * step) * 4], 4);
                data = scaled.data();
            }
            GLuint id = 0;
            glGenTextures(1, &id);
            gpu_->SceneTextures.emplace_back(id);
            glBindTexture(GL_TEXTURE_2D, id);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
            glGenerateMipmap(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            if (glGetError() == GL_NO_ERROR) {
                view = id;
            } else {
                scene::Mesh3DTrace::Error("Cannot upload the texture '" + texture->FileName + "': GL error", __func__,
                                          __FILE__);
            }
        }
        textures.emplace(texture, view);
        return view;
    };

    // Surface ids are numbered per geometry in the order geometries are first met; -1: none.
    std::unordered_map<const MeshGeometry*, std::int32_t> surfaceBases;
    auto surfaceBase = [&](const MeshGeometry& g) -> std::int32_t {
        if (!g.IsIndexed() || g.SurfaceStarts.size() < 2) return -1;
        auto [it, added] = surfaceBases.emplace(&g, surfaceCounter_);
        if (added) surfaceCounter_ += static_cast<std::int32_t>(g.SurfaceStarts.size());
        return it->second;
    };

    auto buffersFor = [&](const MeshGeometry& g) -> std::shared_ptr<GeometryBuffers> {
        if (auto it = shared.find(&g); it != shared.end()) return it->second;
        const GLuint texture = textureFor(g);
        auto buffers = UploadGeometry(g, builtColor_, texture != 0);
        buffers->Color = g.Colors.empty() ? builtColor_ : g.Colors.front();
        buffers->TextureView = texture;
        buffers->SurfaceBase = surfaceBase(g);
        shared.emplace(&g, buffers);
        return buffers;
    };

    auto createBatch = [&](const MeshNode& node, bool annotation, int part, int index) -> std::unique_ptr<Batch> {
        const MeshGeometry& g = *node.Geometry;
        if (g.Positions.empty()) return nullptr;
        auto batch = std::make_unique<Batch>();
        batch->Geometry = buffersFor(g);
        batch->Kind = static_cast<std::int32_t>(g.PrimitiveKind);
        batch->Part = part;
        batch->Node = index;
        batch->Flat = annotation || node.OwnEdges;
        batch->WorldMatrix = node.Transform;
        if (part >= 0 && static_cast<std::size_t>(part) < partOffsets_.size())
            batch->PartOffset = partOffsets_[static_cast<std::size_t>(part)];
        return batch;
    };

    // Small untextured triangle nodes are baked into world space and drawn together: on a
    // software device a draw call costs as much as hundreds of vertices. Each vertex carries its
    // part, so hover, part colours, explode and picking still tell the nodes apart. Geometry
    // shared by many nodes is copied once per node, within a budget.
    const auto& nodes = s.Nodes();
    std::size_t mergeBudget = MergedVertexBudget;
    auto mergeable = [&](const MeshNode& node, int part) {
        const MeshGeometry& g = *node.Geometry;
        return part >= 0 && !node.OwnEdges && g.PrimitiveKind == MeshPrimitiveKind::Triangles &&
               !g.Positions.empty() && g.Positions.size() <= MergedNodeVertices && g.Positions.size() <= mergeBudget &&
               (g.TextureCoordinates.empty() || !g.Material || !g.Material->Texture);
    };
    std::vector<std::size_t> group;
    std::size_t groupVertices = 0, groupSlot = 0;
    auto flush = [&] {
        if (group.empty()) return;
        nodeBatches_[groupSlot] = CreateMergedBatch(group, surfaceBases);
        group.clear();
        groupVertices = 0;
    };

    for (const MeshNode& node : s.AnnotationNodes())
        if (auto batch = createBatch(node, true, -1, -1)) annotationBatches_.push_back(std::move(batch));
    s.EnsureParts();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const int part = s.PartOf(static_cast<std::int64_t>(i));
        if (mergeable(nodes[i], part)) {
            const std::size_t n = nodes[i].Geometry->Positions.size();
            if (groupVertices + n > MergedBatchVertices) flush();
            if (group.empty()) {
                // The merged batch takes the place of its first node in the drawing order.
                groupSlot = nodeBatches_.size();
                nodeBatches_.emplace_back();
            }
            surfaceBase(*nodes[i].Geometry);
            group.push_back(i);
            groupVertices += n;
            mergeBudget -= n;
            continue;
        }
        if (auto batch = createBatch(nodes[i], false, part, static_cast<int>(i))) nodeBatches_.push_back(std::move(batch));
    }
    flush();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    pickIndex_ = std::move(pickIndex);
    ThrowOnGlError("upload the scene");
}

std::unique_ptr<Batch> Mesh3DRenderer::CreateMergedBatch(
    const std::vector<std::size_t>& nodeIndices, const std::unordered_map<const MeshGeometry*, std::int32_t>& surfaceBases) {
    const auto& nodes = scene_->Nodes();
    auto batch = std::make_unique<Batch>();
    std::size_t vertexCount = 0, indexCount = 0;
    std::uint32_t largestPart = 0;
    std::vector<std::vector<Vector3>> computed(nodeIndices.size());
    for (std::size_t m = 0; m < nodeIndices.size(); ++m) {
        const std::size_t i = nodeIndices[m];
        const MeshGeometry& g = *nodes[i].Geometry;
        const std::size_t n = g.Positions.size();
        BatchMember member;
        member.Node = static_cast<std::int32_t>(i);
        member.Part = scene_->PartOf(static_cast<std::int64_t>(i));
        member.FirstVertex = static_cast<std::int32_t>(vertexCount);
        member.VertexCount = static_cast<std::int32_t>(n);
        member.FirstIndex = static_cast<std::int32_t>(indexCount);
        member.IndexCount = static_cast<std::int32_t>((g.IsIndexed() ? g.Indices.size() : n) / 3 * 3);
        scene::Bounds3 box;
        for (const Vector3 p : g.Positions) box.Include(p);
        member.Centre = nodes[i].Transform.TransformPoint(box.Center());
        if (auto it = surfaceBases.find(&g); it != surfaceBases.end()) member.SurfaceBase = it->second;
        if (g.Normals.empty()) computed[m] = scene::GeometryMath::ComputeNormals(g.Positions, g.Indices);
        largestPart = std::max(largestPart, static_cast<std::uint32_t>(member.Part + 1));
        vertexCount += n;
        indexCount += static_cast<std::size_t>(member.IndexCount);
        batch->Members.push_back(member);
        batch->Parts.push_back(member.Part);
    }
    std::sort(batch->Parts.begin(), batch->Parts.end());
    batch->Parts.erase(std::unique(batch->Parts.begin(), batch->Parts.end()), batch->Parts.end());

    // Into world space as the vertex stage would place them; each vertex carries its part + 1.
    auto buffers = std::make_shared<GeometryBuffers>();
    buffers->Format.Parts = largestPart <= 0xFFFF ? GL_UNSIGNED_SHORT : GL_FLOAT;
    scene::Bounds3 all;
    buffers->Vertices = UploadVertices(
        vertexCount,
        [&](auto&& visit) {
            VertexValues v;
            for (std::size_t m = 0; m < nodeIndices.size(); ++m) {
                const MeshNode& node = nodes[nodeIndices[m]];
                const MeshGeometry& g = *node.Geometry;
                const std::vector<Vector3>& normals = g.Normals.empty() ? computed[m] : g.Normals;
                v.Part = static_cast<std::uint32_t>(batch->Members[m].Part + 1);
                for (std::size_t k = 0; k < g.Positions.size(); ++k) {
                    v.Position = node.Transform.TransformPoint(g.Positions[k]);
                    v.Normal = node.Transform.TransformVector(k < normals.size() ? normals[k] : Vector3{});
                    const Vector4 c = k < g.Colors.size() ? g.Colors[k] : builtColor_;
                    v.Colour = {c.X, c.Y, c.Z, 0.35f};
                    visit(v);
                }
            }
        },
        buffers->Format, false);
    computed = {};
    std::vector<std::uint32_t> indices;
    indices.reserve(indexCount);
    for (std::size_t m = 0; m < nodeIndices.size(); ++m) {
        const MeshNode& node = nodes[nodeIndices[m]];
        const MeshGeometry& g = *node.Geometry;
        const BatchMember& member = batch->Members[m];
        const auto first = static_cast<std::uint32_t>(member.FirstVertex);
        const auto n = static_cast<std::size_t>(member.VertexCount);
        for (const Vector3 p : g.Positions) all.Include(node.Transform.TransformPoint(p));
        for (std::size_t k = 0; k < static_cast<std::size_t>(member.IndexCount); ++k) {
            const std::int64_t index = g.IsIndexed() ? g.Indices[k] : static_cast<std::int64_t>(k);
            // One outside the positions would read past them and draws the node's first vertex.
            indices.push_back(first + (index >= 0 && static_cast<std::size_t>(index) < n ? static_cast<std::uint32_t>(index) : 0u));
        }
    }
    buffers->IndexType = IndexTypeFor(vertexCount);
    buffers->Indices = MakeIndexBuffer(GL_COPY_WRITE_BUFFER, indices, buffers->IndexType);
    buffers->VertexCount = static_cast<std::int32_t>(vertexCount);
    buffers->DrawCount = static_cast<std::int32_t>(indices.size());
    buffers->Centre = all.Center();
    buffers->Box = all;
    buffers->Color = builtColor_;
    FinishBuffers(*buffers);
    batch->Geometry = std::move(buffers);
    batch->Kind = 0;
    return batch;
}

void Mesh3DRenderer::ApplyPieces(Batch& batch) {
    std::vector<Vector3> offsets;
    std::vector<std::uint32_t> ids;
    for (BatchMember& member : batch.Members) {
        const auto node = static_cast<std::size_t>(member.Node);
        const auto first = static_cast<std::size_t>(member.FirstVertex), n = static_cast<std::size_t>(member.VertexCount);
        if (node < pieces_->VertexOffsets.size() && !pieces_->VertexOffsets[node].empty()) {
            if (offsets.empty()) {
                // Members without offsets of their own keep moving with their parts.
                for (const BatchMember& m : batch.Members)
                    offsets.insert(offsets.end(), static_cast<std::size_t>(m.VertexCount), PartOffsetOf(m.Part));
            }
            const auto& own = pieces_->VertexOffsets[node];
            for (std::size_t k = 0; k < n; ++k) offsets[first + k] = k < own.size() ? own[k] : Vector3{};
            member.PieceOffsets = true;
        }
        if (node < pieces_->VertexPieces.size() && !pieces_->VertexPieces[node].empty()) {
            const auto& own = pieces_->VertexPieces[node];
            ids.resize(static_cast<std::size_t>(batch.VertexCount()), 0);
            for (std::size_t k = 0; k < n && k < own.size(); ++k) ids[first + k] = static_cast<std::uint32_t>(own[k]);
        }
    }
    if (!offsets.empty()) batch.Offsets = MakeBuffer(GL_ARRAY_BUFFER, offsets.data(), offsets.size() * sizeof(Vector3));
    if (!ids.empty()) batch.PieceIds = MakeIdBuffer(ids.data(), ids.size());
}

void Mesh3DRenderer::EnsurePartOffsets() {
    for (auto& batch : nodeBatches_) {
        if (!batch->IsMerged() || batch->PartOffsets || batch->Offsets) continue;
        std::vector<Vector3> offsets;
        offsets.reserve(static_cast<std::size_t>(batch->VertexCount()));
        for (const BatchMember& member : batch->Members)
            offsets.insert(offsets.end(), static_cast<std::size_t>(member.VertexCount), PartOffsetOf(member.Part));
        batch->PartOffsets = MakeBuffer(GL_ARRAY_BUFFER, offsets.data(), offsets.size() * sizeof(Vector3));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Mesh3DRenderer::EnsureSurfaceIds() {
    if (surfaceIdsMade_ || !scene_) return;
    const auto& nodes = scene_->Nodes();
    for (auto* list : {&annotationBatches_, &nodeBatches_}) {
        for (auto& batch : *list) {
            GeometryBuffers& g = *batch->Geometry;
            if (g.SurfaceIds.Texture) continue;  // shared with a batch before
            std::vector<std::uint32_t> ids;
            if (batch->IsMerged()) {
                for (const BatchMember& member : batch->Members) {
                    if (member.SurfaceBase < 0) continue;
                    ids.resize(static_cast<std::size_t>(g.VertexCount), 0);
                    FillSurfaceIds(*nodes[static_cast<std::size_t>(member.Node)].Geometry, member.SurfaceBase,
                                   ids.data() + member.FirstVertex);
                }
            } else if (g.SurfaceBase >= 0 && g.Source != nullptr) {
                ids.resize(static_cast<std::size_t>(g.VertexCount), 0);
                FillSurfaceIds(*g.Source, g.SurfaceBase, ids.data());
            }
            if (!ids.empty()) g.SurfaceIds = MakeIdBuffer(ids.data(), ids.size());
        }
    }
    surfaceIdsMade_ = true;
}

// ---- coarser levels ----

void Mesh3DRenderer::StartDetailLevels() {
    detailStarted_ = true;
    if (!scene_) return;
    std::vector<DetailMesh> meshes;
    std::unordered_set<const GeometryBuffers*> taken;
    for (const auto& batch : nodeBatches_) {
        const std::shared_ptr<GeometryBuffers>& buffers = batch->Geometry;
        if (batch->Kind != 0 || batch->Flat || !batch->Indexed() ||
            static_cast<std::size_t>(batch->DrawCount()) < 3 * LevelTriangles || !taken.insert(buffers.get()).second)
            continue;
        DetailMesh mesh;
        mesh.Scene = scene_;
        mesh.World = batch->IsMerged();
        mesh.IndexBytes = static_cast<std::uint32_t>(IndexSize(buffers->IndexType));
        if (batch->IsMerged())
            for (const BatchMember& member : batch->Members) mesh.Nodes.push_back(member.Node);
        else if (batch->Node >= 0)
            mesh.Nodes.push_back(batch->Node);
        else
            continue;
        meshes.push_back(std::move(mesh));
        detailMeshes_.push_back(buffers);
    }
    if (!meshes.empty()) detailBuild_ = DetailLevelsBuild::Start(std::move(meshes));
}

void Mesh3DRenderer::ApplyDetailLevels() {
    if (!detailBuild_) return;
    auto* built = detailBuild_->Ready();
    if (built == nullptr) return;
    glBindVertexArray(0);
    // Mesh by mesh, each one's levels let go once uploaded.
    for (std::size_t i = 0; i < detailMeshes_.size() && i < built->size(); ++i) {
        std::vector<PackedLevel> levels = std::move((*built)[i]);
        if (levels.empty()) continue;
        GeometryBuffers& buffers = *detailMeshes_[i];
        const std::size_t size = IndexSize(buffers.IndexType);
        std::size_t bytes = 0;
        for (const PackedLevel& level : levels) {
            buffers.Levels.push_back({static_cast<std::int32_t>(bytes / size),
                                      static_cast<std::int32_t>(level.Indices.size() / size), level.Error});
            bytes += level.Indices.size();
        }
        buffers.LevelIndices = FillBuffer(GL_ARRAY_BUFFER, bytes, [&](std::uint8_t* out) {
            for (const PackedLevel& level : levels) {
                if (!level.Indices.empty()) std::memcpy(out, level.Indices.data(), level.Indices.size());
                out += level.Indices.size();
            }
        });
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    detailBuild_.reset();
    detailMeshes_.clear();
}

void Mesh3DRenderer::WaitForDetailLevels() {
    if (DetailLevels && !detailStarted_) StartDetailLevels();
    if (detailBuild_) detailBuild_->Wait();
}

// The coarsest level whose error stays under LevelPixelError where the batch comes nearest to
// the eye; null for the full mesh.
const LevelRange* Mesh3DRenderer::LevelFor(const Frame& frame, const Batch& batch) const {
    const GeometryBuffers& g = *batch.Geometry;
    if (!frame.Coarse || g.Levels.empty() || batch.Kind != 0 || batch.Flat || g.Box.IsEmpty()) return nullptr;
    const Matrix4x4 world = World(batch);
    float pixels = frame.PixelsPerUnit;
    if (frame.Perspective) {
        const scene::Bounds3 box = g.Box.Transform(world);
        const Vector3 eye{frame.Eye.X, frame.Eye.Y, frame.Eye.Z};
        float nearest = std::numeric_limits<float>::infinity();
        for (int k = 0; k < 8; ++k) nearest = std::min(nearest, Vector3::Dot(box.Corner(k) - eye, frame.Forward));
        if (!(nearest > 0)) return nullptr;
        pixels /= nearest;
    }
    float scale = 0;
    for (int r = 0; r < 3; ++r)
        scale = std::max(scale, Vector3{world.M[r][0], world.M[r][1], world.M[r][2]}.Length());
    const float budget = LevelPixelError / (pixels * scale);
    if (!(budget > 0)) return nullptr;
    const LevelRange* chosen = nullptr;
    for (const LevelRange& level : g.Levels) {
        if (!(level.Error <= budget)) break;
        chosen = &level;
    }
    return chosen;
}

void Mesh3DRenderer::ClearPieces() {
    for (auto& batch : nodeBatches_) {
        batch->Offsets.Reset();
        batch->PieceIds = {};
        for (BatchMember& member : batch->Members) member.PieceOffsets = false;
    }
    pieces_.reset();
}

void Mesh3DRenderer::ClearBatches() {
    guideBatch_.reset();
    shadowQuad_.reset();
    if (gpu_) gpu_->ShadowTexture.Reset();
    shadowSet_ = false;
    shadowExplode_ = Nan;
    shadowReach_ = Nan;
    assembledShadow_.reset();
    ClearEdges();
    pieces_.reset();
    surfaceCounter_ = 0;
    surfaceIdsMade_ = false;
    if (split_ && !nodeBatches_.empty()) split_->ForgetGeometry();
    covered_.reset();  // its selections belong to the batches
    nodeBatches_.clear();
    annotationBatches_.clear();
    if (gpu_) gpu_->SceneTextures.clear();
    partOffsets_.clear();
    pickIndex_.reset();
    explodedPick_.reset();
    detailBuild_.reset();
    detailMeshes_.clear();
    detailStarted_ = false;
    sceneFrames_ = 0;
    scene_.reset();
}

void Mesh3DRenderer::SetPieces(std::shared_ptr<const scene::MeshPieces> pieces) {
    ClearPieces();
    ClearEdges();
    pieces_ = std::move(pieces);
    if (shadowExplode_ > 0) shadowSet_ = false;  // an exploded shadow is stale
    if (!pieces_ || !scene_) return;
    const auto& nodes = scene_->Nodes();
    for (auto& batch : nodeBatches_) {
        if (batch->IsMerged()) {
            ApplyPieces(*batch);
            continue;
        }
        if (batch->Node < 0 || batch->Part < 0) continue;
        const auto node = static_cast<std::size_t>(batch->Node);
        if (batch->Kind != 0 || batch->Flat) {
            if (!batch->IsOwnEdge()) continue;
            const MeshNode& n = nodes[node];
            std::vector<Vector3> points;
            points.reserve(n.Geometry->Positions.size());
            for (Vector3 p : n.Geometry->Positions) points.push_back(n.Transform.TransformPoint(p));
            const auto offsets = pieces_->LineOffsets(batch->Part, points);
            batch->Offsets = MakeBuffer(GL_ARRAY_BUFFER, offsets.data(), std::max<std::size_t>(1, offsets.size()) * 12);
            continue;
        }
        if (node < pieces_->VertexOffsets.size() && !pieces_->VertexOffsets[node].empty()) {
            const auto& offsets = pieces_->VertexOffsets[node];
            batch->Offsets = MakeBuffer(GL_ARRAY_BUFFER, offsets.data(), offsets.size() * 12);
        }
        if (node < pieces_->VertexPieces.size() && !pieces_->VertexPieces[node].empty()) {
            const auto& ids = pieces_->VertexPieces[node];
            batch->PieceIds = MakeIdBuffer(reinterpret_cast<const std::uint32_t*>(ids.data()), ids.size());
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ThrowOnGlError("upload the exploded pieces");
}

Vector3 Mesh3DRenderer::PartCentre(int part, float explode) const {
    if (!scene_ || part < 0) return {};
    const auto& parts = scene_->Parts();
    if (static_cast<std::size_t>(part) >= parts.size()) return {};
    Vector3 offset;
    if (static_cast<std::size_t>(part) < partOffsets_.size()) offset = partOffsets_[static_cast<std::size_t>(part)];
    return parts[static_cast<std::size_t>(part)].Bounds.Center() + offset * (explode * Reach());
}

Vector3 Mesh3DRenderer::PartOffsetOf(int part) const {
    return part >= 0 && static_cast<std::size_t>(part) < partOffsets_.size() ? partOffsets_[static_cast<std::size_t>(part)]
                                                                           : Vector3{};
}

Matrix4x4 Mesh3DRenderer::World(const Batch& batch) const {
    if (Explode > 0 && batch.Part >= 0 && !batch.HasOffsets())
        return batch.WorldMatrix * Matrix4x4::CreateTranslation(batch.PartOffset * (Reach() * Explode));
    return batch.WorldMatrix;
}

Vector4 Mesh3DRenderer::Motion(const Batch& batch, float alpha) const {
    return {batch.HasOffsets() ? Reach() * Explode : 0.0f, static_cast<float>(std::max(HoverPiece, 0)), alpha, 0};
}

Vector4 Mesh3DRenderer::Tint(const Batch& batch, bool plain) const {
    const MeshPartColors mode = PartColorsDrawn();
    if (plain || batch.Flat || mode == MeshPartColors::None || (batch.Part < 0 && !batch.IsMerged())) return {};
    const int pieceCount = pieces_ ? pieces_->PieceCount : 0;
    // A merged batch's vertices carry part + 1; z is what the part colour adds to it.
    if (batch.IsMerged()) return {static_cast<float>(mode), 0, static_cast<float>(pieceCount), 0};
    return {static_cast<float>(mode), static_cast<float>(batch.Part + pieceCount + 1), 0, 0};
}

namespace {

// What one draw of a batch reads: an index buffer (0 to draw vertices in order), the first index
// or vertex and how many. covered or level, when given, holds the indices to draw instead of the
// geometry's own.
struct DrawRange {
    GLuint Elements = 0;
    std::int64_t First = 0, Count = 0;
    GLenum Type = GL_UNSIGNED_INT;  // of Elements
};

DrawRange RangeOf(const Batch& batch, bool verticesOnly, const BatchMember* member, const CoveredTriangles* covered,
                  const LevelRange* level) {
    const GeometryBuffers& g = *batch.Geometry;
    if (covered != nullptr) return {covered->Buffer(), 0, covered->IndexCount(), g.IndexType};
    if (level != nullptr) return {g.LevelIndices.Get(), level->First, level->Count, g.IndexType};
    if (member != nullptr && g.Indices) return {g.Indices.Get(), member->FirstIndex, member->IndexCount, g.IndexType};
    if (g.Indices && !verticesOnly) return {g.Indices.Get(), 0, g.DrawCount, g.IndexType};
    return {0, 0, verticesOnly ? g.VertexCount : g.DrawCount};
}

// The batch's per-vertex offsets, its pieces' or its parts', or 0 for none (also for a merged
// batch never drawn exploded: its offsets count for nothing then).
GLuint OffsetsOf(const Batch& batch) {
    return !batch.HasOffsets() ? 0 : batch.Offsets ? batch.Offsets.Get() : batch.PartOffsets.Get();
}

void Submit(GpuState& state, const Batch& batch, GLenum topology, bool verticesOnly = false,
            const BatchMember* member = nullptr, const CoveredTriangles* covered = nullptr,
            const LevelRange* level = nullptr) {
    const GeometryBuffers& g = *batch.Geometry;
    glBindVertexArray(g.Vao.Get());
    BindDrawInputs(g, OffsetsOf(batch), batch.PieceIds.Texture.Get(), g.SurfaceIds.Texture.Get());
    const DrawRange range = RangeOf(batch, verticesOnly, member, covered, level);
    if (range.Elements != 0) {
        // Other index buffers for this draw only: the vertex array keeps the full ones.
        if (range.Elements != g.Indices.Get()) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, range.Elements);
        state.Draw(topology, range.First, range.Count, range.Type);
        if (range.Elements != g.Indices.Get()) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.Indices.Get());
    } else {
        state.Draw(topology, range.First, range.Count, 0);
    }
}

GLenum Topology(int kind) { return kind == 1 ? GL_POINTS : kind == 2 ? GL_LINES : GL_TRIANGLES; }

}  // namespace

// ---- frame passes ----

void Mesh3DRenderer::Render(const Mesh3DTargetView& target, const std::vector<scene::MeshViewport>* viewports,
                            Vector4 background) {
    if (viewports == nullptr) throw ArgumentNullError("viewports");
    if (!gpu_) throw ObjectDisposedError("Mesh3DRenderer");
    try {
        RenderFrame(target, *viewports, background);
        ThrowOnGlError("draw the frame");
    } catch (const platform::GraphicsError&) {
        // Never hand out a half-drawn frame: the target shows the background only.
        while (glGetError() != GL_NO_ERROR) {
        }
        glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer);
        ClearTarget(background);
        gpu_->ResetStateCache();
        throw;
    }
}

void Mesh3DRenderer::RenderFrame(const Mesh3DTargetView& target, const std::vector<scene::MeshViewport>& viewports,
                                 Vector4 background) {
    GpuState& g = *gpu_;
    g.ResetStateCache();
    drawnTriangles_ = 0;
    splitViewports_ = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer);
    glDisable(GL_SCISSOR_TEST);
    ClearTarget(background);
    if (nodeBatches_.empty()) return;

    const Vector4 ground = background.W > 0 ? background : Vector4{1, 1, 1, 1};
    const auto appearance = scene::Mesh3DAppearance::Current();
    if (!(appearance.SurfaceColor == builtColor_)) SetScene(std::shared_ptr<const scene::MeshScene>(scene_));
    if (nodeBatches_.empty()) return;
    EnsureGuides(ground);
    EnsureEdges();
    EnsureShadow();
    ApplyDetailLevels();
    if (Explode > 0) EnsurePartOffsets();
    if (PartColorsDrawn() == MeshPartColors::Surfaces) EnsureSurfaceIds();
    // Levels pay off only for a scene drawn again and again: a single picture never builds them.
    if (DetailLevels && !detailStarted_ && ++sceneFrames_ >= 2) StartDetailLevels();

    // Depth 0..1 as the projection gives it; no depth clipping; GL's window origin is bottom-left.
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_DEPTH_CLAMP);
    glFrontFace(GL_CCW);
    glDisable(GL_MULTISAMPLE);
    glEnable(GL_MULTISAMPLE);
    glDepthRange(0.0, 1.0);
    g.SetDepth(DepthWrite);
    g.SetBlend(BlendNone);
    g.UseProgram(g.Main);
    glActiveTexture(GL_TEXTURE0);

    const MeshDrawingStyle style = EffectiveDrawingStyle();
    if (covered_) covered_->NewFrame();
    GLint targetSamples = 0;
    glGetIntegerv(GL_SAMPLES, &targetSamples);
    for (const scene::MeshViewport& viewport : viewports) {
        if (viewport.Width <= 0 || viewport.Height <= 0 || !viewport.Camera) continue;
        const scene::Mesh3DCamera& camera = *viewport.Camera;
        const int glViewportRect[4] = {static_cast<GLint>(viewport.X),
                                       static_cast<GLint>(target.Height - viewport.Y - viewport.Height),
                                       static_cast<GLsizei>(viewport.Width), static_cast<GLsizei>(viewport.Height)};
        glViewport(glViewportRect[0], glViewportRect[1], glViewportRect[2], glViewportRect[3]);
        Frame frame;
        const Vector3 eye = camera.Eye();
        const Matrix4x4 projection = camera.Projection(viewport.Width / viewport.Height);
        frame.ViewProjection = ViewOf(BasisOf(camera)) * projection;
        frame.Eye = {eye.X, eye.Y, eye.Z, 0};
        // Coarser levels only where nothing is drawn against the surfaces' exact depth.
        frame.Coarse = RenderMode == MeshRenderMode::Shaded && style == MeshDrawingStyle::Shaded &&
                       !TransparentDrawn() && !(Explode > 0);
        frame.Perspective = !camera.Orthographic;
        frame.Forward = Normalize(camera.Target - eye);
        // Towards the corners of a perspective view a unit spans more pixels than at the centre.
        const float tanX = 1 / projection.M[0][0], tanY = 1 / projection.M[1][1];
        frame.PixelsPerUnit = projection.M[1][1] * viewport.Height / 2 *
                              (frame.Perspective ? std::sqrt(1 + tanX * tanX + tanY * tanY) : 1.0f);
        const float theta = camera.Yaw - 0.7f;
        const Vector3 key = RotateY({0.3522082f, 0.5534701f, 0.7547319f}, theta);
        const Vector3 fill = RotateY({-0.745356f, 0.2981424f, 0.5962848f}, theta);
        frame.Lights = {{key.X, key.Y, key.Z, 0}, {fill.X, fill.Y, fill.Z, MatteDrawn() ? 1.0f : 0.0f}};
        frame.Viewport = &viewport;
        frame.Samples = targetSamples;

        if (guideBatch_) DrawBatch(frame, *guideBatch_, std::nullopt, false, 1);
        if (shadowQuad_ && ShadowDrawn() && shadowExplode_ == Explode) DrawShadow(frame);
        if (style == MeshDrawingStyle::Outline) {
            g.SetBlend(NoColorWrite);
            for (const auto& batch : nodeBatches_)
                if (batch->Kind == 0) DrawBatch(frame, *batch, std::nullopt, true, 1);
            g.SetBlend(BlendNone);
        }
        std::vector<const Batch*> surfaces;
        for (const auto& batch : nodeBatches_) {
            if (batch->IsOwnEdge()) continue;
            if (style == MeshDrawingStyle::Outline && batch->Kind == 0) continue;
            surfaces.push_back(batch.get());
        }
        if (RenderMode == MeshRenderMode::Points) {
            DrawPoints(frame, surfaces);
        } else if (TransparentDrawn() && RenderMode == MeshRenderMode::Wireframe) {
            // Wires have no surface to compose: the see-through path's depth pre-pass would hide
            // the front wires behind their own filled triangles. Blend them over one another.
            g.SetBlend(AlphaBlend);
            for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, SurfaceAlpha());
            g.SetBlend(BlendNone);
        } else if (TransparentDrawn()) {
            g.SetBlend(NoColorWrite);
            for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, true, 1);
            g.SetBlend(AlphaBlend);
            g.SetDepth(DepthBehind);
            // Far to near node by node, also within merged batches.
            struct Entry {
                float Distance;
                const Batch* Drawn;
                const BatchMember* Member;
            };
            std::vector<Entry> order;
            const float reach = Reach() * Explode;
            for (const Batch* batch : surfaces) {
                if (batch->IsMerged()) {
                    for (const BatchMember& member : batch->Members) {
                        Vector3 c = member.Centre;
                        if (reach > 0 && !member.PieceOffsets)
                            c = c + PartOffsetOf(member.Part) * reach;
                        const Vector3 d = c - eye;
                        order.push_back({Vector3::Dot(d, d), batch, &member});
                    }
                    continue;
                }
                const Vector3 c = World(*batch).TransformPoint(batch->Geometry->Centre);
                const Vector3 d = c - eye;
                order.push_back({Vector3::Dot(d, d), batch, nullptr});
            }
            std::stable_sort(order.begin(), order.end(),
                             [](const Entry& a, const Entry& b) { return a.Distance > b.Distance; });
            for (const Entry& entry : order) DrawTransparent(frame, *entry.Drawn, entry.Member);
            g.SetDepth(DepthEqual);
            for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, SurfaceAlpha());
            g.SetBlend(BlendNone);
            g.SetDepth(DepthWrite);
        } else if (!DrawSplit(frame, surfaces, target, glViewportRect)) {
            for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, 1);
        }
        if (style != MeshDrawingStyle::Shaded)
            DrawEdges(frame, style == MeshDrawingStyle::Outline ? ground : appearance.SurfaceColor);
        if (AnnotationsDrawn() && !annotationBatches_.empty()) DrawAnnotations(frame, ground);
    }
    glBindVertexArray(0);
}

void Mesh3DRenderer::DrawBatch(const Frame& frame, const Batch& batch, std::optional<Vector4> overrideColor,
                               bool depthOnly, float alpha, int rasterState, const BatchMember* member) {
    GpuState& g = *gpu_;
    const bool overrideGiven = overrideColor.has_value();
    std::optional<Vector4> colour = overrideColor;
    if (!colour && !batch.Flat && RenderMode == MeshRenderMode::Wireframe && WireColor) colour = WireColor;
    Constants c;
    c.ViewProjection = frame.ViewProjection;
    c.World = World(batch);
    c.Eye = frame.Eye;
    const bool textured = batch.Geometry->TextureView != 0;
    c.Options = {textured ? 1.0f : 0.0f, colour ? 1.0f : 0.0f, std::clamp(batch.Metal, 0.0f, 1.0f),
                 batch.Flat && !overrideGiven ? 1.0f : 0.0f};
    c.KeyLight = frame.Lights.Key;
    c.FillLight = frame.Lights.Fill;
    c.WireColor = colour ? Vector4{colour->X, colour->Y, colour->Z, 1} : Vector4{};
    c.LineStyle = {};
    const bool hovered = HoverPart >= 0 && (member != nullptr ? member->Part == HoverPart : batch.HasPart(HoverPart));
    if (hovered && !depthOnly) {
        const Vector4 hover = scene::Mesh3DAppearance::Current().HoverColor;
        c.Highlight = {hover.X, hover.Y, hover.Z, 0.35f};
    }
    c.Motion = Motion(batch, batch.Flat ? 1.0f : alpha);
    // Within a merged batch only the hovered part's vertices are highlighted.
    if (hovered && batch.IsMerged()) c.Motion.W = static_cast<float>(HoverPart + 1);
    c.Tint = Tint(batch, depthOnly || (batch.Flat && !overrideGiven));

    int raster = rasterState;
    if (raster < 0) {
        if (depthOnly || (batch.Flat && batch.Kind == 0)) raster = BiasedFill;
        else if (RenderMode == MeshRenderMode::Wireframe) raster = WireFill;
        else if (batch.Kind != 0) raster = SolidFill;
        else raster = BiasedFill;
    }
    // Per-vertex ids, texture coordinates and the hover mask are read only by the full program.
    const bool plain = !textured && c.Tint.X < 0.5f &&
                       (c.Highlight.W == 0 || (c.Motion.Y < 0.5f && c.Motion.W < 0.5f));
    const GlProgram& program = plain ? g.Plain : g.Main;
    const LevelRange* level = member == nullptr ? LevelFor(frame, batch) : nullptr;
    const CoveredTriangles* covered = nullptr;
    if (level == nullptr && SkipUncoveredTriangles && raster != WireFill && batch.Kind == 0 && member == nullptr &&
        batch.Indexed() && c.Motion.X == 0 && scene_ && FinerThanSamples(frame, batch))
        covered = SelectCovered(batch, frame);
    const GLenum topology = Topology(batch.Kind);
    if (batch.Kind == 0 && !depthOnly)
        drawnTriangles_ += static_cast<std::size_t>(RangeOf(batch, false, member, covered, level).Count) / 3;
    if (recording_ != nullptr) {
        // Drawn later by the helper contexts.
        SplitDraw draw;
        draw.Values = c;
        draw.Program = program.Get();
        draw.Raster = raster;
        draw.Geometry = batch.Geometry.get();
        draw.Offsets = OffsetsOf(batch);
        draw.PieceIds = batch.PieceIds.Texture.Get();
        draw.SurfaceIds = batch.Geometry->SurfaceIds.Texture.Get();
        draw.Texture = textured ? batch.Geometry->TextureView : 0;
        draw.Topology = topology;
        const DrawRange range = RangeOf(batch, false, member, covered, level);
        draw.Elements = range.Elements;
        draw.IndexType = range.Type;
        draw.First = range.First;
        draw.Count = range.Count;
        recording_->push_back(draw);
        return;
    }
    g.Upload(c);
    if (textured) glBindTexture(GL_TEXTURE_2D, batch.Geometry->TextureView);
    g.SetRaster(raster);
    g.UseProgram(program);
    Submit(g, batch, topology, false, member, covered, level);
    if (textured) glBindTexture(GL_TEXTURE_2D, 0);
}

bool Mesh3DRenderer::DrawSplit(const Frame& frame, const std::vector<const Batch*>& surfaces,
                               const Mesh3DTargetView& target, const int viewport[4]) {
    if (SplitContexts < 2 || splitBroken_ || !device_->Info().Software ||
        RenderMode != MeshRenderMode::Shaded || target.Framebuffer == 0)
        return false;
    // The helpers read back and the composite covers the viewport: it must lie within the target.
    if (viewport[0] < 0 || viewport[1] < 0 || viewport[2] <= 0 || viewport[3] <= 0 ||
        viewport[0] + viewport[2] > target.Width || viewport[1] + viewport[3] > target.Height)
        return false;
    std::size_t triangles = 0;
    for (const Batch* batch : surfaces)
        if (batch->Kind == 0) triangles += static_cast<std::size_t>(batch->DrawCount()) / 3;
    // The helpers' targets are read back and put together pixel by pixel: that pays only for
    // many triangles per pixel.
    const double least = std::max(static_cast<double>(SplitTriangles),
                                  SplitTrianglesPerPixel * static_cast<double>(viewport[2]) * viewport[3]);
    if (static_cast<double>(triangles) < least || !SplitDrawing::Fits(target.Width, target.Height)) return false;
    // Only single-sample targets whose depth the composite can write exactly.
    GLint samples = 0, depthBits = 0, redBits = 0, colourType = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depthBits);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE,
                                          &redBits);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &colourType);
    if (glGetError() != GL_NO_ERROR || samples > 1 || depthBits != 24 || redBits != 8 ||
        colourType != GL_UNSIGNED_NORMALIZED)
        return false;

    std::vector<SplitDraw> draws;
    const std::size_t drawnBefore = drawnTriangles_;
    recording_ = &draws;
    try {
        for (const Batch* batch : surfaces) DrawBatch(frame, *batch, std::nullopt, false, 1);
    } catch (...) {
        recording_ = nullptr;
        throw;
    }
    recording_ = nullptr;
    if (static_cast<double>(drawnTriangles_ - drawnBefore) < least) {
        // Coarser levels or skipped triangles left too few to pay for the helpers.
        drawnTriangles_ = drawnBefore;
        return false;
    }
    GpuState& g = *gpu_;
    if (split_ && split_->Helpers() != std::min(SplitContexts, SplitDrawing::MostHelpers)) split_.reset();
    if (!split_) {
        try {
            split_ = std::make_unique<SplitDrawing>(*device_, SplitContexts, g.Stride, programCache_.get());
        } catch (const platform::GraphicsError& e) {
            // No helpers to be had: this renderer draws on its own context from now on.
            scene::Mesh3DTrace::Error(std::string("Cannot create helper contexts: ") + e.what(), __func__, __FILE__);
            splitBroken_ = true;
            drawnTriangles_ = drawnBefore;
            while (glGetError() != GL_NO_ERROR) {
            }
            g.ResetStateCache();
            return false;
        }
    }
    try {
        g.SetDepth(DepthWrite);
        g.SetBlend(BlendNone);
        g.SetRaster(SolidFill);
        split_->Draw(draws, target.Width, target.Height, viewport);
    } catch (const platform::GraphicsError& e) {
        // This frame fails; later ones are drawn on the renderer's own context.
        scene::Mesh3DTrace::Error(std::string("Cannot draw on helper contexts: ") + e.what(), __func__, __FILE__);
        split_.reset();
        splitBroken_ = true;
        g.ResetStateCache();
        throw;
    }
    g.CurrentProgram = 0;  // the composite's program is current
    ++splitViewports_;
    return true;
}

bool Mesh3DRenderer::FinerThanSamples(const Frame& frame, const Batch& batch) const {
    const GeometryBuffers& g = *batch.Geometry;
    if (g.Box.IsEmpty() || frame.Viewport == nullptr) return false;
    const Matrix4x4 toClip = World(batch) * frame.ViewProjection;
    float x0 = 1, x1 = -1, y0 = 1, y1 = -1;
    for (int k = 0; k < 8; ++k) {
        const Vector3 corner = g.Box.Corner(k);
        const Vector3 p = toClip.TransformPoint(corner);
        const float w = corner.X * toClip.M[0][3] + corner.Y * toClip.M[1][3] + corner.Z * toClip.M[2][3] + toClip.M[3][3];
        // Reaching behind the eye: the mesh is close and its triangles are likely large.
        if (!(w > 0)) return false;
        x0 = std::min(x0, p.X / w), x1 = std::max(x1, p.X / w);
        y0 = std::min(y0, p.Y / w), y1 = std::max(y1, p.Y / w);
    }
    x0 = std::max(x0, -1.0f), x1 = std::min(x1, 1.0f), y0 = std::max(y0, -1.0f), y1 = std::min(y1, 1.0f);
    if (!(x1 > x0 && y1 > y0)) return true;  // off the viewport: every triangle goes
    const double samples = static_cast<double>(x1 - x0) * (y1 - y0) / 4 * frame.Viewport->Width *
                           frame.Viewport->Height * std::max(frame.Samples, 1);
    return samples < CoveredSelectionSamples * (static_cast<double>(batch.DrawCount()) / 3);
}

const CoveredTriangles* Mesh3DRenderer::SelectCovered(const Batch& batch, const Frame& frame) {
    // The meshes as the batch's buffers hold them: a node's own, or the nodes baked into world
    // space in a merged batch.
    std::vector<CoverageMesh> meshes;
    const auto& nodes = scene_->Nodes();
    if (batch.IsMerged()) {
        if (!World(batch).IsIdentity()) return nullptr;
        for (const BatchMember& member : batch.Members) {
            const MeshNode& node = nodes[static_cast<std::size_t>(member.Node)];
            const MeshGeometry& g = *node.Geometry;
            meshes.push_back({g.Positions, g.Indices, g.IsIndexed(), node.Transform, member.FirstVertex});
        }
    } else if (batch.Node >= 0) {
        const MeshGeometry& g = *nodes[static_cast<std::size_t>(batch.Node)].Geometry;
        if (!g.IsIndexed()) return nullptr;
        meshes.push_back({g.Positions, g.Indices, true, World(batch), 0});
    } else {
        return nullptr;
    }
    if (!covered_) covered_ = std::make_unique<CoveredTriangles>();
    return covered_->Select(&batch, meshes, frame.ViewProjection, batch.Geometry->IndexType) ? covered_.get()
                                                                                             : nullptr;
}

void Mesh3DRenderer::DrawTransparent(const Frame& frame, const Batch& batch, const BatchMember* member) {
    const float alpha = SurfaceAlpha();
    if (batch.Flat || batch.Kind != 0 || RenderMode == MeshRenderMode::Wireframe) {
        DrawBatch(frame, batch, std::nullopt, false, alpha, -1, member);
        return;
    }
    DrawBatch(frame, batch, std::nullopt, false, alpha, CullFrontFill, member);
    DrawBatch(frame, batch, std::nullopt, false, alpha, CullBackFill, member);
}

void Mesh3DRenderer::DrawPoints(const Frame& frame, const std::vector<const Batch*>& set) {
    GpuState& g = *gpu_;
    g.SetBlend(AlphaBlend);
    g.SetRaster(SolidFill);
    g.UseProgram(g.Point);
    for (const Batch* batch : set) {
        Constants c{};
        c.ViewProjection = frame.ViewProjection;
        c.World = World(*batch);
        c.Eye = frame.Eye;
        c.KeyLight = frame.Lights.Key;
        c.FillLight = frame.Lights.Fill;
        if (WireColor) c.WireColor = {WireColor->X, WireColor->Y, WireColor->Z, 1};
        c.LineStyle = {std::max(1.0f, PixelScale) * 1.6f, 0, frame.Viewport->Width, frame.Viewport->Height};
        c.Motion = Motion(*batch, 1);
        g.Upload(c);
        Submit(g, *batch, GL_POINTS, true);
    }
    g.UseProgram(g.Main);
    g.SetBlend(BlendNone);
}

void Mesh3DRenderer::DrawAnnotations(const Frame& frame, Vector4 ground) {
    GpuState& g = *gpu_;
    g.SetDepth(DepthOff);
    auto colourOf = [&](const Batch& batch) {
        const Vector4 own = batch.Geometry->Color;
        return std::abs(Luminance(own) - Luminance(ground)) >= 0.25f ? own : scene::Mesh3DAppearance::EdgeInk(ground);
    };
    std::vector<const Batch*> lines;
    std::vector<Vector4> colours;
    for (const auto& batch : annotationBatches_) {
        if (batch->Kind == 0) {
            DrawBatch(frame, *batch, colourOf(*batch), false, 1);
        } else if (batch->Kind == 2) {
            lines.push_back(batch.get());
            colours.push_back(colourOf(*batch));
        }
    }
    if (!lines.empty()) {
        const Vector4 style{std::max(1.0f, PixelScale) * 0.5f, 0, frame.Viewport->Width, frame.Viewport->Height};
        DrawLines(frame, lines, style, DepthOff, colours, std::vector<bool>(lines.size(), false), false);
    }
    g.SetDepth(DepthWrite);
}

// ---- outlines, silhouettes and guides ----

void Mesh3DRenderer::ClearEdges() {
    featureBatches_.clear();
    silhouetteBatches_.clear();
    edgesBuilt_ = false;
}

std::unique_ptr<Batch> Mesh3DRenderer::CreateLineBatch(std::shared_ptr<GeometryBuffers> buffers,
                                                       const Matrix4x4& transform, int part) {
    auto batch = std::make_unique<Batch>();
    batch->Geometry = std::move(buffers);
    batch->Kind = 2;
    batch->Flat = true;
    batch->Part = part;
    batch->WorldMatrix = transform;
    if (part >= 0 && static_cast<std::size_t>(part) < partOffsets_.size())
        batch->PartOffset = partOffsets_[static_cast<std::size_t>(part)];
    return batch;
}

void Mesh3DRenderer::EnsureEdges() {
    if (edgesBuilt_ && edgesCrease_ != CreaseAngle) ClearEdges();
    if (EffectiveDrawingStyle() == MeshDrawingStyle::Shaded || edgesBuilt_ || !scene_) return;
    const bool ownEdges = scene_->HasOwnEdges();
    const float cosine = scene::MeshEdgeGraph::CreaseCosine(CreaseAngle);
    const Vector4 surface = scene::Mesh3DAppearance::Current().SurfaceColor;

    // One edge graph and one pair of line buffers per geometry, however many nodes place it; the
    // points stay for the exploded offsets of the nodes while the batches are made.
    struct Lines {
        std::shared_ptr<GeometryBuffers> Features, Silhouettes;
        std::vector<Vector3> FeaturePoints, SilhouettePoints;
    };
    // Silhouette candidates carry the normals of both faces: the first as the normal, the second
    // in the colour.
    auto upload = [](const std::vector<Vector3>& points, const std::vector<Vector3>& normals, Vector4 colour) {
        auto buffers = std::make_shared<GeometryBuffers>();
        const bool candidates = !normals.empty();
        buffers->Vertices = UploadVertices(
            points.size(),
            [&](auto&& visit) {
                VertexValues v;
                v.Normal = {0, 1, 0};
                v.Colour = colour;
                for (std::size_t k = 0; k < points.size(); ++k) {
                    v.Position = points[k];
                    if (candidates) {
                        const Vector3 second = normals[k / 2 * 2 + 1];
                        v.Normal = normals[k / 2 * 2];
                        v.Colour = {second.X, second.Y, second.Z, 0};
                    }
                    visit(v);
                }
            },
            buffers->Format, candidates);
        buffers->VertexCount = static_cast<std::int32_t>(points.size());
        buffers->DrawCount = buffers->VertexCount;
        FinishBuffers(*buffers);
        return buffers;
    };
    std::unordered_map<const MeshGeometry*, Lines> built;
    std::size_t budget = LineVertexBudget;
    const auto& nodes = scene_->Nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const MeshNode& node = nodes[i];
        const MeshGeometry& g = *node.Geometry;
        if (node.OwnEdges || g.PrimitiveKind != MeshPrimitiveKind::Triangles || g.Positions.empty()) continue;
        auto it = built.find(&g);
        if (it == built.end()) {
            Lines lines;
            const scene::Bounds3 box = g.ComputeBounds();
            const float tolerance =
                std::max(std::numeric_limits<float>::denorm_min(), 0.000001f * box.Size().Length());
            const auto graph = scene::MeshEdgeGraph::Build(&g, Matrix4x4::Identity(), tolerance);
            std::vector<Vector3> plainPoints, candidatePoints, candidateNormals;
            if (graph) {
                for (const scene::MeshEdge& edge : graph->Edges) {
                    const Vector3 a = graph->Points[static_cast<std::size_t>(edge.From)];
                    const Vector3 b = graph->Points[static_cast<std::size_t>(edge.To)];
                    if (graph->IsFeature(edge, cosine) && !ownEdges) {
                        plainPoints.insert(plainPoints.end(), {a, b});
                    } else if (edge.FaceCount == 2) {
                        const Vector3 n1 = graph->FaceNormals[static_cast<std::size_t>(edge.FirstFace)];
                        const Vector3 n2 = graph->FaceNormals[static_cast<std::size_t>(edge.SecondFace)];
                        if (Vector3::Dot(n1, n2) < 0.9999f) {
                            candidatePoints.insert(candidatePoints.end(), {a, b});
                            candidateNormals.insert(candidateNormals.end(), {n1, n2});
                        }
                    }
                }
            }
            // Past the budget the silhouettes go first, then the feature edges.
            const std::size_t plainCount = plainPoints.size(), candidateCount = candidatePoints.size();
            if (plainCount <= budget) {
                budget -= plainCount;
                if (!plainPoints.empty()) {
                    lines.Features = upload(plainPoints, {}, {surface.X, surface.Y, surface.Z, 1});
                    if (pieces_) lines.FeaturePoints = std::move(plainPoints);
                }
                if (candidateCount <= budget && !candidatePoints.empty()) {
                    budget -= candidateCount;
                    lines.Silhouettes = upload(candidatePoints, candidateNormals, {});
                    if (pieces_) lines.SilhouettePoints = std::move(candidatePoints);
                }
            }
            it = built.emplace(&g, std::move(lines)).first;
        }
        const int part = scene_->PartOf(static_cast<std::int64_t>(i));
        auto add = [&](std::vector<std::unique_ptr<Batch>>& list, const std::shared_ptr<GeometryBuffers>& buffers,
                       const std::vector<Vector3>& own) {
            if (!buffers) return;
            auto batch = CreateLineBatch(buffers, node.Transform, part);
            if (pieces_ && part >= 0) {
                std::vector<Vector3> points;
                points.reserve(own.size());
                for (Vector3 p : own) points.push_back(node.Transform.TransformPoint(p));
                const auto offsets = pieces_->LineOffsets(part, points);
                batch->Offsets = MakeBuffer(GL_ARRAY_BUFFER, offsets.data(), std::max<std::size_t>(1, offsets.size()) * 12);
            }
            list.push_back(std::move(batch));
        };
        add(featureBatches_, it->second.Features, it->second.FeaturePoints);
        add(silhouetteBatches_, it->second.Silhouettes, it->second.SilhouettePoints);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Marked only once built, so that a failure midway is tried again on the next frame.
    edgesBuilt_ = true;
    edgesCrease_ = CreaseAngle;
}

float Mesh3DRenderer::PixelWidth(const scene::MeshViewport& viewport) const {
    std::optional<float> fixed = OutlineWidth;
    if (!fixed) fixed = scene::Mesh3DAppearance::Current().OutlineWidth;
    if (fixed) return std::max(1.0f, *fixed);
    float zoom = 1;
    if (viewport.Camera && fitDistance_ > 0 && viewport.Camera->Distance > 0)
        zoom = fitDistance_ / viewport.Camera->Distance;
    const float s = std::max(1.0f, PixelScale);
    const float size = std::clamp(std::min(viewport.Width, viewport.Height) / s / 720, 0.0f, 1.0f);
    return std::clamp(1.75f * std::pow(zoom, 0.3f) * size, 1.0f, 5.0f) * s;
}

void Mesh3DRenderer::DrawEdges(const Frame& frame, Vector4 contrast) {
    const auto appearance = scene::Mesh3DAppearance::Current();
    const Vector4 colour = EdgeColor ? *EdgeColor : scene::Mesh3DAppearance::EdgeInk(contrast);
    const bool weighting = OutlineWeighting.value_or(appearance.OutlineWeighting);
    bool depthFade = false;
    if (weighting) {
        if (DepthFade) depthFade = *DepthFade;
        else if (OutlineWidth) depthFade = false;
        else depthFade = !appearance.OutlineWidth.has_value();
    }
    const scene::MeshViewport& viewport = *frame.Viewport;
    const Vector4 style{PixelWidth(viewport) * 0.5f, depthFade ? viewport.Camera->Distance : 0.0f, viewport.Width,
                        viewport.Height};
    std::vector<const Batch*> batches;
    std::vector<bool> silhouettes;
    for (const auto& batch : nodeBatches_)
        if (batch->IsOwnEdge()) batches.push_back(batch.get()), silhouettes.push_back(false);
    for (const auto& batch : featureBatches_) batches.push_back(batch.get()), silhouettes.push_back(false);
    for (const auto& batch : silhouetteBatches_) batches.push_back(batch.get()), silhouettes.push_back(true);
    DrawLines(frame, batches, style, DepthTest, std::vector<Vector4>(batches.size(), colour), silhouettes, weighting);
}

void Mesh3DRenderer::DrawLines(const Frame& frame, const std::vector<const Batch*>& batches, Vector4 lineStyle,
                               int depthState, const std::vector<Vector4>& colours,
                               const std::vector<bool>& silhouettes, bool widenSilhouettes) {
    GpuState& g = *gpu_;
    g.SetBlend(AlphaBlend);
    g.SetDepth(depthState);
    g.SetRaster(SolidFill);
    g.UseProgram(g.Edge);
    for (std::size_t k = 0; k < batches.size(); ++k) {
        const Batch& batch = *batches[k];
        Constants c{};
        c.ViewProjection = frame.ViewProjection;
        c.World = World(batch);
        c.Eye = frame.Eye;
        c.Options = {silhouettes[k] ? 1.0f : 0.0f, 0, 0, 0};
        c.KeyLight = frame.Lights.Key;
        c.FillLight = frame.Lights.Fill;
        c.WireColor = {colours[k].X, colours[k].Y, colours[k].Z, 1};
        c.LineStyle = lineStyle;
        if (widenSilhouettes && silhouettes[k]) c.LineStyle.X *= 1.6f;
        c.Motion = Motion(batch, 1);
        g.Upload(c);
        Submit(g, batch, GL_LINES);
    }
    g.UseProgram(g.Main);
    g.SetBlend(BlendNone);
    g.SetDepth(DepthWrite);
}

float Mesh3DRenderer::NiceStep(float x) {
    if (!(x > 0) || !std::isfinite(x)) return 1;
    const float p = std::pow(10.0f, std::floor(std::log10(x)));
    const float r = x / p;
    return p * (r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10);
}

Vector4 Mesh3DRenderer::GuideColor(Vector4 basis) {
    const float target = basis.W > 0 && Luminance(basis) > 0.5f ? 0.0f : 1.0f;
    return {basis.X + (target - basis.X) * 0.35f, basis.Y + (target - basis.Y) * 0.35f,
            basis.Z + (target - basis.Z) * 0.35f, 1};
}

void Mesh3DRenderer::EnsureGuides(Vector4 basis) {
    if (!ShowGuides || !scene_ || scene_->Bounds().IsEmpty()) {
        guideBatch_.reset();
        return;
    }
    if (guideBatch_ && guideBasis_ == basis) return;
    guideBatch_.reset();
    guideBasis_ = basis;
    const scene::Bounds3& bounds = scene_->Bounds();
    const Vector3 size = bounds.Size();
    const float l = 1.5f * std::max(0.35f * size.Length(), 0.5f * std::max(size.X, size.Z));
    if (!(l > 0) || !std::isfinite(l)) return;
    const float step = NiceStep(l * 2 / 20);
    const float count = std::ceil(l / step);
    int n = count >= 2147483648.0f ? std::numeric_limits<int>::max() : std::isnan(count) ? 0 : static_cast<int>(count);
    n = std::clamp(n, 1, 10000);  // a grid never needs more lines than a screen has pixels
    const Vector3 centre{bounds.Center().X, bounds.Min.Y, bounds.Center().Z};
    const Vector4 grid = GuideColor(basis);
    // The axis lines take the colours of the file's own axes.
    const auto appearance = scene::Mesh3DAppearance::Current();
    const auto inverse = scene_->FileToWorld(scene_->EffectiveUp()).Inverted().value_or(Matrix4x4::Identity());
    auto axisColour = [&](Vector3 axis) {
        const Vector3 d = inverse.TransformVector(axis);
        const float x = std::abs(d.X), y = std::abs(d.Y), z = std::abs(d.Z);
        if (x >= y && x >= z) return appearance.AxisColorX;
        return y >= z ? appearance.AxisColorY : appearance.AxisColorZ;
    };
    std::vector<PlainVertex> vertices;
    auto push = [&](Vector3 p, Vector4 c) { vertices.push_back({p, {0, 1, 0}, {c.X, c.Y, c.Z, 1}, {}}); };
    const float extent = static_cast<float>(n) * step;
    for (int i = -n; i <= n; ++i) {
        const float at = static_cast<float>(i) * step;
        const Vector4 cx = i == 0 ? axisColour({1, 0, 0}) : grid;
        push(centre + Vector3{-extent, 0, at}, cx);
        push(centre + Vector3{extent, 0, at}, cx);
        const Vector4 cz = i == 0 ? axisColour({0, 0, 1}) : grid;
        push(centre + Vector3{at, 0, -extent}, cz);
        push(centre + Vector3{at, 0, extent}, cz);
    }
    const Vector4 cy = axisColour({0, 1, 0});
    push(centre, cy);
    push(centre + Vector3{0, extent, 0}, cy);
    guideBatch_ = CreateLineBatch(UploadPlain(vertices, false, false), Matrix4x4::Identity(), -1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- ground shadow ----

std::shared_ptr<const scene::GroundShadowMap> Mesh3DRenderer::CreateShadowMap(float explode) const {
    if (!scene_ || EffectiveDrawingStyle() == MeshDrawingStyle::Outline) return nullptr;
    return scene::GroundShadowMap::Create(scene_.get(), scene::GroundShadowMap::Light, explode * Reach(),
                                          pieces_.get());
}

void Mesh3DRenderer::EnsureShadow() {
    if (!ShadowDrawn() || !scene_) return;
    if (shadowSet_ && shadowExplode_ == Explode) {
        if (Explode <= 0) return;
        if (shadowReach_ == Reach()) return;
    }
    if (Explode <= 0) {
        if (!assembledShadow_)
            assembledShadow_ = scene::GroundShadowMap::Create(scene_.get(), scene::GroundShadowMap::Light, 0, nullptr);
        SetShadow(assembledShadow_, 0);
        return;
    }
    if (DeferExplodedShadows) return;
    SetShadow(CreateShadowMap(Explode), Explode);
}

void Mesh3DRenderer::SetShadow(std::shared_ptr<const scene::GroundShadowMap> map, float explode) {
    shadowQuad_.reset();
    gpu_->ShadowTexture.Reset();
    shadowSet_ = true;
    shadowExplode_ = explode;
    shadowReach_ = Reach();
    if (!map || map->Pixels.size() < 256u * 256u) return;
    GLuint id = 0;
    glGenTextures(1, &id);
    gpu_->ShadowTexture = GlTexture(id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 256, 256, 0, GL_RED, GL_UNSIGNED_BYTE, map->Pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    const Vector3 o = map->Origin;
    const float s = map->Size;
    const Vector3 up{0, 1, 0};
    std::vector<PlainVertex> v;
    auto corner = [&](float x, float z, float u, float w) { v.push_back({{x, o.Y, z}, up, {1, 1, 1, 1}, {u, w}}); };
    corner(o.X, o.Z, 0, 0);
    corner(o.X + s, o.Z, 1, 0);
    corner(o.X + s, o.Z + s, 1, 1);
    corner(o.X, o.Z, 0, 0);
    corner(o.X + s, o.Z + s, 1, 1);
    corner(o.X, o.Z + s, 0, 1);
    shadowQuad_ = CreateLineBatch(UploadPlain(v, false, true), Matrix4x4::Identity(), -1);
    shadowQuad_->Kind = 0;
    shadowQuad_->Geometry->TextureView = id;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Mesh3DRenderer::DrawShadow(const Frame& frame) {
    GpuState& g = *gpu_;
    if (!shadowQuad_ || !g.ShadowTexture) return;
    Constants c{};
    c.ViewProjection = frame.ViewProjection;
    c.World = Matrix4x4::Identity();
    c.Eye = frame.Eye;
    c.KeyLight = frame.Lights.Key;
    c.FillLight = frame.Lights.Fill;
    c.WireColor = {0, 0, 0, 0.7f * (TransparentDrawn() ? SurfaceAlpha() : 1.0f)};
    g.Upload(c);
    g.UseProgram(g.Shadow);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.ShadowTexture.Get());
    g.SetBlend(AlphaBlend);
    g.SetDepth(DepthTest);
    g.SetRaster(SolidFill);
    Submit(g, *shadowQuad_, GL_TRIANGLES);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.UseProgram(g.Main);
    g.SetBlend(BlendNone);
    g.SetDepth(DepthWrite);
}

// ---- picking ----

int Mesh3DRenderer::Pick(const scene::MeshViewport& viewport, float x, float y, Vector3& hit) {
    hit = {};
    if (!gpu_) throw ObjectDisposedError("Mesh3DRenderer");
    if (nodeBatches_.empty() || viewport.Width <= 0 || viewport.Height <= 0 || !viewport.Camera) return 0;
    // Exploded pieces move vertex by vertex: only the id pass knows where.
    const bool exploded = Explode > 0;
    if (RayPicking && !(exploded && pieces_)) {
        // The tree is made for a scene that is picked at all: a picture never needs it.
        if (!pickIndex_) pickIndex_ = PickIndexBuild::Start(scene_);
        if (const PickIndex* index = pickIndex_->Ready()) {
            if (!exploded) return CastPick(*index, nullptr, viewport, x, y, hit);
            // Every node moves with its part, as World and the merged batches' offsets move it.
            const float amount = Reach() * Explode;
            if (!explodedPick_ || explodedPickAmount_ != amount) {
                explodedPick_ = index->Move([&](std::int32_t node) { return PartOffsetOf(scene_->PartOf(node)) * amount; });
                explodedPickAmount_ = amount;
            }
            return CastPick(*index, explodedPick_.get(), viewport, x, y, hit);
        }
    }
    GpuState& g = *gpu_;
    if (!g.PickFramebuffer) {
        GLuint framebuffer = 0, texture = 0, depth = 0;
        glGenFramebuffers(1, &framebuffer);
        g.PickFramebuffer = GlFramebuffer(framebuffer);
        glGenTextures(1, &texture);
        g.PickIds = GlTexture(texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 1, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depth);
        g.PickDepth = GlRenderbuffer(depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, 1, 1);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            g.PickFramebuffer.Reset();
            throw platform::GraphicsError("Cannot create the picking target: the framebuffer is incomplete");
        }
    }
    if (Explode > 0) EnsurePartOffsets();
    g.ResetStateCache();
    glBindFramebuffer(GL_FRAMEBUFFER, g.PickFramebuffer.Get());
    const GLuint zero[4] = {0, 0, 0, 0};
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearBufferuiv(GL_COLOR, 0, zero);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    g.SetDepth(DepthWrite);
    g.SetBlend(BlendNone);
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_DEPTH_CLAMP);
    // Shift the viewport so that pixel (floor x, floor y) of the view lands on the one texel;
    // rows counted from the top as in the view, GL's from the bottom.
    const float fx = std::floor(x), fy = std::floor(y);
    glViewport(static_cast<GLint>(viewport.X - fx), static_cast<GLint>(1 - (viewport.Y - fy + viewport.Height)),
               static_cast<GLsizei>(viewport.Width), static_cast<GLsizei>(viewport.Height));
    g.SetRaster(BiasedFill);
    g.UseProgram(g.Id);
    const scene::Mesh3DCamera& camera = *viewport.Camera;
    const Matrix4x4 viewProjection = ViewOf(BasisOf(camera)) * camera.Projection(viewport.Width / viewport.Height);
    for (const auto& batch : nodeBatches_) {
        if ((batch->Part < 0 && !batch->IsMerged()) || batch->Flat || batch->Kind != 0) continue;
        Constants c{};
        c.ViewProjection = viewProjection;
        c.World = World(*batch);
        c.Motion = Motion(*batch, 1);
        c.WireColor = {static_cast<float>(batch->Part + 1), 0, 0, 0};
        g.Upload(c);
        Submit(g, *batch, GL_TRIANGLES);
    }
    glBindVertexArray(0);
    g.UseProgram(g.Main);
    GLuint texel[4] = {0, 0, 0, 0};
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ThrowOnGlError("pick");
    const int result = static_cast<int>(texel[0]);
    if (result != 0) {
        float world[3];
        std::memcpy(world, texel + 1, sizeof world);
        hit = {world[0], world[1], world[2]};
    }
    return result;
}

bool Mesh3DRenderer::WaitForPickIndex() {
    if (!scene_) return false;
    if (!pickIndex_) pickIndex_ = PickIndexBuild::Start(scene_);
    return pickIndex_->Wait() != nullptr;
}

// The ray through the pixel's centre as the id pass sees it: from the eye (in front of it only)
// in perspective, along the view direction through the pixel in parallel projection.
int Mesh3DRenderer::CastPick(const PickIndex& index, const MovedPlacements* moved, const scene::MeshViewport& viewport,
                             float x, float y, Vector3& hit) const {
    const float px = std::floor(x) + 0.5f - viewport.X, py = std::floor(y) + 0.5f - viewport.Y;
    if (!(px >= 0 && px < viewport.Width && py >= 0 && py < viewport.Height)) return 0;
    const float ndcX = px / viewport.Width * 2 - 1, ndcY = 1 - py / viewport.Height * 2;
    const scene::Mesh3DCamera& camera = *viewport.Camera;
    const Matrix4x4 projection = camera.Projection(viewport.Width / viewport.Height);
    const auto [right, up, back, eye] = BasisOf(camera);
    const float sx = (ndcX - projection.M[3][0]) / projection.M[0][0];
    const float sy = (ndcY - projection.M[3][1]) / projection.M[1][1];
    std::optional<PickIndex::Hit> found;
    if (camera.Orthographic)
        found = index.Cast(eye + right * sx + up * sy, back * -1.0f, -std::numeric_limits<float>::infinity(), moved);
    else
        found = index.Cast(eye, right * sx + up * sy - back, 0.0f, moved);
    if (!found) return 0;
    const auto node = static_cast<std::size_t>(found->Node);
    int id = scene_->PartOf(found->Node) + 1;
    if (pieces_ && node < pieces_->VertexPieces.size()) {
        const auto& pieces = pieces_->VertexPieces[node];
        if (found->Vertex < pieces.size() && pieces[found->Vertex] > 0) id = pieces[found->Vertex];
    }
    hit = found->Point;
    return id;
}

}  // namespace tessaly::render
