/*
 * Holds the GLSL of the renderer's stages and assembles the full text of one stage from its entry
 * point name. VSMain fills the Interpolated block, which pixel stages read directly or geometry
 * stages turn into screen-space quads for PSEdge; the composite pair works without it. The
 * Constants block must keep the layout of the Constants struct, and PLAIN changes Interpolated, so
 * the stages of a program need the same defines. LinkProgram uses the assembled text as its cache
 * key, so an edit to a stage makes its programs miss their old entries.
 */
#include "scene/render/detail/ShaderSource.h"

#include <cstring>

#include "scene/presentation/Mesh3DLighting.h"

namespace tessaly::render::detail {

namespace {

// The constant block: 2 matrices and 9 vectors, 272 bytes in std140, matrices row-major so that
// p * M is the row-vector product of the processor side.
constexpr const char* Common = R"(
layout(std140, row_major) uniform Constants {
    mat4 ViewProjection;
    mat4 World;
    vec4 Eye;
    vec4 Options;
    vec4 KeyLight;
    vec4 FillLight;
    vec4 WireColor;
    vec4 LineStyle;
    vec4 Highlight;
    vec4 Motion;
    vec4 Tint;
};
)";

// With PLAIN defined (untextured surfaces without part colours or a per-vertex hover) the
// vertex stage passes only what the lighting needs: a software rasteriser sets up every
// interpolated value of every triangle. The normal comes as an octahedral direction in two
// 16-bit integers, -32768 in x for none.
constexpr const char* VSMain = R"(
layout(location = 0) in vec3 pos;
layout(location = 1) in ivec2 nrm;
layout(location = 2) in vec4 col;
layout(location = 3) in vec2 uv;
layout(location = 4) in vec3 offset;
layout(location = 5) in float part;
uniform usamplerBuffer PieceIds;
uniform usamplerBuffer SurfaceIds;
out Interpolated {
    vec3 world;
    vec3 nrm;
    vec4 col;
#ifndef PLAIN
    vec2 uv;
    flat float piece;
    flat float surface;
    flat float part;
#endif
} vs;
vec3 Direction(ivec2 e) {
    if (e.x == -32768) return vec3(0.0);
    vec2 f = vec2(e) / 32767.0;
    vec3 n = vec3(f, 1.0 - abs(f.x) - abs(f.y));
    float t = max(-n.z, 0.0);
    n.x += n.x >= 0.0 ? -t : t;
    n.y += n.y >= 0.0 ? -t : t;
    return normalize(n);
}
void main() {
    vec3 world = (vec4(pos, 1.0) * World).xyz + offset * Motion.x;
    gl_Position = vec4(world, 1.0) * ViewProjection;
    vs.world = world;
    vs.nrm = (vec4(Direction(nrm), 0.0) * World).xyz;
    vs.col = col;
#ifndef PLAIN
    vs.uv = uv;
    vs.piece = float(texelFetch(PieceIds, gl_VertexID).r);
    vs.surface = float(texelFetch(SurfaceIds, gl_VertexID).r);
    vs.part = part;
#endif
}
)";

// Matched with VSMain's output by the block name, so the members, their order and their flat
// qualifiers have to agree there, here and in GeometryCommon, or linking fails. The instance name
// ps may differ.
constexpr const char* PixelInput = R"(
in Interpolated {
    vec3 world;
    vec3 nrm;
    vec4 col;
#ifndef PLAIN
    vec2 uv;
    flat float piece;
    flat float surface;
    flat float part;
#endif
} ps;
)";

