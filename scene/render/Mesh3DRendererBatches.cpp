/*
 * Turns a mesh scene into the GPU batches the renderer draws and keeps the data tied to those
 * batches in step. SetScene first drops the old state through ClearBatches, then bakes small
 * triangle nodes into merged batches and gives the other geometries buffers their nodes share.
 * Further data needs those batches in place: SetPieces adds explode offsets and piece ids,
 * EnsurePartOffsets and EnsureSurfaceIds fill buffers on first need, and StartDetailLevels starts
 * a build whose result ApplyDetailLevels uploads. LevelFor, World, Motion and Tint then derive
 * per-batch drawing values from this state. Offset, piece and surface buffers are laid out by
 * vertex number, so the vertex order of a batch must not change after its upload.
 */
#include "scene/render/Mesh3DRenderer.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "scene/loading/Mesh3DTrace.h"
#include "scene/model/GeometryMath.h"
#include "scene/render/detail/CoveredTriangles.h"
#include "scene/render/detail/DetailLevels.h"
#include "scene/render/detail/PickIndex.h"
#include "scene/render/detail/RendererDraw.h"
#include "scene/render/detail/SplitDrawing.h"

namespace tessaly::render {

using namespace detail;
using scene::MeshGeometry;
using scene::MeshNode;
using scene::MeshPrimitiveKind;

namespace {

// Surface k of a geometry covers vertices [starts[k], starts[k + 1]) and gets id base + k + 1.
void FillSurfaceIds(const MeshGeometry& g, std::int32_t base, std::uint32_t* ids) {
    // With starts {0, 4, 10}, 12 vertices and base 5, vertices 0 to 3 get id 6, 4 to 9 get 7 and
    // 10 to 11 get 8. Vertices before the first start keep the value they had, which is 0 in the
    // arrays EnsureSurfaceIds passes.
    const std::size_t n = g.Positions.size(), count = g.SurfaceStarts.size();
    for (std::size_t k = 0; k < count; ++k) {
        // Both ends are clamped to the vertex count, so a start outside the geometry cannot make
        // the loop write past ids. A start that lies after the next one gives an empty range.
        const std::size_t start = static_cast<std::size_t>(std::clamp<std::int64_t>(g.SurfaceStarts[k], 0, n));
        const std::size_t end =
            k + 1 < count ? static_cast<std::size_t>(std::clamp<std::int64_t>(g.SurfaceStarts[k + 1], 0, n)) : n;
        for (std::size_t v = start; v < end; ++v)
            ids[v] = static_cast<std::uint32_t>(k + static_cast<std::size_t>(base) + 1);
    }
}

// An index buffer of the type over the given indices, each moved by first; an index outside
// count positions would read past the vertices and draws the first instead.
GlBuffer UploadIndices(std::span<const std::int32_t> indices, std::size_t count, GLenum type) {
    // The copy target is used because the element array binding is part of the bound vertex array
    // object, whose index buffer would otherwise be replaced.
    return FillBuffer(GL_COPY_WRITE_BUFFER, indices.size() * IndexSize(type), [&](std::uint8_t* out) {
        auto safe = [&](std::int32_t k) { return k >= 0 && static_cast<std::size_t>(k) < count ? k : 0; };
        if (type == GL_UNSIGNED_SHORT) {
            // Narrowing loses nothing as long as the type was picked for count, since safe returns
            // only 0 or a value below count.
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
    // The span views either the geometry's own normals or computed, so computed must stay
    // untouched until UploadVertices has read them.
    std::span<const Vector3> normals = g.Normals;
    if (g.Normals.empty() && g.PrimitiveKind == MeshPrimitiveKind::Triangles) {
        computed = scene::GeometryMath::ComputeNormals(g.Positions, g.Indices);
        normals = computed;
    }
    buffers->Format.TexCoords = textured;
    buffers->Vertices = UploadVertices(
        n,
        [&](auto&& visit) {
            // One value object serves all vertices, so the loop sets its fields afresh on each
            // pass. Arrays shorter than the positions are padded: a zero normal, the surface
            // colour, a zero texture coordinate.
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
    // The type follows the number of vertices, not of indices, because it has to hold the largest
    // vertex number. ApplyDetailLevels later measures its packed indices with the same type.
    buffers->IndexType = IndexTypeFor(n);
    if (g.IsIndexed()) {
        buffers->Indices = UploadIndices(g.Indices, n, buffers->IndexType);
        buffers->DrawCount = static_cast<std::int32_t>(g.Indices.size());
    }
    // A bare pointer into the scene, read by EnsureSurfaceIds. It holds because scene_ keeps the
    // scene alive until ClearBatches has dropped the batches.
    buffers->Source = &g;
    FinishBuffers(*buffers);
    return buffers;
}

// The texture of a scene picture, scaled down by whole steps to the largest side the device
// takes and owned by the device's scene textures; 0 where it cannot be uploaded.
GLuint UploadTexture(const scene::MeshTexture& texture, GpuState& gpu) {
    GLuint view = 0;
    const auto& pixels = texture.Pixels;
    // The copy below relies on four bytes for each pixel being present. The first factor is
    // widened so that the product is worked out in size_t and not in int.
    if (pixels && pixels->Width > 0 && pixels->Height > 0 &&
        pixels->Rgba.size() >= static_cast<std::size_t>(pixels->Width) * pixels->Height * 4) {
        // Scale down by whole steps until the picture fits the largest texture side.
        int step = 1;
        while (pixels->Width / step > gpu.MaxTextureSide || pixels->Height / step > gpu.MaxTextureSide) step *= 2;
        // A narrow picture can divide down to 0, for example 3 / 4, and is kept one pixel wide or
        // high.
        const int w = std::max(1, pixels->Width / step), h = std::max(1, pixels->Height / step);
        std::vector<std::uint8_t> scaled;
        const std::uint8_t* data = pixels->Rgba.data();
        if (step > 1) {
            scaled.resize(static_cast<std::size_t>(w) * h * 4);
            // Takes the first pixel of each step x step block without averaging. The last column
            // read is (w - 1) * step, which stays below the picture's width, and the same goes for
            // rows.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    std::memcpy(&scaled[(static_cast<std::size_t>(y) * w + x) * 4],
                                &pixels->Rgba[(static_cast<std::size_t>(y * step) * pixels->Width + x * step) * 4], 4);
            data = scaled.data();
        }
        GLuint id = 0;
        glGenTextures(1, &id);
        // Ownership passes on before the upload is tried, so a texture that fails is still
        // released with the others when ClearBatches empties the list.
        gpu.SceneTextures.emplace_back(id);
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
        // The minifying filter set below reads mipmaps; without a full chain the texture would be
        // incomplete and could not be sampled properly.
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // On an error view stays 0, which SetScene takes as untextured: the geometry is then
        // uploaded without texture coordinates.
        if (glGetError() == GL_NO_ERROR) {
            view = id;
        } else {
            scene::Mesh3DTrace::Error("Cannot upload the texture '" + texture.FileName + "': GL error", __func__,
                                      __FILE__);
        }
    }
    return view;
}

}  // namespace

// ---- scene batches ----

void Mesh3DRenderer::SetScene(std::shared_ptr<const scene::MeshScene> scene) {
    // The picking tree depends on the scene only: a rebuild of the same one keeps it.
    auto pickIndex = scene && scene == scene_ ? std::move(picking_.Build) : nullptr;
    // This also resets scene_ and picking_.Build. The pick index therefore had to be moved out
    // beforehand, and the by-value argument keeps the scene alive when the same one is set again.
    ClearBatches();
    if (!scene) return;
    scene_ = std::move(scene);
    const scene::MeshScene& s = *scene_;
    partOffsets_ = scene::MeshPieces::ComputePartOffsets(s);
    // The colour is written into the vertices of geometries without colours of their own, so a
    // later change of the appearance reaches them only through another upload.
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
        // A failed upload is remembered as 0 too, so geometries sharing that picture do not try it
        // again.
        if (auto it = textures.find(texture); it != textures.end()) return it->second;
        const GLuint view = UploadTexture(*texture, *gpu_);
        textures.emplace(texture, view);
        return view;
    };

    // Surface ids are numbered per geometry in the order geometries are first met; -1: none.
    std::unordered_map<const MeshGeometry*, std::int32_t> surfaceBases;
    auto surfaceBase = [&](const MeshGeometry& g) -> std::int32_t {
        // A geometry with fewer than two surfaces, or without indices, gets -1 and no ids.
        // Otherwise the first geometry with 3 surfaces gets base 0 and ids 1 to 3, and the next
        // one gets base 3 and starts at id 4.
        if (!g.IsIndexed() || g.SurfaceStarts.size() < 2) return -1;
        auto [it, added] = surfaceBases.emplace(&g, surfaceCounter_);
        // The counter moves only when the geometry is new; nodes that place it again get the base
        // it already has.
        if (added) surfaceCounter_ += static_cast<std::int32_t>(g.SurfaceStarts.size());
        return it->second;
    };

    auto buffersFor = [&](const MeshGeometry& g) -> std::shared_ptr<GeometryBuffers> {
        if (auto it = shared.find(&g); it != shared.end()) return it->second;
        // The texture comes first because its outcome decides whether the vertices are stored with
        // texture coordinates.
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
        // A node without positions yields no batch, and both callers skip the null.
        if (g.Positions.empty()) return nullptr;
        auto batch = std::make_unique<Batch>();
        batch->Geometry = buffersFor(g);
        batch->Kind = static_cast<std::int32_t>(g.PrimitiveKind);
        batch->Part = part;
        batch->Node = index;
        // Flat batches are passed over by StartDetailLevels, LevelFor and Tint, so annotations and
        // nodes with OwnEdges keep their full mesh and their own colours.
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
        // mergeBudget is captured by reference and shrinks with each node taken, so the answer
        // depends on the nodes before. A node too large for what is left gets a batch of its own,
        // while a smaller one after it may still be merged.
        return part >= 0 && !node.OwnEdges && g.PrimitiveKind == MeshPrimitiveKind::Triangles && !g.Positions.empty() &&
               g.Positions.size() <= MergedNodeVertices && g.Positions.size() <= mergeBudget &&
               (g.TextureCoordinates.empty() || !g.Material || !g.Material->Texture);
    };
    std::vector<std::size_t> group;
    std::size_t groupVertices = 0, groupSlot = 0;
    auto flush = [&] {
        if (group.empty()) return;
        // CreateMergedBatch only looks surface bases up, so each node of the group must have been
        // numbered before this call.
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
            // The group is closed before the node that would overfill it. With an empty group
            // flush does nothing, so a single node above the limit still starts a group.
            if (groupVertices + n > MergedBatchVertices) flush();
            if (group.empty()) {
                // The merged batch takes the place of its first node in the drawing order.
                groupSlot = nodeBatches_.size();
                // The slot stays null until flush fills it, and unmerged nodes may be appended
                // behind it meanwhile. Small A, large B and small C give the list {A + C, B}.
                // Nothing may use nodeBatches_ entries before the last flush.
                nodeBatches_.emplace_back();
            }
            // Called for its side effect: it records the base that CreateMergedBatch will look up.
            surfaceBase(*nodes[i].Geometry);
            group.push_back(i);
            groupVertices += n;
            mergeBudget -= n;
            continue;
        }
        if (auto batch = createBatch(nodes[i], false, part, static_cast<int>(i)))
            nodeBatches_.push_back(std::move(batch));
    }
    // The last group has no following node to close it; without this call its slot would stay
    // null.
    flush();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Put back only now, since ClearBatches has reset this field. It is null when the scene is a
    // different one.
    picking_.Build = std::move(pickIndex);
    ThrowOnGlError("upload the scene");
}

// Works in three passes over the same node order: measure the members, write the vertices, write
// the indices. The position m in nodeIndices also selects the member and its computed normals, so
// the passes must not reorder or skip nodes. Each node needs positions and a part of 0 or more,
// which mergeable has checked.
std::unique_ptr<Batch> Mesh3DRenderer::CreateMergedBatch(
    const std::vector<std::size_t>& nodeIndices,
    const std::unordered_map<const MeshGeometry*, std::int32_t>& surfaceBases) {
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
        // Cut down to whole triangles, for example 10 indices to 9. A leftover index would shift
        // the corners of the triangles of each member behind it.
        member.IndexCount = static_cast<std::int32_t>((g.IsIndexed() ? g.Indices.size() : n) / 3 * 3);
        scene::Bounds3 box;
        for (const Vector3 p : g.Positions) box.Include(p);
        member.Centre = nodes[i].Transform.TransformPoint(box.Center());
        if (auto it = surfaceBases.find(&g); it != surfaceBases.end()) member.SurfaceBase = it->second;
        // Entries of computed stay empty for geometries with normals of their own; the vertex pass
        // makes the same test to choose between the two.
        if (g.Normals.empty()) computed[m] = scene::GeometryMath::ComputeNormals(g.Positions, g.Indices);
        largestPart = std::max(largestPart, static_cast<std::uint32_t>(member.Part + 1));
        vertexCount += n;
        indexCount += static_cast<std::size_t>(member.IndexCount);
        batch->Members.push_back(member);
        batch->Parts.push_back(member.Part);
    }
    std::sort(batch->Parts.begin(), batch->Parts.end());
    // unique removes only neighbouring duplicates, hence the sort. Parts ends up as an ascending
    // list with each part once, however many nodes it has.
    batch->Parts.erase(std::unique(batch->Parts.begin(), batch->Parts.end()), batch->Parts.end());

    // Into world space as the vertex stage would place them; each vertex carries its part + 1.
    auto buffers = std::make_shared<GeometryBuffers>();
    // The stored value is part + 1, so part 65534 still fits a short as 65535, while part 65535
    // needs 65536 and switches the whole batch to floats.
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
        // Local indices are moved to the member's place in the merged vertices: with FirstVertex
        // 100, index 7 becomes 107. An unindexed geometry counts its vertices 0, 1, 2 and so on
        // instead.
        const auto first = static_cast<std::uint32_t>(member.FirstVertex);
        const auto n = static_cast<std::size_t>(member.VertexCount);
        for (const Vector3 p : g.Positions) all.Include(node.Transform.TransformPoint(p));
        for (std::size_t k = 0; k < static_cast<std::size_t>(member.IndexCount); ++k) {
            const std::int64_t index = g.IsIndexed() ? g.Indices[k] : static_cast<std::int64_t>(k);
            // One outside the positions would read past them and draws the node's first vertex.
            indices.push_back(
                first + (index >= 0 && static_cast<std::size_t>(index) < n ? static_cast<std::uint32_t>(index) : 0u));
        }
    }
    // Chosen for the merged count, because the moved indices run over the whole batch and not over
    // one node.
    buffers->IndexType = IndexTypeFor(vertexCount);
    buffers->Indices = MakeIndexBuffer(GL_COPY_WRITE_BUFFER, indices, buffers->IndexType);
    buffers->VertexCount = static_cast<std::int32_t>(vertexCount);
    buffers->DrawCount = static_cast<std::int32_t>(indices.size());
    buffers->Centre = all.Center();
    // The box is in world space like the vertices and does not include explode offsets. LevelFor
    // uses it to find the nearest depth.
    buffers->Box = all;
    buffers->Color = builtColor_;
    FinishBuffers(*buffers);
    batch->Geometry = std::move(buffers);
    // 0 is the kind that StartDetailLevels and LevelFor accept for coarser levels.
    batch->Kind = 0;
    return batch;
}

// Builds one offset buffer and one piece id buffer for the whole merged batch from the per-node
// arrays of pieces_, which must be set. A batch in which no member has such data gets no buffer.
void Mesh3DRenderer::ApplyPieces(Batch& batch) {
    std::vector<Vector3> offsets;
    std::vector<std::uint32_t> ids;
    for (BatchMember& member : batch.Members) {
        const auto node = static_cast<std::size_t>(member.Node);
        const auto first = static_cast<std::size_t>(member.FirstVertex),
                   n = static_cast<std::size_t>(member.VertexCount);
        if (node < pieces_->VertexOffsets.size() && !pieces_->VertexOffsets[node].empty()) {
            // The array is made at the first member with offsets of its own and prefilled for all
            // members, so the range written below can be addressed by FirstVertex.
            if (offsets.empty()) {
                // Members without offsets of their own keep moving with their parts.
                for (const BatchMember& m : batch.Members)
                    offsets.insert(offsets.end(), static_cast<std::size_t>(m.VertexCount), PartOffsetOf(m.Part));
            }
            const auto& own = pieces_->VertexOffsets[node];
            // Vertices beyond a short array get a zero offset and stay in place, rather than
            // moving with the part.
            for (std::size_t k = 0; k < n; ++k) offsets[first + k] = k < own.size() ? own[k] : Vector3{};
            member.PieceOffsets = true;
        }
        if (node < pieces_->VertexPieces.size() && !pieces_->VertexPieces[node].empty()) {
            const auto& own = pieces_->VertexPieces[node];
            // Only the first resize has an effect; later ones keep the ids already written.
            // Vertices of members without pieces stay 0.
            ids.resize(static_cast<std::size_t>(batch.VertexCount()), 0);
            for (std::size_t k = 0; k < n && k < own.size(); ++k) ids[first + k] = static_cast<std::uint32_t>(own[k]);
        }
    }
    if (!offsets.empty()) batch.Offsets = MakeBuffer(GL_ARRAY_BUFFER, offsets.data(), offsets.size() * sizeof(Vector3));
    if (!ids.empty()) batch.PieceIds = MakeIdBuffer(ids.data(), ids.size());
}

void Mesh3DRenderer::EnsurePartOffsets() {
    for (auto& batch : nodeBatches_) {
        // A batch with piece offsets is skipped because ApplyPieces has already put the part
        // offsets of its other members into that buffer.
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
    // The ids depend on the scene alone, so they are made once; ClearBatches clears the flag for
    // the next scene.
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
                    // Sized at the first member with surfaces; members without any keep 0. If no
                    // member has surfaces the array stays empty and no buffer is made.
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
    // Set even without a scene, so WaitForDetailLevels does not start again until ClearBatches
    // resets it.
    levels_.Started = true;
    if (!scene_) return;
    std::vector<DetailMesh> meshes;
    std::unordered_set<const GeometryBuffers*> taken;
    for (const auto& batch : nodeBatches_) {
        const std::shared_ptr<GeometryBuffers>& buffers = batch->Geometry;
        // The insert comes last, so only buffers that pass the other tests are entered. Buffers
        // shared by several nodes are built once, and the levels then serve all of their batches.
        if (batch->Kind != 0 || batch->Flat || !batch->Indexed() ||
            static_cast<std::size_t>(batch->DrawCount()) < 3 * LevelTriangles || !taken.insert(buffers.get()).second)
            continue;
        DetailMesh mesh;
        mesh.Scene = scene_;
        // Merged vertices are already in world space, while other meshes stay in the space of
        // their geometry. LevelFor bridges the difference with the scale of the world matrix.
        mesh.World = batch->IsMerged();
        mesh.IndexBytes = static_cast<std::uint32_t>(IndexSize(buffers->IndexType));
        if (batch->IsMerged())
            for (const BatchMember& member : batch->Members) mesh.Nodes.push_back(member.Node);
        else if (batch->Node >= 0)
            mesh.Nodes.push_back(batch->Node);
        else
            continue;
        meshes.push_back(std::move(mesh));
        // Pushed in step with meshes, because ApplyDetailLevels matches result i to buffers i.
        // Holding the shared pointer keeps the buffers alive during the build.
        levels_.Meshes.push_back(buffers);
    }
    if (!meshes.empty()) levels_.Build = DetailLevelsBuild::Start(std::move(meshes));
}

void Mesh3DRenderer::ApplyDetailLevels() {
    if (!levels_.Build) return;
    auto* built = levels_.Build->Ready();
    // Null means the levels are not ready yet; the build is kept and a later call asks again.
    if (built == nullptr) return;
    glBindVertexArray(0);
    // Mesh by mesh, each one's levels let go once uploaded.
    for (std::size_t i = 0; i < levels_.Meshes.size() && i < built->size(); ++i) {
        std::vector<PackedLevel> levels = std::move((*built)[i]);
        if (levels.empty()) continue;
        GeometryBuffers& buffers = *levels_.Meshes[i];
        const std::size_t size = IndexSize(buffers.IndexType);
        std::size_t bytes = 0;
        for (const PackedLevel& level : levels) {
            // Each range holds the first index, the index count and the error, counted in indices
            // and not bytes. With 2-byte indices, levels of 600 and 300 bytes give {0, 300} and
            // {300, 150}, packed into one buffer of 900 bytes.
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
    levels_.Build.reset();
    // Only the build's hold on the buffers ends here. The batches keep them, and Started stays set
    // so the levels are not built twice.
    levels_.Meshes.clear();
}

void Mesh3DRenderer::WaitForDetailLevels() {
    // Waiting alone uploads nothing; ApplyDetailLevels still has to take the result.
    if (DetailLevels && !levels_.Started) StartDetailLevels();
    if (levels_.Build) levels_.Build->Wait();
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
        // Depth along the view direction is linear, so the nearest point of the box is one of its
        // corners.
        for (int k = 0; k < 8; ++k) nearest = std::min(nearest, Vector3::Dot(box.Corner(k) - eye, frame.Forward));
        // When the box reaches the eye plane or lies partly behind it, no pixel size can be given
        // and the full mesh is drawn. The negated test catches NaN as well.
        if (!(nearest > 0)) return nullptr;
        pixels /= nearest;
    }
    float scale = 0;
    // Level errors are in mesh units, so the longest row of the matrix, its strongest stretch,
    // turns them into the largest possible world error.
    for (int r = 0; r < 3; ++r) scale = std::max(scale, Vector3{world.M[r][0], world.M[r][1], world.M[r][2]}.Length());
    // At 1000 pixels per unit, a nearest depth of 10 and a scale of 2, one mesh unit covers 200
    // pixels and the budget is LevelPixelError / 200.
    const float budget = LevelPixelError / (pixels * scale);
    if (!(budget > 0)) return nullptr;
    const LevelRange* chosen = nullptr;
    for (const LevelRange& level : g.Levels) {
        // Stopping at the first level over the budget relies on the levels being ordered by rising
        // error. If the first one already fails, chosen stays null and the full mesh is used.
        if (!(level.Error <= budget)) break;
        chosen = &level;
    }
    return chosen;
}

// PartOffsets is left alone, since it depends on the parts and not on the pieces and can serve
// again once Offsets is gone.
void Mesh3DRenderer::ClearPieces() {
    for (auto& batch : nodeBatches_) {
        batch->Offsets.Reset();
        batch->PieceIds = {};
        for (BatchMember& member : batch->Members) member.PieceOffsets = false;
    }
    pieces_.reset();
}

void Mesh3DRenderer::ClearBatches() {
    outlines_.Guides.reset();
    shadow_.Quad.reset();
    if (gpu_) gpu_->ShadowTexture.Reset();
    shadow_.Set = false;
    // NaN equals no value, itself included, so no later explode value can compare equal to the one
    // stored here.
    shadow_.Explode = Nan;
    shadow_.Reach = Nan;
    shadow_.Assembled.reset();
    ClearEdges();
    pieces_.reset();
    surfaceCounter_ = 0;
    surfaceIdsMade_ = false;
    // Told before the batches are destroyed, while there is still geometry to forget.
    if (split_.Drawing && !nodeBatches_.empty()) split_.Drawing->ForgetGeometry();
    covered_.reset();  // its selections belong to the batches
    nodeBatches_.clear();
    annotationBatches_.clear();
    if (gpu_) gpu_->SceneTextures.clear();
    partOffsets_.clear();
    picking_.Build.reset();
    picking_.Exploded.reset();
    levels_.Build.reset();
    levels_.Meshes.clear();
    levels_.Started = false;
    levels_.SceneFrames = 0;
    // Released last, because the batches dropped above hold bare pointers into its geometries.
    scene_.reset();
}

void Mesh3DRenderer::SetPieces(std::shared_ptr<const scene::MeshPieces> pieces) {
    // The old pieces go first, whatever is passed in, so a null argument simply returns the
    // batches to moving as whole parts.
    ClearPieces();
    ClearEdges();
    pieces_ = std::move(pieces);
    if (shadow_.Explode > 0) shadow_.Set = false;  // an exploded shadow is stale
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
            // These lines take their offsets from LineOffsets, which gets the points in world
            // space together with the part, instead of from the per-node arrays used for
            // triangles.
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
            // 12 bytes are the three floats of one offset.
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

// Takes the explode amount as an argument and not from the Explode member, so a centre can be
// asked for at another state. With offset (1, 0, 0), Reach 200 and explode 0.5 the centre moves by
// 100 along x. An unknown part gives the origin.
Vector3 Mesh3DRenderer::PartCentre(int part, float explode) const {
    if (!scene_ || part < 0) return {};
    const auto& parts = scene_->Parts();
    if (static_cast<std::size_t>(part) >= parts.size()) return {};
    Vector3 offset;
    if (static_cast<std::size_t>(part) < partOffsets_.size()) offset = partOffsets_[static_cast<std::size_t>(part)];
    return parts[static_cast<std::size_t>(part)].Bounds.Center() + offset * (explode * Reach());
}

Vector3 Mesh3DRenderer::PartOffsetOf(int part) const {
    return part >= 0 && static_cast<std::size_t>(part) < partOffsets_.size()
               ? partOffsets_[static_cast<std::size_t>(part)]
               : Vector3{};
}

Matrix4x4 Mesh3DRenderer::World(const Batch& batch) const {
    // A batch with offsets per vertex is moved by Motion instead; shifting the matrix too would
    // move it twice. The translation is the right-hand factor, so it applies after the node's own
    // transform.
    if (Explode > 0 && batch.Part >= 0 && !batch.HasOffsets())
        return batch.WorldMatrix * Matrix4x4::CreateTranslation(batch.PartOffset * (Reach() * Explode));
    return batch.WorldMatrix;
}

Vector4 Mesh3DRenderer::Motion(const Batch& batch, float alpha) const {
    // The first value scales the per-vertex offsets and is 0 for batches without them, which World
    // moves. A negative HoverPiece is passed as 0.
    return {batch.HasOffsets() ? Reach() * Explode : 0.0f, static_cast<float>(std::max(HoverPiece, 0)), alpha, 0};
}

Vector4 Mesh3DRenderer::Tint(const Batch& batch, bool plain) const {
    const MeshPartColors mode = PartColorsDrawn();
    if (plain || batch.Flat || mode == MeshPartColors::None || (batch.Part < 0 && !batch.IsMerged())) return {};
    // Part 4 with 10 pieces gives 15 on both paths below: 4 + 10 + 1 for a single batch, and for a
    // merged one the 5 in the vertex plus the 10 in z. This keeps a part's colour the same whether
    // or not its nodes were merged.
    const int pieceCount = pieces_ ? pieces_->PieceCount : 0;
    // A merged batch's vertices carry part + 1; z is what the part colour adds to it.
    if (batch.IsMerged()) return {static_cast<float>(mode), 0, static_cast<float>(pieceCount), 0};
    return {static_cast<float>(mode), static_cast<float>(batch.Part + pieceCount + 1), 0, 0};
}

}  // namespace tessaly::render
