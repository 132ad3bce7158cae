/*
 * Checks how MeshFormatRegistry picks a reader, how it merges the models of an archive, and how
 * ModelShellLoader gets there from a path, a stream or a shell item. The models are short texts
 * such as "parts=1 tris=2" that the readers of TestHost turn into triangles, so counts can be
 * worked out by hand. Failures mostly end up in a LoadReport, which LoadReport::Run returns
 * together with the scene. The shell loader takes its readers from an installed host, so its tests
 * create a ScopedTestHost first, except the one that shows what happens without it.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "TestReader.h"
#include "common/Diagnostics.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadProgress.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/ModelShellLoader.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/FileModelSource.h"
#include "scene/sources/ModelSources.h"
#include "scene/sources/StreamModelSource.h"
#include "tests/TestSupport.h"

namespace tessaly::scene {
namespace {

using scene::testing::ScopedTestHost;
using scene::testing::TestHost;
using scene::testing::WriteZip;
using scene::testing::ZipEntries;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;

// The lambda keeps its own copy of the text and builds a new stream on each call, so the source
// can be opened again and does not depend on the caller's string.
std::shared_ptr<StreamModelSource> TextSource(const std::string& name, const std::string& text) {
    return std::make_shared<StreamModelSource>(name, [text] {
        return std::make_unique<platform::MemoryStream>(std::vector<std::uint8_t>(text.begin(), text.end()));
    });
}

struct Loaded {
    std::shared_ptr<MeshScene> Scene;
    std::vector<LoadProblem> Problems;
};

// An exception out of Load comes back as an Error problem with a null scene. An empty reader name
// leaves the choice of reader to the registry.
Loaded LoadThrough(const MeshFormatRegistry& registry, const IModelSource& source, std::string_view readerName = {}) {
    auto result = LoadReport::Run([&] { return registry.Load(source, readerName); });
    return {result.Scene, result.Problems};
}

TEST(MeshFormatRegistry, DispatchesOnTheExtensionAndReportsWhatGaveNothing) {
    TestHost host;
    const auto& registry = host.Formats();
    struct Case {
        const char* name;
        const char* text;
        bool scene;
        std::vector<LoadProblem> problems;
    };
    // STP in capitals still finds the STEP reader, while in model.stp.txt only the last extension
    // counts. NotReadable is filed for a reader that returns null in silence; odd.igs shows that a
    // reader which filed its own problem gets no second one.
    const std::vector<Case> cases{
        {"model.STP", "parts=1 tris=2", true, {}},
        {"model.stp.txt",
         "parts=1 tris=2",
         false,
         {{LoadProblemCode::NoReader, "", "no reader handles 'model.stp.txt'"}}},
        {"empty.stp",
         "empty",
         false,
         {{LoadProblemCode::NotReadable, "STEP", "the STEP reader could read nothing from 'empty.stp'"}}},
        {"odd.igs", "problem", false, {{LoadProblemCode::NotRecognized, "IGES", "not a test model: 'odd.igs'"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = LoadThrough(registry, *TextSource(c.name, c.text));
        EXPECT_EQ(loaded.Scene != nullptr, c.scene);
        EXPECT_EQ(loaded.Problems, c.problems);
    }
    // A reader that throws ends the load; the exception reaches the caller (Run here).
    auto thrown = LoadThrough(registry, *TextSource("bad.stp", "throw"));
    EXPECT_EQ(thrown.Scene, nullptr);
    ASSERT_EQ(thrown.Problems.size(), 1u);
    EXPECT_EQ(thrown.Problems[0].Code, LoadProblemCode::Error);
    EXPECT_EQ(thrown.Problems[0].Reader, "");  // the reader name was restored
}

TEST(MeshFormatRegistry, ExtensionsWritersAndArguments) {
    MeshFormatRegistry registry;
    registry.Register(std::make_shared<scene::testing::TestReader>("A", std::vector<std::string>{".a", ".b"}));
    // Reader A already has .b when B brings .B. The list shows .b once and in lower case, so
    // extensions that differ only in case are one and the same.
    registry.Register(std::make_shared<scene::testing::TestReader>("B", std::vector<std::string>{".B", ".c"}));
    EXPECT_EQ(registry.Extensions(), (std::vector<std::string>{".a", ".b", ".c"}));
    // The pointers are typed although they are empty, because a bare nullptr would fit both
    // overloads of Register and not compile.
    EXPECT_THROW(registry.Register(std::shared_ptr<const IMeshFormat>()), ArgumentNullError);
    EXPECT_THROW(registry.Register(std::shared_ptr<const IMeshWriter>()), ArgumentNullError);

    struct GltfWriter final : IMeshWriter {
        std::string Name() const override { return "glTF"; }
        std::vector<std::string> Extensions() const override { return {".gltf", ".glb"}; }
        void Write(const MeshScene&, const std::string&, exporting::MeshWriteOptions&) const override {}
    };
    auto gltf = std::make_shared<GltfWriter>();
    registry.Register(gltf);
    // The lookup ignores case and covers the second extension of a writer too. An extension that
    // no writer lists gives null, not an exception.
    EXPECT_EQ(registry.WriterFor(".GLB"), gltf);
    EXPECT_EQ(registry.WriterFor(".stl"), nullptr);
}

TEST(MeshFormatRegistry, LoadWithReportsStagesAroundTheReader) {
    TestHost host;
    std::vector<LoadStage> stages;
    auto progress = LoadProgress::Begin([&](LoadStage s, std::int64_t, std::int64_t) { stages.push_back(s); });
    auto report = LoadReport::Begin();
    EXPECT_NE(host.Formats().LoadWith(*host.Step, *TextSource("a.stp", "parts=1 tris=1")), nullptr);
    // The test reader reports no stage itself, so both stages come from the registry around it.
    EXPECT_EQ(stages, (std::vector<LoadStage>{LoadStage::Reading, LoadStage::Finishing}));
}

// Model i has i + 1 triangles in each part, which gives every model its own size: Models(3,
// ".stp") makes m00.stp, m01.stp and m02.stp with 1, 2 and 3 triangles.
ZipEntries Models(int count, const std::string& extension, int parts = 1) {
    ZipEntries entries;
    for (int i = 0; i < count; ++i) {
        char name[32];
        // The leading zero makes the order by name equal to the order by number, so m02 comes
        // before m10.
        std::snprintf(name, sizeof name, "m%02d%s", i, extension.c_str());
        entries.emplace_back(name, "parts=" + std::to_string(parts) + " tris=" + std::to_string(i + 1));
    }
    return entries;
}

// An archive reads its entries one after the other: Reading tells which of the models it takes.
TEST(MeshFormatRegistry, ContainerCountsTheEntriesItReads) {
    TempDir dir;
    ZipEntries entries = Models(3, ".stp");
    // The text file sits between the models, so counting it would shift the numbers of the models
    // after it.
    entries.insert(entries.begin() + 1, {"readme.txt", "not a model"});
    WriteZip(dir / "three.zip", entries);
    TestHost host;
    std::vector<std::tuple<LoadStage, std::int64_t, std::int64_t>> reports;
    auto progress = LoadProgress::Begin(
        [&](LoadStage s, std::int64_t done, std::int64_t total) { reports.emplace_back(s, done, total); });
    auto report = LoadReport::Begin();
    ASSERT_NE(host.Formats().Load(*ModelSources::ForPath((dir / "three.zip").string())), nullptr);
    using R = std::tuple<LoadStage, std::int64_t, std::int64_t>;
    // The total is 3 although the zip has four entries, since only entries with a reader count.
    // The position starts at 1, and each model runs through Reading and Finishing before the next
    // begins.
    EXPECT_EQ(reports, (std::vector<R>{R{LoadStage::Reading, 1, 3}, R{LoadStage::Finishing, 0, 0},
                                       R{LoadStage::Reading, 2, 3}, R{LoadStage::Finishing, 0, 0},
                                       R{LoadStage::Reading, 3, 3}, R{LoadStage::Finishing, 0, 0}}));
}

TEST(MeshFormatRegistry, ContainerOfTwentyLoadsSixteenWithDistinctPartsAndAWarning) {
    TempDir dir;
    WriteZip(dir / "many.zip", Models(20, ".stp", 2));
    TestHost host;
    auto source = ModelSources::ForPath((dir / "many.zip").string());
    auto loaded = LoadThrough(host.Formats(), *source);
    ASSERT_NE(loaded.Scene, nullptr);
    const auto& scene = *loaded.Scene;
    // The count stops at the limit, so the four surplus models are not even read.
    EXPECT_EQ(host.Step->Calls, 16);
    EXPECT_TRUE(scene.IsMerged);
    EXPECT_EQ(scene.SourcePath, (dir / "many.zip").string());
    EXPECT_EQ(scene.Statistics.NodeCount, 32);
    std::int64_t vertices = 0;
    // Model i has 2 parts of i + 1 triangles with 3 vertices each. Over 16 models that is 6 x (1 +
    // 2 + ... + 16) = 6 x 136 = 816.
    for (int i = 0; i < 16; ++i) vertices += 2 * 3 * (i + 1);
    EXPECT_EQ(scene.Statistics.VertexCount, vertices);
    // Part 1 and 2 of every model stay parts of their own: 16 models x 2 parts.
    EXPECT_EQ(scene.Parts().size(), 32u);
    // Parts 0 and 1 belong to m00.stp, so index 2 is the first part of the second model. This also
    // pins the order in which models are merged.
    EXPECT_EQ(scene.Parts()[2].Name, "m01.stp#1");
    ASSERT_EQ(loaded.Problems.size(), 1u);
    EXPECT_EQ(loaded.Problems[0],
              (LoadProblem{LoadProblemCode::Warning, "STEP",
                           "only the first 16 models of 'many.zip' were loaded; 4 more were left out"}));
}

TEST(MeshFormatRegistry, ContainerKeepsMergedModelsWhenOneEntryThrows) {
    TempDir dir;
    ZipEntries entries = Models(3, ".stp");
    // The entry that throws follows m00.stp, so one model is merged before the exception and two
    // more must still be read after it.
    entries.insert(entries.begin() + 1, {"m00b.stp", "throw"});
    WriteZip(dir / "mixed.zip", entries);
    TestHost host;
    auto loaded = LoadThrough(host.Formats(), *ModelSources::ForPath((dir / "mixed.zip").string()));
    ASSERT_NE(loaded.Scene, nullptr);
    EXPECT_EQ(loaded.Scene->Nodes().size(), 3u);
    ASSERT_EQ(loaded.Problems.size(), 1u);
    EXPECT_EQ(loaded.Problems[0].Code, LoadProblemCode::Error);
    // A single file that throws ends its load with an empty reader name. Inside an archive the
    // exception is caught per entry, so the problem still names the reader and the loop goes on.
    EXPECT_EQ(loaded.Problems[0].Reader, "STEP");
    EXPECT_TRUE(loaded.Problems[0].Detail.starts_with("Failed to load 'm00b.stp' from 'mixed.zip': "))
        << loaded.Problems[0].Detail;
}

TEST(MeshFormatRegistry, FailingEntriesAreBounded) {
    TempDir dir;
    ZipEntries entries;
    // The text "empty" makes the reader return null, so these entries fail without an exception.
    for (int i = 0; i < 100; ++i) entries.emplace_back("bad" + std::to_string(1000 + i) + ".stp", "empty");
    WriteZip(dir / "bad.zip", entries);
    TestHost host;
    auto loaded = LoadThrough(host.Formats(), *ModelSources::ForPath((dir / "bad.zip").string()));
    EXPECT_EQ(loaded.Scene, nullptr);
    EXPECT_EQ(host.Step->Calls, 32);  // twice the model limit
    ASSERT_GE(loaded.Problems.size(), 2u);
    // After 32 failures the rest is given up: 100 - 32 = 68. This warning stands second to last
    // because the problem that no model was found closes the list.
    EXPECT_EQ(loaded.Problems[loaded.Problems.size() - 2],
              (LoadProblem{LoadProblemCode::Warning, "STEP",
                           "32 entries of 'bad.zip' could not be loaded, so 68 more were not tried"}));
    EXPECT_EQ(loaded.Problems.back().Code, LoadProblemCode::NoModelInArchive);
}

TEST(MeshFormatRegistry, ContainerTakesTheFirstReaderOrTheChosenOne) {
    TempDir dir;
    // The IGES model comes first in the zip, yet STEP is expected below: the order in which
    // TestHost registers its readers decides, not the order of the entries.
    WriteZip(dir / "both.zip", {{"part.igs", "parts=1 tris=5"}, {"part.stp", "parts=1 tris=7"}});
    TestHost host;
    auto source = ModelSources::ForPath((dir / "both.zip").string());
    auto any = LoadThrough(host.Formats(), *source);
    ASSERT_NE(any.Scene, nullptr);
    EXPECT_EQ(any.Scene->FormatName, "STEP");
    // The name is given in lower case while the reader calls itself "IGES", so reader names match
    // without regard to case.
    auto iges = LoadThrough(host.Formats(), *source, "iges");
    ASSERT_NE(iges.Scene, nullptr);
    EXPECT_EQ(iges.Scene->FormatName, "IGES");
    // Only one entry fits the chosen reader, and a single model is handed on without being merged.
    EXPECT_FALSE(iges.Scene->IsMerged);

    auto choices = host.Formats().InspectContainer(*source);
    // There is one choice per reader that has entries, again in the order of registration. The
    // text of a choice says "files" even for a single one.
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].ReaderName, "STEP");
    EXPECT_EQ(choices[0].EntryNames, std::vector<std::string>{"part.stp"});
    EXPECT_EQ(choices[1].ToString(), "IGES, 1 files");
    WriteFile(dir / "plain.stp", "parts=1 tris=1");
    // A source that is not a container gives an empty list and no exception, so callers can ask
    // for any source.
    EXPECT_TRUE(host.Formats().InspectContainer(FileModelSource((dir / "plain.stp").string())).empty());
}

TEST(MeshFormatRegistry, ContainerWithoutModelsNamesItsFirstEntries) {
    TempDir dir;
    ZipEntries texts;
    // Ten names are two more than the message spells out: it lists t0 to t7 and only counts the
    // other 10 - 8 = 2.
    for (int i = 0; i < 10; ++i) texts.emplace_back("t" + std::to_string(i) + ".txt", "x");
    WriteZip(dir / "texts.zip", texts);
    // A directory is not an entry that could hold a model, so a zip with nothing else is reported
    // as empty.
    WriteZip(dir / "empty.zip", {{"d/", ""}});
    TestHost host;
    auto loaded = LoadThrough(host.Formats(), *ModelSources::ForPath((dir / "texts.zip").string()));
    ASSERT_EQ(loaded.Problems.size(), 1u);
    EXPECT_EQ(loaded.Problems[0],
              (LoadProblem{LoadProblemCode::NoModelInArchive, "",
                           "'texts.zip' holds t0.txt, t1.txt, t2.txt, t3.txt, t4.txt, t5.txt, t6.txt, t7.txt and 2 "
                           "more, and none is a model a reader recognizes"}));
    loaded = LoadThrough(host.Formats(), *ModelSources::ForPath((dir / "empty.zip").string()));
    ASSERT_EQ(loaded.Problems.size(), 1u);
    EXPECT_EQ(loaded.Problems[0].Detail, "'empty.zip' is empty, or its directory could not be read");
}

TEST(MeshFormatRegistry, DamagedRarContainerReportsThatItCannotBeRead) {
    TempDir dir;
    // The file stops one byte short of the full eight-byte RAR5 signature, so there is no archive
    // structure to read.
    WriteFile(dir / "models.rar", "Rar!\x1a\x07\x01");
    ScopedTestHost host;
    auto loaded = LoadReport::Run([&] { return ModelShellLoader::Load((dir / "models.rar").string(), nullptr); });
    EXPECT_EQ(loaded.Scene, nullptr);
    // The reason comes first, then the general problem that no model was found, so a user sees why
    // the archive gave nothing.
    ASSERT_EQ(loaded.Problems.size(), 2u);
    EXPECT_TRUE(loaded.Problems[0].Detail.starts_with("Cannot read the archive 'models.rar': "));
    EXPECT_EQ(loaded.Problems[1].Code, LoadProblemCode::NoModelInArchive);
}

// --- shell loader ---

TEST(ModelShellLoader, WithoutHostLoadFileTracesAndFilesOneError) {
    std::vector<std::string> traces;
    common::Diagnostics::SetSink([&](common::TraceLevel, const std::string& line) { traces.push_back(line); });
    auto result = LoadReport::Run([] { return ModelShellLoader::LoadFile("/no/such/model.stp", {}); });
    // The sink captures the local vector by reference, so it has to be removed before the test
    // ends, or a later trace would write to a destroyed object.
    common::Diagnostics::SetSink(nullptr);
    EXPECT_EQ(result.Scene, nullptr);
    ASSERT_EQ(result.Problems.size(), 1u);
    EXPECT_EQ(result.Problems[0].Code, LoadProblemCode::Error);
    // The missing host is noticed before the path is looked at: the path does not exist either,
    // but the problem speaks of the host.
    EXPECT_NE(result.Problems[0].Detail.find("Mesh3DShellHost.Current was never installed"), std::string::npos);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("Failed to load a scene for /no/such/model.stp: "), std::string::npos) << traces[0];
    // Wrong arguments are thrown straight to the caller. These calls run outside LoadReport::Run,
    // which would turn the exception into a problem.
    EXPECT_THROW(ModelShellLoader::LoadFile(" ", {}), ArgumentError);
    EXPECT_THROW(ModelShellLoader::Load(std::shared_ptr<const IShellItem>()), ArgumentNullError);
}

TEST(ModelShellLoader, PathThatNamesNothingFilesAProblem) {
    ScopedTestHost host;
    auto result = LoadReport::Run([] { return ModelShellLoader::Load("/no/such/model.stp", nullptr); });
    EXPECT_EQ(result.Scene, nullptr);
    ASSERT_EQ(result.Problems.size(), 1u);
    // The reader name is empty because the load ends before a reader is chosen, although .stp
    // would have one.
    EXPECT_EQ(result.Problems[0],
              (LoadProblem{LoadProblemCode::NotReadable, "", "there is no file at '/no/such/model.stp'"}));
}

TEST(ModelShellLoader, FailingFileIsLoadedOnce) {
    TempDir dir;
    WriteFile(dir / "empty.stp", "empty");
    ScopedTestHost host;
    auto result = LoadReport::Run([&] { return ModelShellLoader::Load((dir / "empty.stp").string(), nullptr); });
    EXPECT_EQ(result.Scene, nullptr);
    // The loader must not try again by another route when a reader returns null: a second attempt
    // would double the work and file the problem twice.
    EXPECT_EQ(host->Step->Calls, 1);
    EXPECT_EQ(result.Problems.size(), 1u);
}

TEST(ModelShellLoader, LoadsFilesContainersAndStreams) {
    TempDir dir;
    WriteFile(dir / "a.stp", "parts=1 tris=3");
    WriteZip(dir / "b.zip", Models(2, ".igs"));
    ScopedTestHost host;
    auto file = ModelShellLoader::Load((dir / "a.stp").string(), nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->SourcePath, (dir / "a.stp").string());
    // The second argument of LoadFile is the name of a reader, whereas Load takes a stream in that
    // place.
    auto zip = ModelShellLoader::LoadFile((dir / "b.zip").string(), "IGES");
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->IsMerged);

    // A stream without a file: named by the path, read from the caller's stream.
    platform::MemoryStream stream(
        std::vector<std::uint8_t>{'p', 'a', 'r', 't', 's', '=', '1', ' ', 't', 'r', 'i', 's', '=', '1'});
    auto streamed = ModelShellLoader::Load("/virtual/c.stp", &stream);
    ASSERT_NE(streamed, nullptr);
    // The path gives the stream only a name, from which the STEP reader is found. No file stands
    // behind the scene, so its source path stays empty.
    EXPECT_EQ(streamed->SourcePath, "");

    // A stream without a path fails at the stream source's name check, as an Error problem.
    auto nameless = LoadReport::Run([&] { return ModelShellLoader::Load("", &stream); });
    EXPECT_EQ(nameless.Scene, nullptr);
    ASSERT_EQ(nameless.Problems.size(), 1u);
    EXPECT_EQ(nameless.Problems[0].Code, LoadProblemCode::Error);
}

// A shell item outside the file system that gives a stream.
class VirtualItem final : public IShellItem {
public:
    explicit VirtualItem(std::string bytes) : bytes_(std::move(bytes)) {}
    // With an empty file system path this is the only name the item has, and its .3dzip ending is
    // the one hint that the stream is a container.
    std::string ParsingName() const override { return "::{device}\\Models\\pack.3dzip"; }
    std::string FileSystemPath() const override { return {}; }
    // Every call makes a new stream over a copy of the bytes, so each starts at the beginning and
    // may outlive the item.
    std::unique_ptr<platform::Stream> OpenStream() const override {
        return std::make_unique<platform::MemoryStream>(std::vector<std::uint8_t>(bytes_.begin(), bytes_.end()));
    }

private:
    std::string bytes_;
};

TEST(ModelShellLoader, VirtualContainerItemLoadsFromItsStream) {
    TempDir dir;
    // The zip is written to disk only to get its bytes; the loader sees them through the item
    // alone.
    WriteZip(dir / "p.zip", Models(3, ".stp"));
    auto item = std::make_shared<VirtualItem>(tessaly::testing::ReadFile(dir / "p.zip"));
    ScopedTestHost host;
    auto scene = ModelShellLoader::Load(item);
    ASSERT_NE(scene, nullptr);
    // Three nodes show that the stream was opened as an archive and all its models were merged.
    EXPECT_EQ(scene->Nodes().size(), 3u);
    EXPECT_EQ(scene->SourcePath, "");
}

}  // namespace
}  // namespace tessaly::scene