// Lights in linear space: colours are raised to GAMMA first and the result to 1 / GAMMA last,
// while the Options.w and Options.y branches return their colour unlit. The normal is turned
// towards the eye, so both sides of a surface are lit, and a missing one becomes +z. The colour's
// alpha carries gloss, not opacity: 0.5 gives a shininess of 8 + 248 * 0.25 = 70. Opacity comes
// from Motion.z. A matte of 1 removes highlights, sheen and mirroring. Motion.y and Motion.w limit
// the highlight to one piece or part, 0 meaning no limit.
constexpr const char* PSMain = R"(
uniform sampler2D BaseColorTexture;
out vec4 target;
vec3 PartTint(float id) {
    float hue = fract(id * GOLDEN_TURN);
    vec3 wheel = clamp(abs(fract(hue + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
    return mix(vec3(1.0), wheel, TINT_SATURATION) * TINT_VALUE;
}
void main() {
    float len = length(ps.nrm);
    vec3 n = len > 0.0001 ? ps.nrm / len : vec3(0.0, 0.0, 1.0);
    vec3 view = normalize(Eye.xyz - ps.world);
    if (dot(n, view) < 0.0) n = -n;
    float sky = n.y * 0.5 + 0.5;
    float ambient = mix(SKY_FLOOR, SKY_TOP, sky);
    float key = clamp((dot(n, KeyLight.xyz) + KEY_WRAP) / (1.0 + KEY_WRAP), 0.0, 1.0);
    float fill = max(dot(n, FillLight.xyz), 0.0);
    float diffuse = ambient + KEY_STRENGTH * key + FILL_STRENGTH * fill;
    float gloss = ps.col.a;
    vec3 halfway = normalize(KeyLight.xyz + view);
    float shininess = mix(8.0, 256.0, gloss * gloss);
    vec3 overhead = normalize(vec3(0.0, 1.0, 0.0) + view);
    float spec = pow(max(dot(n, halfway), 0.0), shininess) * mix(0.15, 0.9, gloss) +
                 pow(max(dot(n, overhead), 0.0), OVERHEAD_SHININESS) * OVERHEAD_STRENGTH;
#ifdef PLAIN
    vec3 own = ps.col.rgb;
    float wanted = 1.0;
#else
    vec3 own = ps.col.rgb * mix(vec3(1.0), texture(BaseColorTexture, ps.uv).rgb, Options.x);
    if (Tint.x > 0.5) {
        float fine = ps.surface > 0.5 ? ps.surface : ps.piece;
        float whole = ps.part > 0.5 ? ps.part + Tint.z : Tint.y;
        own = (Tint.x < 1.5 && fine > 0.5) ? PartTint(fine) : PartTint(whole);
    }
    float wanted = (Motion.y < 0.5 || abs(ps.piece - Motion.y) < 0.5) &&
                   (Motion.w < 0.5 || abs(ps.part - Motion.w) < 0.5) ? 1.0 : 0.0;
#endif
    vec3 albedo = pow(max(own, vec3(0.0)), vec3(GAMMA));
    if (Options.w > 0.5) { target = vec4(ps.col.rgb, Motion.z); return; }
    if (Options.y > 0.5) { target = vec4(WireColor.rgb, Motion.z); return; }
    float metal = Options.z;
    float rough = 1.0 - gloss;
    vec3 bounce = reflect(-view, n);
    float horizon = smoothstep(-0.55 - 0.45 * rough, 0.2 + 0.45 * rough, bounce.y);
    vec3 studio = mix(vec3(0.12, 0.12, 0.13), vec3(1.0, 1.0, 1.02), horizon);
    float mirror = metal * mix(1.0, 0.4, rough);
    float matte = FillLight.w;
    float facing = clamp(dot(n, view), 0.0, 1.0);
    float fresnel = pow(1.0 - facing, 5.0);
    vec3 sheen = studio * fresnel * mix(1.0, 0.5, rough);
    vec3 lit = mix(albedo * diffuse + sheen * (1.0 - matte), albedo * studio, mirror * (1.0 - matte));
    vec3 shaded = clamp(mix(clamp(lit + spec * (1.0 - matte), 0.0, 1.0),
                            pow(clamp(Highlight.rgb, 0.0, 1.0), vec3(GAMMA)), Highlight.w * wanted), 0.0, 1.0);
    target = vec4(pow(shaded, vec3(1.0 / GAMMA)), Motion.z);
}
)";

// Takes the piece id, else the part id, else the one in WireColor.x; adding 0.5 rounds the float
// back to its integer. Ids travel as floats, so they stay exact only up to 2^24 = 16777216. The
// world position goes out as raw float bits, which an unsigned integer target keeps unrounded.
// PLAIN leaves out piece and part, so this stage cannot be built with it.
constexpr const char* PSId = R"(
out uvec4 target;
void main() {
    uint id = ps.piece > 0.5 ? uint(ps.piece + 0.5) : ps.part > 0.5 ? uint(ps.part + 0.5) : uint(WireColor.x + 0.5);
    target = uvec4(id, floatBitsToUint(ps.world.x), floatBitsToUint(ps.world.y), floatBitsToUint(ps.world.z));
}
)";

// Black whose alpha is the texture's red times WireColor.w, so it needs alpha blending: at 0.3 it
// leaves 70% of the colour below. It reads uv, which PLAIN leaves out.
constexpr const char* PSShadow = R"(
uniform sampler2D BaseColorTexture;
out vec4 target;
void main() {
    target = vec4(0.0, 0.0, 0.0, texture(BaseColorTexture, ps.uv).r * WireColor.w);
}
)";

