/*
 * Packs vertices into an interleaved byte layout, describes that layout to GL and uploads the
 * buffers. Finish turns the chosen attributes into offsets and Stride, so it has to run before
 * Write, which fills one vertex, and SetArrays, which points GL at the same places. SetConstants
 * supplies a value for each attribute the layout omits. Normals travel as two 16-bit integers that
 * DecodeNormal turns back into a unit vector.
 */
#include "scene/render/detail/VertexFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessaly::render::detail {

using scene::Vector3;
using scene::Vector4;

namespace {

std::int16_t Snorm(float v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}
std::uint16_t Unorm(float v) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
}

}  // namespace

// Octahedral mapping: dividing by the sum of the absolute components drops the length and leaves
// two numbers in -1 to 1. (0, 3, 4) gives y = 3/7, stored as 14043.
std::array<std::int16_t, 2> EncodeNormal(Vector3 n) {
    // The fragment stage lights a normal of 0.0001 or less as having none.
    const float length = n.Length();
    // Written as a negated test so that a NaN length is caught too.
    if (!(length > 0.0001f) || !std::isfinite(length)) return {NoNormal, 0};
    const float sum = std::abs(n.X) + std::abs(n.Y) + std::abs(n.Z);
    float x = n.X / sum, y = n.Y / sum;
    // Zero counts as positive here, which keeps straight down apart from straight up: (0, 0, -1)
    // becomes (32767, 32767), not (0, 0).
    if (n.Z < 0) {
        // The lower half folds over the diagonals.
        const float fx = (1 - std::abs(y)) * (x >= 0 ? 1.0f : -1.0f);
        const float fy = (1 - std::abs(x)) * (y >= 0 ? 1.0f : -1.0f);
        x = fx;
        y = fy;
    }
    return {Snorm(x), Snorm(y)};
}

Vector3 DecodeNormal(std::array<std::int16_t, 2> e) {
    if (e[0] == NoNormal) return {};
    Vector3 n{e[0] / 32767.0f, e[1] / 32767.0f, 0};
    // Negative when |x| + |y| exceeds 1, which marks the folded half: (1, 1) gives -1, so t is 1
    // and the result is (0, 0, -1) again.
    n.Z = 1 - std::abs(n.X) - std::abs(n.Y);
    const float t = std::max(-n.Z, 0.0f);
    n.X += n.X >= 0 ? -t : t;
    n.Y += n.Y >= 0 ? -t : t;
    return n * (1 / n.Length());
}

// Each step is a multiple of 4, so floats stay aligned. With normals, GL_SHORT colours and parts
// the offsets are 12, 16 and 24, and Stride is 28.
void VertexFormat::Finish() {
    std::uint32_t at = 12;
    if (Normals) NormalAt = at, at += 4;
    if (Colours != 0) ColourAt = at, at += Colours == GL_FLOAT ? 16 : 8;
    if (TexCoords) TexCoordAt = at, at += 8;
    if (Parts != 0) PartAt = at, at += 4;
    Stride = at;
}

void VertexFormat::Write(std::uint8_t* out, Vector3 position, std::array<std::int16_t, 2> normal, Vector4 colour,
                         scene::Vector2 uv, std::uint32_t part) const {
    const float p[3] = {position.X, position.Y, position.Z};
    std::memcpy(out, p, sizeof p);
    if (Normals) std::memcpy(out + NormalAt, normal.data(), 4);
    if (Colours == GL_FLOAT) {
        const float c[4] = {colour.X, colour.Y, colour.Z, colour.W};
        std::memcpy(out + ColourAt, c, sizeof c);
    } else if (Colours == GL_SHORT) {
        const std::int16_t c[4] = {Snorm(colour.X), Snorm(colour.Y), Snorm(colour.Z), Snorm(colour.W)};
        std::memcpy(out + ColourAt, c, sizeof c);
    } else if (Colours == GL_UNSIGNED_SHORT) {
        const std::uint16_t c[4] = {Unorm(colour.X), Unorm(colour.Y), Unorm(colour.Z), Unorm(colour.W)};
        std::memcpy(out + ColourAt, c, sizeof c);
    }
    if (TexCoords) {
        const float t[2] = {uv.X, uv.Y};
        std::memcpy(out + TexCoordAt, t, sizeof t);
    }
    if (Parts == GL_UNSIGNED_SHORT) {
        // The second short pads the slot to its 4 bytes. Only 16 bits of part are kept, so it has
        // to be below 65536.
        const std::uint16_t value[2] = {static_cast<std::uint16_t>(part), 0};
        std::memcpy(out + PartAt, value, sizeof value);
    } else if (Parts == GL_FLOAT) {
        const float value = static_cast<float>(part);
        std::memcpy(out + PartAt, &value, sizeof value);
    }
}

