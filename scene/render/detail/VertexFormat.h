#pragma once
// The compact vertices of the scene buffers. A vertex holds its position in three floats and
// only what differs from vertex to vertex besides: a normal as an octahedral direction in two
// 16-bit integers, a colour in four 16-bit fractions (floats where a channel leaves 0..1), texture
// coordinates where a texture is drawn, and in merged batches its part. What all vertices of a
// buffer share is a constant attribute of its draws. Indices take 16 bits where the vertices are
// few enough.
#include <epoxy/gl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "scene/model/Vector.h"
#include "scene/render/detail/GlObjects.h"

namespace tessaly::render::detail {

// The encoded normal of a vertex without one: the vertex stage reads it as a zero vector.
constexpr std::int16_t NoNormal = -32768;

// A unit direction as two 16-bit integers on the octahedron (within about 0.00005 radians);
// a zero, tiny or non-finite vector as NoNormal.
std::array<std::int16_t, 2> EncodeNormal(scene::Vector3 n);
// What the vertex stage makes of an encoded normal (a unit vector, or zero for NoNormal).
scene::Vector3 DecodeNormal(std::array<std::int16_t, 2> e);

struct VertexFormat {
    bool Normals = false;  // attribute 1 per vertex; else ConstantNormal
    // Attribute 2 per vertex in this component type: GL_UNSIGNED_SHORT (fractions 0..1),
    // GL_SHORT (directions, -1..1) or GL_FLOAT (any other value, kept exactly); 0: ConstantColour.
    GLenum Colours = 0;
    bool TexCoords = false;  // attribute 3 per vertex; else (0, 0)
    GLenum Parts = 0;        // attribute 5 per vertex (merged batches), GL_UNSIGNED_SHORT or GL_FLOAT; else 0
    std::array<std::int16_t, 2> ConstantNormal{NoNormal, 0};
    scene::Vector4 ConstantColour;
    // Byte offsets within a vertex, from Finish.
    std::uint32_t NormalAt = 0, ColourAt = 0, TexCoordAt = 0, PartAt = 0, Stride = 12;

    // Lays the chosen attributes out after the position.
    void Finish();

    // Writes one vertex at out (Stride bytes).
    void Write(std::uint8_t* out, scene::Vector3 position, std::array<std::int16_t, 2> normal, scene::Vector4 colour,
               scene::Vector2 uv, std::uint32_t part) const;

    // The attribute arrays of the bound vertex array over buffer (bound to GL_ARRAY_BUFFER).
    void SetArrays(GLuint buffer) const;
    // The constant attributes of a draw: those the vertices do not carry. Constant attributes are
    // context state, so every draw sets its own.
    void SetConstants() const;
};

// Indices of a mesh of vertexCount vertices: GL_UNSIGNED_SHORT up to 65536, else GL_UNSIGNED_INT.
GLenum IndexTypeFor(std::size_t vertexCount);
inline std::size_t IndexSize(GLenum type) {
    return type == GL_UNSIGNED_SHORT ? 2 : 4;
}

// A new static buffer of bytes bytes that fill writes in place (mapped where the driver allows,
// else through one staging copy), so that no second copy of a large buffer is made.
GlBuffer FillBuffer(GLenum target, std::size_t bytes, const std::function<void(std::uint8_t*)>& fill);

// A static index buffer of the given type over indices (as 32-bit values already in range).
GlBuffer MakeIndexBuffer(GLenum target, std::span<const std::uint32_t> indices, GLenum type);

// What one vertex is made of before it is encoded.
struct VertexValues {
    scene::Vector3 Position;
    scene::Vector3 Normal;  // zero for none
    scene::Vector4 Colour;
    scene::Vector2 Uv;
    std::uint32_t Part = 0;
};

// Picks the format of count vertices (TexCoords and Parts as given in format) and writes them
// into a new buffer: forEach(visit) calls visit(const VertexValues&) for every vertex in order,
// once to choose what varies and once to write. directions: the colours hold directions.
template <typename ForEach>
GlBuffer UploadVertices(std::size_t count, const ForEach& forEach, VertexFormat& format, bool directions) {
    bool first = true, sameNormal = true, sameColour = true, inRange = true;
    scene::Vector3 normal;
    scene::Vector4 colour;
    const float low = directions ? -1.0f : 0.0f;
    forEach([&](const VertexValues& v) {
        if (first) normal = v.Normal, colour = v.Colour, first = false;
        sameNormal = sameNormal && v.Normal == normal;
        sameColour = sameColour && v.Colour == colour;
        for (const float c : {v.Colour.X, v.Colour.Y, v.Colour.Z, v.Colour.W}) inRange = inRange && c >= low && c <= 1;
    });
    format.Normals = !sameNormal;
    format.ConstantNormal = EncodeNormal(normal);
    format.Colours = sameColour ? 0 : !inRange ? GL_FLOAT : directions ? GL_SHORT : GL_UNSIGNED_SHORT;
    format.ConstantColour = colour;
    format.Finish();
    return FillBuffer(GL_ARRAY_BUFFER, count * format.Stride, [&](std::uint8_t* out) {
        std::size_t written = 0;
        forEach([&](const VertexValues& v) {
            if (written++ >= count) return;
            format.Write(out, v.Position, format.Normals ? EncodeNormal(v.Normal) : format.ConstantNormal, v.Colour,
                         v.Uv, v.Part);
            out += format.Stride;
        });
    });
}

}  // namespace tessaly::render::detail
