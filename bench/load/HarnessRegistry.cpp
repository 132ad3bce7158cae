#include "HarnessRegistry.h"

#include <algorithm>
#include <cmath>

#include "iges/IgesFormat.h"
#include "scene/LoadProgress.h"
#include "scene/MeshScene.h"

namespace tessaly::bench {

namespace {

// A stand-in for the STEP reader: it reads the whole file, walks its lines (Parsing)
// and builds one flat triangle per line as a grid (Tessellating), so the harness can be run and
// timed end to end before the real readers exist. It is never part of the product.
class StandInReader final : public scene::IMeshFormat {
public:
    std::string Name() const override { return "STAND-IN"; }
    std::vector<std::string> Extensions() const override { return {".step", ".stp", ".p21"}; }

    std::shared_ptr<scene::MeshScene> Load(const scene::IModelSource& source) const override {
        using scene::LoadProgress;
        using scene::LoadStage;
        auto bytes = source.ReadAllBytes();
        std::int64_t lines = 0;
        const auto total = static_cast<std::int64_t>(bytes.size());
        for (std::int64_t i = 0; i < total; ++i) {
            if (bytes[static_cast<std::size_t>(i)] == '\n') ++lines;
            if ((i & 0xFFFFF) == 0) LoadProgress::Report(LoadStage::Parsing, i, total);
        }
        if (lines == 0) return nullptr;
        auto geometry = std::make_shared<scene::MeshGeometry>();
        const auto side = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(lines))));
        geometry->Positions.reserve(static_cast<std::size_t>(lines * 3));
        for (std::int64_t k = 0; k < lines; ++k) {
            if ((k & 0xFFFF) == 0) LoadProgress::Report(LoadStage::Tessellating, k, lines);
            auto x = static_cast<float>(k % side), z = static_cast<float>(k / side);
            geometry->Positions.insert(geometry->Positions.end(), {{x, 0, z}, {x + 1, 0, z}, {x, 0, z + 1}});
        }
        auto scene = std::make_shared<scene::MeshScene>();
        scene->Add(scene::MeshNode(source.Name(), geometry, 1));
        scene->SourcePath = source.Path();
        scene->FormatName = Name();
        scene->Unit = scene::SceneUnit::Millimeter;
        scene->UpdateStatistics();
        return scene;
    }
};

}  // namespace

const scene::MeshFormatRegistry& HarnessRegistry() {
    static const scene::MeshFormatRegistry registry = [] {
        scene::MeshFormatRegistry r;
        r.Register(std::make_shared<StandInReader>());
        iges::RegisterIgesFormat(r);
        return r;
    }();
    return registry;
}

}  // namespace tessaly::bench
