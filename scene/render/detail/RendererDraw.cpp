/*
 * Turns a batch into a draw call, and builds the view matrix and the small vertex buffers that the
 * renderer fills itself. Submit binds the geometry's vertex array before anything else, as the
 * attribute and index bindings made after it are recorded there, then lets RangeOf choose what
 * GpuState::Draw reads. Program, constants and raster, depth and blend states are the caller's to
 * set before Submit.
 */
#include "scene/render/detail/RendererDraw.h"

#include "scene/render/detail/CoveredTriangles.h"

namespace tessaly::render::detail {

ViewBasis BasisOf(const scene::Mesh3DCamera& camera) {
    const Matrix4x4 o = camera.Orientation();
    return {{o.M[0][0], o.M[0][1], o.M[0][2]},
            {o.M[1][0], o.M[1][1], o.M[1][2]},
            {o.M[2][0], o.M[2][1], o.M[2][2]},
            camera.Eye()};
}

// Holds the axes as columns, the transpose of the camera's rotation, which is its inverse only
// while they are orthonormal. The last row moves the eye to the origin: each column gives
// Dot(axis, Eye) - Dot(axis, Eye) = 0 for it.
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

void FinishBuffers(GeometryBuffers& buffers) {
    buffers.Vao = MakeVertexArray(buffers);
    // Unbound so that a later index buffer binding is not recorded in this array.
    glBindVertexArray(0);
}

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

// The first choice that applies wins, so covered triangles go before a level and a level before a
// member. verticesOnly counts only when none of the three does.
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

void Submit(GpuState& state, const Batch& batch, GLenum topology, bool verticesOnly, const BatchMember* member,
            const CoveredTriangles* covered, const LevelRange* level) {
    const GeometryBuffers& g = *batch.Geometry;
    glBindVertexArray(g.Vao.Get());
    BindDrawInputs(g, OffsetsOf(batch), batch.PieceIds.Texture.Get(), g.SurfaceIds.Texture.Get());
    const DrawRange range = RangeOf(batch, verticesOnly, member, covered, level);
    if (range.Elements != 0) {
        // Other index buffers for this draw only: the vertex array keeps the full ones.
        if (range.Elements != g.Indices.Get()) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, range.Elements);
        state.Draw(topology, range.First, range.Count, range.Type);
        // The next draw of this geometry relies on the array holding its own indices again.
        if (range.Elements != g.Indices.Get()) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.Indices.Get());
    } else {
        state.Draw(topology, range.First, range.Count, 0);
    }
}

}  // namespace tessaly::render::detail