// EmitCorner takes its offset in normalised device units and multiplies it by w, so that it
// survives the perspective division: (p.xy + offset * p.w) / p.w = p.xy / p.w + offset.
// EdgeHalfWidth returns LineStyle.x unchanged when LineStyle.y is not positive; otherwise the
// width varies with depth, with a factor of 1 before clamping at depth LineStyle.y. The two max
// calls keep zero and negative values out of the division and pow.
constexpr const char* GeometryCommon = R"(
in Interpolated {
    vec3 world;
    vec3 nrm;
    vec4 col;
#ifndef PLAIN
    vec2 uv;
    flat float piece;
    flat float surface;
    flat float part;
#endif
} gs[];
out Strip {
    vec4 col;
    vec4 span;
} strip;
void EmitCorner(vec4 p, vec2 offset, vec4 span, vec4 col) {
    gl_Position = vec4(p.xy + offset * p.w, p.z, p.w);
    strip.col = col;
    strip.span = span;
    EmitVertex();
}
float EdgeHalfWidth(float depth) {
    if (LineStyle.y <= 0.0) return LineStyle.x;
    float nearness = max(LineStyle.y / max(depth, 0.0001), 0.0001);
    return LineStyle.x * clamp(pow(nearness, DEPTH_FADE_POWER), NARROWEST_DEPTH_FADE, WIDEST_DEPTH_FADE);
}
)";

// Draws a point as a line of length 0, which PSEdge rounds into a disc. LineStyle.zw is the
// viewport in pixels: with a radius of 3 and a width of 800, reach is 4 and corner.x is 4 / 400 =
// 0.01. The extra pixel leaves room for the soft rim. Points at or behind the eye are dropped, as
// their w cannot be divided by.
constexpr const char* GSPoint = R"(
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
void main() {
    vec4 p = gl_in[0].gl_Position;
    if (p.w < 0.00001) return;
    vec4 col = WireColor.w > 0.5 ? vec4(WireColor.rgb, 1.0) : vec4(gs[0].col.rgb, 1.0);
    float radius = LineStyle.x;
    float reach = radius + 1.0;
    vec2 corner = reach / (LineStyle.zw * 0.5);
    EmitCorner(p, vec2(-corner.x, -corner.y), vec4(-reach, -reach, 0.0, radius), col);
    EmitCorner(p, vec2(corner.x, -corner.y), vec4(reach, -reach, 0.0, radius), col);
    EmitCorner(p, vec2(-corner.x, corner.y), vec4(-reach, reach, 0.0, radius), col);
    EmitCorner(p, vec2(corner.x, corner.y), vec4(reach, reach, 0.0, radius), col);
    EndPrimitive();
}
)";

// With Options.x set, nrm and the colour hold the normals of the two faces at the edge, and it is
// drawn only where one faces the eye and the other does not, on the outline. An end behind the eye
// is moved along the edge before any division by w: with a.w = -1 and b.w = 3 it moves about a
// quarter of the way to b. Direction and length are then measured in pixels, and an edge seen end
// on takes (1, 0) because a zero vector has no direction.
constexpr const char* GSEdge = R"(
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
void main() {
    if (Options.x > 0.5) {
        vec3 toEye = Eye.xyz - (gs[0].world + gs[1].world) * 0.5;
        vec3 second = (vec4(gs[0].col.xyz, 0.0) * World).xyz;
        if ((dot(gs[0].nrm, toEye) > 0.0) == (dot(second, toEye) > 0.0)) return;
    }
    vec4 a = gl_in[0].gl_Position;
    vec4 b = gl_in[1].gl_Position;
    const float nearest = 0.00001;
    if (a.w < nearest && b.w < nearest) return;
    if (a.w < nearest) a = mix(a, b, (nearest - a.w) / (b.w - a.w));
    if (b.w < nearest) b = mix(b, a, (nearest - b.w) / (a.w - b.w));
    vec2 halfSize = LineStyle.zw * 0.5;
    vec2 along = (b.xy / b.w - a.xy / a.w) * halfSize;
    float len = length(along);
    along = len > 0.0001 ? along / len : vec2(1.0, 0.0);
    float halfA = EdgeHalfWidth(a.w);
    float halfB = EdgeHalfWidth(b.w);
    float reachA = halfA + 1.0;
    float reachB = halfB + 1.0;
    vec2 side = vec2(-along.y, along.x);
    vec2 capA = along * reachA / halfSize;
    vec2 sideA = side * reachA / halfSize;
    vec2 capB = along * reachB / halfSize;
    vec2 sideB = side * reachB / halfSize;
    EmitCorner(a, -capA - sideA, vec4(-reachA, -reachA, len, halfA), WireColor);
    EmitCorner(a, -capA + sideA, vec4(reachA, -reachA, len, halfA), WireColor);
    EmitCorner(b, capB - sideB, vec4(-reachB, len + reachB, len, halfB), WireColor);
    EmitCorner(b, capB + sideB, vec4(reachB, len + reachB, len, halfB), WireColor);
    EndPrimitive();
}
)";

