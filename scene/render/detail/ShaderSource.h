#pragma once
// GLSL text of the scene program; the lighting definitions go after the version line.
#include <string>

namespace tessaly::render::detail {

enum class ShaderStage { Vertex, Geometry, Fragment };

// The full text of one stage's entry point ("VSMain", "PSMain", "PSId", "PSShadow", "GSPoint",
// "GSEdge", "PSEdge", "VSComposite", "PSComposite"), version line, the given #define lines and the lighting definitions
// first.
std::string ShaderText(const char* entryPoint, const char* defines = "");

}  // namespace tessaly::render::detail
