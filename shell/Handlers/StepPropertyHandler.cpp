/*
 * Answers both queries with the scene's "Schema" metadata value; ProductKeywords goes through
 * Details, so it shares the null check and the empty-text fallback.
 */
#include "shell/Handlers/StepHandlers.h"

namespace tessaly::shell {

std::vector<std::string> StepPropertyHandler::Details(const scene::MeshScene* scene) const {
    if (scene == nullptr) throw ArgumentNullError("scene");
    return {scene->Metadata.TryGet("Schema").value_or("")};
}

std::vector<std::string> StepPropertyHandler::ProductKeywords(const scene::MeshScene* scene) const {
    return Details(scene);
}

}  // namespace tessaly::shell
