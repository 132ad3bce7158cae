// The product's registry and the exact re-export through BrepSceneWriter, with a recording exact
// writer standing in where the format's own is not wired.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "export/MeshIgesWriter.h"
#include "export/MeshStepWriter.h"
#include "export/base/MeshWriteOptions.h"
#include "platform/Exceptions.h"
#include "product/BrepFormats.h"
#include "product/BrepSceneWriter.h"
#include "product/StepProductInfo.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/model/MeshScene.h"
#include "scene/sources/ModelSources.h"
#include "tests/TestSupport.h"
#include "tests/iges/IgesTestSupport.h"

namespace tessaly::product {
namespace {

using exporting::MeshWriteOptions;

// A small IGES file: one cube solid of the given size, with its own name in the start section.
std::string IgesCube(int copies = 1) {
    // Each copy adds another cube to the same builder, so IgesCube(2) is one file with two cubes
    // and its text differs from that of IgesCube().
    iges::testing::IgesBuilder builder;
    for (int i = 0; i < copies; ++i) iges::testing::AddCube(builder);
    return builder.Text();
}

// Entries are added in the order given. The ASSERT macros return from this helper only, so after a
// failure the calling test runs on with a missing or incomplete archive.
void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the bytes must live until then; the loop binds references into entries,
        // not copies, for that reason.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // The archive is written to disk here, so a failure to read a source or write the file shows
    // up in this result and not in the adds above.
    ASSERT_EQ(zip_close(archive), 0);
}

std::shared_ptr<scene::MeshScene> LoadScene(const std::filesystem::path& path) {
    auto source = scene::ModelSources::ForPath(path.string());
    return BrepFormats::Registry().Load(*source);
}

// An exact writer that records what it was given and writes a short text.
struct RecordingWriter {
    // One record for each call of the exact writer. Title is empty both when no metadata was
    // passed and when the metadata had no title.
    struct Call {
        std::size_t Placements = 0;
        std::string Name;
        std::optional<std::string> Title;
    };
    // Shared, because the function handed to BrepSceneWriter holds its own copy of the capture;
    // the test and that copy must see the same list.
    std::shared_ptr<std::vector<Call>> Calls = std::make_shared<std::vector<Call>>();
    // Copied into the function when Function() is called, so a test has to set it before that; a
    // later change has no effect.
    std::int32_t FacesNotWritten = 0;

    BrepSceneWriter::ExactWrite Function() const {
        return [calls = Calls, notWritten = FacesNotWritten](
                   const brep::BrepModel& model, std::ostream& stream, const std::string& name,
                   const std::optional<exporting::MeshExportMetadata>& metadata) {
            calls->push_back({model.Placements.size(), name, metadata ? metadata->Title : std::nullopt});
            // The text tells the two routes apart: one placement gives "exact 1", while a faceted
            // STEP file starts with "ISO-10303-21;".
            stream << "exact " << model.Placements.size();
            return notWritten;
        };
    }
};

// Problems with a code other than Warning are dropped, so an empty result means no warnings, not a
// load or write without problems.
std::vector<std::string> Warnings(const scene::LoadReport& report) {
    std::vector<std::string> texts;
    for (const auto& problem : report.Problems()) {
        if (problem.Code == scene::LoadProblemCode::Warning) texts.push_back(problem.Detail);
    }
    return texts;
}

// Looks for part anywhere in a warning, so the tests pin the telling words and leave the rest of
// the sentence free.
bool HasWarning(const scene::LoadReport& report, const std::string& part) {
    for (const auto& text : Warnings(report))
        if (text.find(part) != std::string::npos) return true;
    return false;
}

// The order is part of what is checked: the extensions come out reader by reader, those of STEP
// before those of IGES.
TEST(FormatWiring, RegistryHoldsTheReadersAndEveryWriterInOrder) {
    const auto& registry = BrepFormats::Registry();
    std::vector<std::string> readers;
    for (const auto& reader : registry.Readers()) readers.push_back(reader->Name());
    EXPECT_EQ(readers, (std::vector<std::string>{"STEP", "IGES"}));
    EXPECT_EQ(registry.Extensions(), (std::vector<std::string>{".step", ".stp", ".p21", ".igs", ".iges"}));
    std::vector<std::string> writers;
    for (const auto& writer : registry.Writers()) writers.push_back(writer->Name());
    EXPECT_EQ(writers, (std::vector<std::string>{"STEP", "IGES", "glTF", "3MF", "FBX", "OBJ", "PLY", "STL"}));
    EXPECT_NE(dynamic_cast<const BrepSceneWriter*>(registry.WriterFor(".stp").get()), nullptr);
    EXPECT_NE(dynamic_cast<const BrepSceneWriter*>(registry.WriterFor(".IGS").get()), nullptr);
    // The writer claims fewer extensions than the reader: .p21 can be loaded but is not among the
    // extensions offered for writing.
    EXPECT_EQ(registry.WriterFor(".step")->Extensions(), (std::vector<std::string>{".step", ".stp"}));

    // ReaderFor takes a file name, not a bare extension, and ignores case. OBJ has a writer but no
    // reader, so the last lookup gives null.
    EXPECT_EQ(BrepFormats::ReaderFor("PART.IGES")->Name(), "IGES");
    EXPECT_EQ(BrepFormats::ReaderFor("Bracket.STP")->Name(), "STEP");
    EXPECT_EQ(BrepFormats::ReaderFor("part.obj"), nullptr);
}

TEST(FormatWiring, FileTypesFollowTheReaders) {
    StepProductInfo info;
    auto extensions = BrepFormats::Registry().Extensions();
    auto types = info.FileTypes();
    // Stops the test on a length mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(types.size(), extensions.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(types[i].Extension, extensions[i]);
        EXPECT_EQ(static_cast<int>(types[i].Roles), 15);
    }
    EXPECT_EQ(info.ExtensionsFor(common::FileTypeRoles::Thumbnail | common::FileTypeRoles::Preview),
              (std::vector<std::string>{".step", ".stp", ".p21", ".igs", ".iges"}));
    EXPECT_TRUE(info.ExtensionsFor(common::FileTypeRoles::WicDecode).empty());
}

