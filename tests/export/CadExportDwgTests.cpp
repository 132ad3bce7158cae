/*
 * Exports one generated assembly as DWG for seven version indexes and two contents, and reads the
 * files back with a probe. The wanted entity counts come first, from documents built in memory, so
 * the files are compared with the exporter's own document and not with fixed numbers. The tables
 * are keyed by content alone, because the version must not change which entities are written.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "export/MeshCadExporter.h"
#include "scene/model/MeshScene.h"
#include "tests/TestSupport.h"
#include "tests/cad/DwgProbe.h"
#include "tests/export/DrawingScenes.h"

namespace tessaly::exporting {
namespace {

// Every version index, as 3-D meshes and as the flat projected drawing of a generated
// assembly: the DWG files read back with valid checks and hold the document's entities.
TEST(CadExportDwgTests, EveryVersionIndexInBothContents) {
    const auto scene = drawingscenes::AssemblyScene();
    const auto folder = tessaly::testing::TestOutputDir() / "cad-dwg";
    std::filesystem::create_directories(folder);
    // Indexed by VersionIndex. Neighbouring indexes can share a code in DWG: 0 and 1 both give
    // AC1015, 3 and 4 both give AC1024.
    const char* expected[] = {"AC1015", "AC1015", "AC1018", "AC1024", "AC1024", "AC1027", "AC1032"};
    // The entities the files must hold, the same for every version.
    std::map<int, std::map<int, int>> wantedByContent;
    std::map<int, int> layersByContent;
    for (int content : {0, 1}) {
        MeshCadOptions options;
        options.Format = 2;
        options.Content = content;
        MeshOutlineOptions outline;
        outline.OverSurfaces = true;
        options.Outline = outline;
        const auto document = MeshCadExporter::Build(*scene, options);
        auto& wanted = wantedByContent[content];
        for (const auto& entity : document.Entities()) {
            // The keys are the object types the probe reports. A mesh is one object of type 29
            // plus one 13 per vertex and one 14 per face, so 8 vertices and 12 faces make 21
            // objects.
            if (const auto* mesh = std::get_if<cad::CadPolyfaceMesh>(&entity)) {
                ++wanted[29];
                wanted[13] += static_cast<int>(mesh->Vertices.size());
                wanted[14] += static_cast<int>(mesh->Faces.size());
            } else {
                ++wanted[std::holds_alternative<cad::CadLine>(entity) ? 19 : 78];
            }
        }
        layersByContent[content] = static_cast<int>(document.Layers().size());
    }
    for (int index = 0; index <= 6; ++index) {
        for (int content : {0, 1}) {
            SCOPED_TRACE(std::to_string(index) + (content == 1 ? " flat" : " meshes"));
            MeshCadOptions options;
            options.Format = 2;
            options.VersionIndex = index;
            options.Content = content;
            MeshOutlineOptions outline;
            outline.OverSurfaces = true;
            options.Outline = outline;
            const auto path =
                folder / ("assembly-" + std::to_string(index) + (content == 1 ? "-flat" : "-meshes") + ".dwg");
            MeshCadExporter::Export(*scene, options, path.string());
            const auto file = cad::testing::Probe(tessaly::testing::ReadFile(path));
            EXPECT_EQ(file.Version, expected[index]);

            std::map<int, int> types;
            for (const auto& [handle, object] : file.Objects) ++types[object.Type];
            auto& wanted = wantedByContent[content];
            // A type missing from either map reads as 0, so an unexpected extra object fails just
            // as a lost one does.
            for (const int type : {13, 14, 19, 29, 78}) EXPECT_EQ(types[type], wanted[type]) << "type " << type;
            // Keeps the comparison above from passing on two empty drawings.
            EXPECT_GT(content == 1 ? wanted[19] + wanted[78] : wanted[29], 0);
            EXPECT_EQ(types[51], layersByContent[content]);
        }
    }
}

}  // namespace
}  // namespace tessaly::exporting
