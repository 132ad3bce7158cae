#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "export/cad/CadWriter.h"
#include "tests/TestSupport.h"
#include "tests/cad/DwgScenes.h"

namespace tessaly::exporting::cad {
namespace {

TEST(DwgFiles, WritesEveryVersionIntoTheOutputFolder) {
    const auto folder = tessaly::testing::TestOutputDir() / "dwg";
    std::filesystem::create_directories(folder);
    for (const auto version : {CadVersion::AC1015, CadVersion::AC1018, CadVersion::AC1024, CadVersion::AC1027, CadVersion::AC1032}) {
        const std::string code(VersionCode(version));
        CadWriter::Write(testing::MeshScene(version), CadFormat::Dwg, (folder / ("mesh-" + code + ".dwg")).string());
        CadWriter::Write(testing::FlatScene(version), CadFormat::Dwg, (folder / ("flat-" + code + ".dwg")).string());
    }
}

}  // namespace
}  // namespace tessaly::exporting::cad