// Writes one scene twice to the same path and deletes its source in between, so the source is the
// only thing that differs between the two writes.
TEST(BrepSceneWriter, ExactWhileTheSourceIsThereFacetedWithAWarningOnceItIsGone) {
    testing::TempDir dir;
    testing::WriteFile(dir / "cube.igs", IgesCube());
    auto scene = LoadScene(dir / "cube.igs");
    ASSERT_TRUE(scene);
    ASSERT_TRUE(scene->SourceStamp);

    RecordingWriter exact;
    BrepSceneWriter writer(std::make_shared<exporting::MeshStepWriter>(), exact.Function());
    EXPECT_EQ(writer.Name(), "STEP");
    MeshWriteOptions options;
    options.Metadata = exporting::MeshExportMetadata{};
    options.Metadata->Title = "Cube";
    {
        // The block ends this report before the second write begins its own, so each check sees
        // the warnings of one write only.
        auto report = scene::LoadReport::Begin();
        writer.Write(*scene, (dir / "out.step").string(), options);
        EXPECT_TRUE(Warnings(*report).empty());
    }
    ASSERT_EQ(exact.Calls->size(), 1u);
    EXPECT_EQ(exact.Calls->front().Placements, 1u);
    // The name handed to the exact writer is the output file's name without folder and extension:
    // out.step gives "out".
    EXPECT_EQ(exact.Calls->front().Name, "out");
    EXPECT_EQ(exact.Calls->front().Title, "Cube");
    EXPECT_EQ(testing::ReadFile(dir / "out.step"), "exact 1");

    // The scene stays in memory with its meshes, which is all the faceted writer needs; the exact
    // route has to read the file again.
    std::filesystem::remove(dir / "cube.igs");
    {
        auto report = scene::LoadReport::Begin();
        writer.Write(*scene, (dir / "out.step").string(), options);
        EXPECT_TRUE(HasWarning(*report, "'out.step' was written with faceted geometry"));
        EXPECT_TRUE(HasWarning(*report, "no longer exists"));
    }
    // Still the one call from the first write: with the source gone the exact writer is not called
    // at all.
    EXPECT_EQ(exact.Calls->size(), 1u);
    EXPECT_EQ(testing::ReadFile(dir / "out.step").rfind("ISO-10303-21;", 0),
              0u);  // the faceted writer's file
}