// The span holds, in pixels, the distance across the line, the distance along it, its length and
// its half width. Past either end, beyond grows, which rounds the caps. With a half width of 1,
// alpha is 1 at distance 0.5, 0.5 at 1 and 0 at 1.5, inside the extra pixel that the geometry
// stages add. Nearly clear fragments are discarded and so write no depth either.
constexpr const char* PSEdge = R"(
in Strip {
    vec4 col;
    vec4 span;
} strip;
out vec4 target;
void main() {
    float beyond = max(max(-strip.span.y, strip.span.y - strip.span.z), 0.0);
    float d = length(vec2(strip.span.x, beyond));
    float alpha = clamp(strip.span.w + 0.5 - d, 0.0, 1.0);
    if (alpha < 0.004) discard;
    target = vec4(strip.col.rgb, alpha);
}
)";

// A triangle over the whole viewport, for the composite of split drawing.
constexpr const char* VSComposite = R"(
void main() {
    gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1), 0.0, 1.0);
}
)";

// The nearest of SHARES targets per pixel, the lowest share on equal depth (that share was drawn
// first). Depths are the targets' 24-bit values read back as integers: read through a depth
// sampler they come out a little off, and the written depth must equal the drawn one.
constexpr const char* PSComposite = R"(
uniform sampler2D Colour0, Colour1, Colour2, Colour3, Colour4, Colour5;
uniform usamplerBuffer Depth0, Depth1, Depth2, Depth3, Depth4, Depth5;
uniform int TargetWidth;
out vec4 target;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int index = p.y * TargetWidth + p.x;
    uint best = 0xFFFFFFu;
    vec4 colour = vec4(0.0);
#define TAKE(c, z) { uint d = texelFetch(z, index).r >> 8; if (d < best) { best = d; colour = texelFetch(c, p, 0); } }
    TAKE(Colour0, Depth0)
#if SHARES > 1
    TAKE(Colour1, Depth1)
#endif
#if SHARES > 2
    TAKE(Colour2, Depth2)
#endif
#if SHARES > 3
    TAKE(Colour3, Depth3)
#endif
#if SHARES > 4
    TAKE(Colour4, Depth4)
#endif
#if SHARES > 5
    TAKE(Colour5, Depth5)
#endif
    if (best == 0xFFFFFFu) discard;
    target = colour;
    gl_FragDepth = float(best) / 16777215.0;
}
)";

}  // namespace

// An unknown entry point gets the shared text alone, without a main function.
std::string ShaderText(const char* entryPoint, const char* defines) {
    // GLSL wants the version ahead of everything but comments and white space, so the defines can
    // only follow it.
    std::string text = "#version 330 core\n";
    // Text follows directly behind, so the last define line has to end with a newline.
    text += defines;
    // The stages use names such as GAMMA, KEY_WRAP and DEPTH_FADE_POWER without defining them, so
    // these lines have to precede the bodies.
    text += scene::Mesh3DLighting::LightingDefines();
    text += Common;
    // Each entry point with the shared text it needs in front of it.
    struct Entry {
        const char* Name;
        const char* Prefix;
        const char* Body;
    };
    // The prefix has to suit the stage before: PSEdge reads Strip from a geometry stage, and
    // PSComposite takes no inputs from VSComposite, so neither gets PixelInput.
    static constexpr Entry entries[] = {
        {"VSMain", "", VSMain},
        {"PSMain", PixelInput, PSMain},
        {"PSId", PixelInput, PSId},
        {"PSShadow", PixelInput, PSShadow},
        {"GSPoint", GeometryCommon, GSPoint},
        {"GSEdge", GeometryCommon, GSEdge},
        {"PSEdge", "", PSEdge},
        {"VSComposite", "", VSComposite},
        {"PSComposite", "", PSComposite},
    };
    for (const Entry& entry : entries) {
        if (std::strcmp(entryPoint, entry.Name) != 0) continue;
        text += entry.Prefix;
        text += entry.Body;
    }
    return text;
}

}  // namespace tessaly::render::detail
