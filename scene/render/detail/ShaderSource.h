#pragma once
// GLSL text of the scene program; the lighting definitions go after the version line.
#include <string>

namespace tessaly::render::detail {

enum class ShaderStage { Vertex, Geometry, Fragment };

// The full text of one stage's entry point ("VSMain", "PSMain", "PSId", "PSShadow", "GSPoint",
// "GSEdge", "PSEdge"), version line and lighting definitions first.
std::string ShaderText(const char* entryPoint);

}  // namespace tessaly::render::detail