// The source still exists and is a valid IGES file, so only a comparison with its state at load
// time can tell that it no longer matches the scene.
TEST(BrepSceneWriter, ASourceThatChangedSinceTheLoadGivesFacetedOutput) {
    testing::TempDir dir;
    testing::WriteFile(dir / "cube.igs", IgesCube());
    auto scene = LoadScene(dir / "cube.igs");
    ASSERT_TRUE(scene);
    testing::WriteFile(dir / "cube.igs", IgesCube(2));  // someone saved another model under the name

    RecordingWriter exact;
    BrepSceneWriter writer(std::make_shared<exporting::MeshIgesWriter>(), exact.Function());
    MeshWriteOptions options;
    auto report = scene::LoadReport::Begin();
    writer.Write(*scene, (dir / "out.igs").string(), options);
    EXPECT_TRUE(exact.Calls->empty());
    EXPECT_TRUE(HasWarning(*report, "changed since the model was loaded"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out.igs"));
}

TEST(BrepSceneWriter, ContainerGivesTheModelsOfTheScenesFormatMerged) {
    testing::TempDir dir;
    // Two IGES models and a STEP file; the scene is an IGES scene, so the STEP entry is left out.
    WriteZip(dir / "models.zip",
             {{"a.igs", IgesCube()},
              {"notes.step", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n"},
              {"b.iges", IgesCube()}});
    auto scene = LoadScene(dir / "models.zip");
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->FormatName, "IGES");
    // The scene records the archive and not an entry in it, so reading the model again means going
    // through the entries once more, with FormatName to tell which ones belong.
    EXPECT_EQ(scene->SourcePath, (dir / "models.zip").string());

    RecordingWriter exact;
    BrepSceneWriter writer(std::make_shared<exporting::MeshStepWriter>(), exact.Function());
    MeshWriteOptions options;
    writer.Write(*scene, (dir / "merged.step").string(), options);
    ASSERT_EQ(exact.Calls->size(), 1u);
    EXPECT_EQ(exact.Calls->front().Placements, 2u);  // both IGES models, nothing of the STEP file

    // The archive-model limit bounds the re-read as it bounds the load.
    scene::Mesh3DLimitValues limits;
    // The scene was loaded before this limit was set, yet LoadModel gives one placement instead of
    // two: the limit in force at the time of the call counts.
    limits.MaximumArchiveModels = 1;
    scene::ScopedMesh3DLimits one(limits);
    auto model = BrepFormats::LoadModel(*scene);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->Placements.size(), 1u);
}

// The text of a STEP file that loads as one placement of a part named "Block", so the number of
// copies in an archive equals the number of placements expected.
std::string Block() {
    return testing::ReadFile(testing::TestDataDir() / "block.stp");
}

// Two STEP models and an IGES model in one archive, loaded as a STEP scene: the exact model holds
// the placements of both STEP models and nothing of the IGES file.
TEST(BrepSceneWriter, ZipOfTwoStepFilesAndAnIgesFileExportsTheStepModelsMerged) {
    testing::TempDir dir;
    // The IGES entry stands between the two STEP entries, so the merge must pass over it and carry
    // on to reach the second model.
    WriteZip(dir / "parts.zip", {{"first.step", Block()}, {"cube.igs", IgesCube()}, {"second.stp", Block()}});
    auto scene = LoadScene(dir / "parts.zip");
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->FormatName, "STEP");

    auto model = BrepFormats::LoadModel(*scene);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->Placements.size(), 2u);
    EXPECT_EQ(model->Placements[0].Part->Name, "Block");
    EXPECT_EQ(model->Placements[1].Part->Name, "Block");

    // The product's STEP writer: exact when the exact writer is wired, else faceted and said so.
    const auto& writer = dynamic_cast<const BrepSceneWriter&>(*BrepFormats::Registry().WriterFor(".step"));
    MeshWriteOptions options;
    auto report = scene::LoadReport::Begin();
    writer.Write(*scene, (dir / "parts.step").string(), options);
    EXPECT_EQ(testing::ReadFile(dir / "parts.step").rfind("ISO-10303-21;", 0), 0u);
    // Holds in either wiring: the faceted warning must appear exactly when the product's writer
    // has no exact writer.
    EXPECT_EQ(HasWarning(*report, "faceted geometry"), !writer.HasExactWriter());

    // The same through a recording exact writer: it is handed the merged model.
    RecordingWriter exact;
    BrepSceneWriter recording(std::make_shared<exporting::MeshStepWriter>(), exact.Function());
    recording.Write(*scene, (dir / "recorded.step").string(), options);
    ASSERT_EQ(exact.Calls->size(), 1u);
    EXPECT_EQ(exact.Calls->front().Placements, 2u);

    // A deleted archive: faceted output with the warning.
    std::filesystem::remove(dir / "parts.zip");
    // The earlier report is still alive here; the warnings of this write are looked for in the
    // newer one.
    auto after = scene::LoadReport::Begin();
    recording.Write(*scene, (dir / "recorded.step").string(), options);
    EXPECT_EQ(exact.Calls->size(), 1u);
    EXPECT_TRUE(HasWarning(*after, "'recorded.step' was written with faceted geometry"));
    EXPECT_TRUE(HasWarning(*after, "no longer exists"));
}

// An IGES scene exported as STEP reads the IGES file again with the IGES reader; a STEP scene
// reads its STEP file.
TEST(BrepSceneWriter, TheSourcesExtensionChoosesTheReader) {
    testing::TempDir dir;
    testing::WriteFile(dir / "block.stp", Block());
    auto scene = LoadScene(dir / "block.stp");
    ASSERT_TRUE(scene);
    auto model = BrepFormats::LoadModel(*scene);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->Placements.size(), 1u);
    EXPECT_EQ(model->Placements[0].Part->Name, "Block");

    // A complete STEP frame whose data section is empty: the file can be opened, but there is no
    // model to take from it.
    testing::WriteFile(dir / "empty.stp", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n");
    auto empty = scene->CopyHeader();
    empty->SourcePath = (dir / "empty.stp").string();
    // The copied header would otherwise keep the stamp taken from block.stp, which does not belong
    // to empty.stp; the failure is meant to come from reading the file.
    empty->SourceStamp.reset();
    std::string whyNot;
    EXPECT_FALSE(BrepFormats::LoadModel(*empty, &whyNot));
    EXPECT_NE(whyNot.find("could not be read again"), std::string::npos);
}

