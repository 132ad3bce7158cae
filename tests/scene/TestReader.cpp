#include "TestReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"
#include "scene/loading/LoadReport.h"
#include "scene/model/MeshScene.h"

namespace tessaly::scene::testing {

std::shared_ptr<MeshScene> TestReader::Load(const IModelSource& source) const {
    // Counted before anything can fail, so tests can tell how often a reader was tried and not
    // just how often it succeeded.
    ++Calls;
    auto bytes = source.ReadAllBytes();
    std::string text(bytes.begin(), bytes.end());
    if (text.starts_with("throw")) throw InvalidDataError("test reader was told to throw");
    if (text.starts_with("problem")) {
        LoadReport::Add(LoadProblemCode::NotRecognized, "not a test model: '" + source.Name() + "'");
        return nullptr;
    }
    int parts = 0, tris = 0;
    float far = 1;
    // The result of sscanf is the number of values read. The first two are required and "far" is
    // optional, keeping its 1 when absent. Text such as "empty" matches nothing and returns null
    // without a problem.
    if (std::sscanf(text.c_str(), "parts=%d tris=%d far=%f", &parts, &tris, &far) < 2 || parts <= 0) return nullptr;
    auto scene = std::make_shared<MeshScene>();
    for (int p = 0; p < parts; ++p) {
        auto g = std::make_shared<MeshGeometry>();
        // Only the last part is stretched, which with a single part is that part.
        const float scale = p + 1 == parts ? far : 1.0f;
        for (int t = 0; t < tris; ++t) {
            float x = static_cast<float>(t);
            // Triangles share no vertices, so a part has exactly 3 x tris positions.
            g->Positions.insert(g->Positions.end(),
                                {{x * scale, 0, 0}, {(x + 1) * scale, 0, 0}, {x * scale, scale, 0}});
        }
        scene->Add(MeshNode(source.Name() + "#" + std::to_string(p + 1), g, p + 1));
    }
    scene->SourcePath = source.Path();
    scene->FormatName = name_;
    // The statistics have to wait until all nodes are added, since callers compare the node,
    // vertex and triangle counts.
    scene->UpdateStatistics();
    return scene;
}

TestHost::TestHost()
    : Step(std::make_shared<TestReader>("STEP", std::vector<std::string>{".step", ".stp", ".p21"})),
      Iges(std::make_shared<TestReader>("IGES", std::vector<std::string>{".igs", ".iges"})) {
    // The order matters: for an archive that both readers could serve, the one registered first is
    // taken.
    registry_.Register(Step);
    registry_.Register(Iges);
}

std::vector<std::string> SiblingKeys(const IModelSource& source) {
    std::vector<std::string> keys;
    for (const auto& s : source.Siblings()) keys.push_back(s->ToString());
    return keys;
}

void WriteZip(const std::filesystem::path& path, const ZipEntries& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open " << error;
    for (const auto& [name, content] : entries) {
        if (!name.empty() && name.back() == '/') {
            // A failed ASSERT only leaves this function; the calling test goes on.
            ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(archive);
            continue;
        }
        // libzip reads the bytes at zip_close and frees this copy then (an empty one it ignores).
        char* copy = nullptr;
        if (!content.empty()) {
            copy = static_cast<char*>(std::malloc(content.size()));
            std::memcpy(copy, content.data(), content.size());
        }
        // The last argument hands the buffer to libzip. It is 0 for an empty entry, which has no
        // buffer to free.
        zip_source_t* source = zip_source_buffer(archive, copy, content.size(), copy ? 1 : 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(archive);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace tessaly::scene::testing