void VertexFormat::SetArrays(GLuint buffer) const {
    auto offset = [](std::uint32_t at) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(at)); };
    const auto stride = static_cast<GLsizei>(Stride);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, offset(0));
    if (Normals) {
        glEnableVertexAttribArray(1);
        // The integer form hands the shader the raw shorts, so NoNormal arrives exact.
        glVertexAttribIPointer(1, 2, GL_SHORT, stride, offset(NormalAt));
    }
    if (Colours != 0) {
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 4, Colours, Colours == GL_FLOAT ? GL_FALSE : GL_TRUE, stride, offset(ColourAt));
    }
    if (TexCoords) {
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, offset(TexCoordAt));
    }
    if (Parts != 0) {
        // Whole numbers, read as floats.
        glEnableVertexAttribArray(5);
        glVertexAttribPointer(5, 1, Parts, GL_FALSE, stride, offset(PartAt));
    }
}

// Current attribute values belong to the context, not to the vertex array, and apply only where
// the array is disabled; each context needs its own call.
void VertexFormat::SetConstants() const {
    if (!Normals) glVertexAttribI4i(1, ConstantNormal[0], ConstantNormal[1], 0, 0);
    if (Colours == 0) glVertexAttrib4f(2, ConstantColour.X, ConstantColour.Y, ConstantColour.Z, ConstantColour.W);
    if (!TexCoords) glVertexAttrib4f(3, 0, 0, 0, 1);
    if (Parts == 0) glVertexAttrib1f(5, 0);
}

GLenum IndexTypeFor(std::size_t vertexCount) {
    // 65536 vertices use indices 0 to 65535, the last that fits 16 bits.
    return vertexCount <= 65536 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
}

// fill may run twice, so it must write all the bytes each time, and it must not read them, as the
// mapping is write-only. With zero bytes it is not called and the store is one byte. The buffer
// stays bound to target.
GlBuffer FillBuffer(GLenum target, std::size_t bytes, const std::function<void(std::uint8_t*)>& fill) {
    GLuint id = 0;
    glGenBuffers(1, &id);
    GlBuffer buffer(id);
    glBindBuffer(target, id);
    glBufferData(target, static_cast<GLsizeiptr>(std::max<std::size_t>(bytes, 1)), nullptr, GL_STATIC_DRAW);
    if (bytes == 0) return buffer;
    if (void* mapped = glMapBufferRange(target, 0, static_cast<GLsizeiptr>(bytes),
                                        GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)) {
        fill(static_cast<std::uint8_t*>(mapped));
        if (glUnmapBuffer(target) == GL_TRUE) return buffer;
    }
    // No mapping, or its content was lost.
    std::vector<std::uint8_t> staging(bytes);
    fill(staging.data());
    glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), staging.data());
    return buffer;
}

GlBuffer MakeIndexBuffer(GLenum target, std::span<const std::uint32_t> indices, GLenum type) {
    return FillBuffer(target, indices.size() * IndexSize(type), [&](std::uint8_t* out) {
        if (type == GL_UNSIGNED_INT) {
            std::memcpy(out, indices.data(), indices.size_bytes());
            return;
        }
        auto* shorts = reinterpret_cast<std::uint16_t*>(out);
        // Indices must fit the type: 70000 would be stored as 4464.
        for (std::size_t k = 0; k < indices.size(); ++k) shorts[k] = static_cast<std::uint16_t>(indices[k]);
    });
}

}  // namespace tessaly::render::detail