TEST(BrepSceneWriter, AFailedExactWriteKeepsThePreviousFile) {
    testing::TempDir dir;
    testing::WriteFile(dir / "cube.igs", IgesCube());
    auto scene = LoadScene(dir / "cube.igs");
    ASSERT_TRUE(scene);
    testing::WriteFile(dir / "out.step", "the user's previous file");
    BrepSceneWriter writer(std::make_shared<exporting::MeshStepWriter>(),
                           [](const brep::BrepModel&, std::ostream& stream, const std::string&,
                              const std::optional<exporting::MeshExportMetadata>&) -> std::int32_t {
                               // Plenty of output goes out before the throw, so the failure comes
                               // in the middle of a write and not before its first byte.
                               stream << std::string(100000, 'x');
                               throw InvalidDataError("a curve that cannot be written");
                           });
    MeshWriteOptions options;
    // The error reaches the caller; an exact write that fails does not fall back to faceted output
    // as a missing source does.
    EXPECT_THROW(writer.Write(*scene, (dir / "out.step").string(), options), InvalidDataError);
    EXPECT_EQ(testing::ReadFile(dir / "out.step"), "the user's previous file");
    // The two files expected are cube.igs and out.step; a leftover from the failed write would
    // make it three.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 2);  // no temporary left behind
}

// Lost faces do not turn the write into a faceted one: the exact output stays, and the count
// returned by the exact writer becomes a warning.
TEST(BrepSceneWriter, FacesNotWrittenAreReported) {
    testing::TempDir dir;
    testing::WriteFile(dir / "cube.igs", IgesCube());
    auto scene = LoadScene(dir / "cube.igs");
    ASSERT_TRUE(scene);
    RecordingWriter exact;
    exact.FacesNotWritten = 3;
    BrepSceneWriter writer(std::make_shared<exporting::MeshIgesWriter>(), exact.Function());
    MeshWriteOptions options;
    auto report = scene::LoadReport::Begin();
    writer.Write(*scene, (dir / "out.iges").string(), options);
    EXPECT_TRUE(HasWarning(*report, "3 faces could not be written to 'out.iges'"));
    EXPECT_EQ(testing::ReadFile(dir / "out.iges"), "exact 1");
}

TEST(BrepSceneWriter, WithoutAnExactWriterOrASourceTheOutputIsFacetedWithAReason) {
    testing::TempDir dir;
    testing::WriteFile(dir / "cube.igs", IgesCube());
    auto loaded = LoadScene(dir / "cube.igs");
    ASSERT_TRUE(loaded);
    MeshWriteOptions options;
    {
        // An empty function stands for a format without an exact writer. The source is still
        // there, so the warning must give the missing writer as the reason.
        BrepSceneWriter noExact(std::make_shared<exporting::MeshIgesWriter>(), BrepSceneWriter::ExactWrite{});
        auto report = scene::LoadReport::Begin();
        noExact.Write(*loaded, (dir / "faceted.igs").string(), options);
        EXPECT_TRUE(HasWarning(*report, "no exact IGES writer"));
        EXPECT_TRUE(std::filesystem::exists(dir / "faceted.igs"));
    }
    {
        auto streamed = loaded->CopyHeader();
        // CopyHeader does not bring the nodes along, so they are added by hand; the copy then has
        // geometry for the faceted writer but no path to read again.
        for (const auto& node : loaded->Nodes()) streamed->Add(node);
        streamed->SourcePath.clear();
        RecordingWriter exact;
        BrepSceneWriter writer(std::make_shared<exporting::MeshIgesWriter>(), exact.Function());
        auto report = scene::LoadReport::Begin();
        writer.Write(*streamed, (dir / "streamed.igs").string(), options);
        EXPECT_TRUE(exact.Calls->empty());
        EXPECT_TRUE(HasWarning(*report, "not loaded from a file"));
    }
    // The temporary RecordingWriter may go at once, because the function keeps the shared call
    // list alive. A path of blanks only is refused with an exception, not a warning.
    BrepSceneWriter writer(std::make_shared<exporting::MeshIgesWriter>(), RecordingWriter().Function());
    EXPECT_THROW(writer.Write(*loaded, "  ", options), ArgumentError);
}

}  // namespace
}  // namespace tessaly::product
