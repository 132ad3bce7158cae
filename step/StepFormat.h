#pragma once
// The reader of ISO 10303-21 (STEP) exchange files: indexes the records, interprets them into an
// exact model and tessellates it into a scene. Holds no state; one instance serves every thread.
#include <memory>
#include <string>
#include <vector>

#include "brep/IBrepFormat.h"
#include "scene/loading/IMeshFormat.h"
#include "step/StepModel.h"

namespace tessaly::scene {
class MeshFormatRegistry;
}

namespace tessaly::step {

class StepFormat final : public scene::IMeshFormat, public brep::IBrepFormat {
public:
    std::string Name() const override { return "STEP"; }
    std::vector<std::string> Extensions() const override { return {".step", ".stp", ".p21"}; }

    // The scene of the source, or null when it holds no model or the scene has no node.
    std::shared_ptr<scene::MeshScene> Load(const scene::IModelSource& source) const override;
    // The interpreted model of the source, or null (with a NotRecognized problem) when its bytes
    // are not a STEP exchange structure.
    std::shared_ptr<StepModel> Read(const scene::IModelSource& source) const;
    std::shared_ptr<StepModel> Read(const scene::IModelSource* source) const;
    // The exact model of Read, or null.
    std::shared_ptr<brep::BrepModel> ReadBrep(const scene::IModelSource& source) const override;
};

// Adds a STEP reader to a registry (tests and tools; the product wires its own registry).
void RegisterStepFormat(scene::MeshFormatRegistry& registry);

}  // namespace tessaly::step
