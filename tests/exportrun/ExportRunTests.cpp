// The export run without the page: naming, the run's own rules, what the pictures carry and
// how they frame the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Localization.h"
#include "export/run/ExportRun.h"
#include "platform/Exceptions.h"
#include "tests/TestSupport.h"
#include "tests/export/DrawingSupport.h"
#include "tests/render/RendererTestSupport.h"

namespace tessaly::exporting {
namespace {

namespace fs = std::filesystem;

// One ExportName serves all the cases, and only its pattern and the object passed to Resolve
// change between them. The cases pin two different endings for a token: an unknown one such as
// {nam} stays in the text as written, while {wireframe}, which has no value set here, vanishes.
// When {object} has nothing to insert, the separator left in front of it goes too, so "bracket_"
// becomes "bracket".
TEST(ExportName, ResolvesTokensIgnoringCaseAndCleansTheResult) {
    struct Case {
        std::string Pattern;
        std::optional<std::string> Object;
        std::string Expected;
    };
    ExportName name;
    name.Name = "bracket";
    name.View = "Current view";
    name.Size = "512";
    name.Style = "outline";
    name.Format = "PNG";
    name.Folder = "parts";
    // Single digits check the padding: 7:08:09 has to come out as 07-08-09, with hyphens where a
    // clock would show colons.
    name.Time = common::DateTime(2024, 3, 5, 7, 8, 9);
    const Case cases[] = {
        {"{NAME}_{Size}", std::nullopt, "bracket_512"},
        {"{name}_{view}_{size}", std::nullopt, "bracket_Current view_512"},
        {"{folder}/{name}.{format}", std::nullopt, "parts_bracket.PNG"},
        {"{date} {time}", std::nullopt, "2024-03-05 07-08-09"},
        {"{name}_{object}", std::string("lid:top"), "bracket_lid_top"},
        {"{name}_{object}", std::nullopt, "bracket"},
        {"{nam}{style}{wireframe}", std::nullopt, "{nam}outline"},
    };
    for (const Case& c : cases) {
        name.Pattern = c.Pattern;
        EXPECT_EQ(name.Resolve(c.Object), c.Expected) << c.Pattern;
    }
    // A value that looks like a later token is replaced by that token's step.
    name.Pattern = "{name}";
    name.Name = "{size}";
    EXPECT_EQ(name.Resolve(), "512");
    // The upper-case token shows that NamesObject ignores case just as Resolve does.
    name.Pattern = "a{OBJECT}";
    EXPECT_TRUE(name.NamesObject());
    name.Pattern = "{name}";
    EXPECT_FALSE(name.NamesObject());
}

TEST(ExportName, CleanTable) {
    // A run of forbidden characters gives a single underscore: in the fifth row the control
    // character and "<" together become one, as do ">|" and the three characters before "d".
    // Underscores already in the text are not merged, so "a_-_b" loses only its hyphen and keeps
    // both. Text made of nothing but separators ends up empty, and letters outside ASCII pass
    // through.
    const std::pair<std::string, std::string> cases[] = {
        {"lid:top", "lid_top"},           {"-lid--2-", "lid-2"},          {"a_-_b", "a__b"},
        {"  two  spaces ", "two spaces"}, {"a\x01<b>|c*?\"d", "a_b_c_d"}, {"/\\", ""},
        {"Größe 東京", "Größe 東京"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ExportName::Clean(text), expected) << text;
}

TEST(ExportRunValues, SizesKeepWholeNumbersFrom1To16384InOrder) {
    // Entries that don't qualify are dropped one by one without spoiling the rest of the list.
    // Duplicates stay, a leading plus and surrounding blanks are accepted, 1.5 is dropped rather
    // than cut to 1, and a number too long for an int is dropped rather than wrapped or thrown.
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"0, 256, abc, 20000, 256", {256, 256}},
        {" +12 ,, -5, 16384, 16385, 1.5", {12, 16384}},
        {"", {}},
        {"99999999999999999999", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ExportRun::ParseSizes(text), expected) << text;
}

TEST(ExportRunValues, CompanionsListFourAndCountTheRest) {
    EXPECT_EQ(ExportRun::Companions({}), std::nullopt);
    // Names that differ only in case count as one file, and the first spelling is the one shown.
    EXPECT_EQ(ExportRun::Companions({"a.bin", "A.BIN"}), "a.bin");
    EXPECT_EQ(ExportRun::Companions({"a", "b", "c", "d"}), "a, b, c, d");
    // With five names the first four are listed and the remaining one is passed as a count. The
    // expected text is built from the same localized format, so the check doesn't depend on its
    // wording.
    EXPECT_EQ(ExportRun::Companions({"a", "b", "c", "d", "e"}),
              common::Localization::GetString("ExportMoreFilesFormat", std::string("a, b, c, d"), std::int64_t{1}));
}

TEST(ExportRunValues, ObjectFilesGetUniqueNamesAndExistingOnesAreLeftAlone) {
    const fs::path folder = tessaly::testing::TestOutputDir() / "exportrun" / "export-objects";
    // The folder has a fixed path, so the lid-bracket.dxf written further down would still be
    // there on the next run if it were not emptied first.
    fs::remove_all(folder);
    fs::create_directories(folder);
    ExportRequest request;
    request.Folder = folder.string();
    request.Extension = ".dxf";
    request.Names = {"bracket"};
    request.FirstName.Pattern = "{name}";
    request.FirstName.Name = "bracket";
    // With overwriting allowed, the names below depend only on what this run has already handed
    // out.
    request.Overwrite = true;
    // The same list goes into every call, which is how a later object learns of the names given
    // before it; clearing it starts a new run.
    std::vector<std::string> taken;
    const std::string names[] = {"lid", "lid", "LID", " ", "base/plate"};
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back(fs::path(ExportRun::ObjectPath(request, names[i], i, taken)).filename());
    // The pattern has no {object}, so the object's name is appended. The third name, "LID",
    // clashes with "lid" when case is ignored, and since _2 is already used it gets _3. The blank
    // name at index 3 becomes bracket_3, and the slash in "base/plate" turns into an underscore
    // instead of a subfolder.
    EXPECT_EQ(paths, (std::vector<std::string>{"bracket_lid.dxf", "bracket_lid_2.dxf", "bracket_LID_3.dxf",
                                               "bracket_3.dxf", "bracket_base_plate.dxf"}));

    // Now the pattern places the object itself, so nothing more is appended.
    request.FirstName.Pattern = "{object}-{name}";
    taken.clear();
    EXPECT_EQ(fs::path(ExportRun::ObjectPath(request, "lid", 0, taken)).filename(), "lid-bracket.dxf");
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // ObjectPath looks for it.
    std::ofstream(folder / "lid-bracket.dxf") << "old";
    request.Overwrite = false;
    // Without this, "lid-bracket.dxf" would still be listed from the call above, and the empty
    // answer could not be put down to the existing file.
    taken.clear();
    EXPECT_EQ(ExportRun::ObjectPath(request, "lid", 0, taken), "");
}

TEST(ExportRunValues, AModelKindWithoutAWriterFailsWithItsText) {
    ExportRequest request;
    request.Mode = ExportPageMode::Model;
    request.NoWriterText = "no writer here";
    request.Names = {"bracket"};
    try {
        ExportRun::Write(render::testing::MakeScene({{{0, 0, 0}, 1}}), request);
        // Reached only if Write returns normally; an exception of another type is not caught here
        // and fails the test through the framework.
        ADD_FAILURE() << "no exception";
    } catch (const InvalidOperationError& e) {
        EXPECT_EQ(std::string(e.what()), "no writer here");
    }
}

// ---- pictures ---------------------------------------------------------------------------

// A picture request for one framed view of a scene.
ExportRequest PictureRequest(const fs::path& folder, const std::string& extension, scene::MeshViewKind view, int size) {
    ExportRequest request;
    request.Mode = ExportPageMode::Images;
    request.Folder = folder.string();
    request.Extension = extension;
    // With one name, one shot and one size the run writes a single file, "picture" plus the
    // extension, which the tests below read back from the folder.
    request.Names = {"picture"};
    request.Shots = {{view, nullptr}};
    request.Sizes = {size};
    request.SampleCount = 1;
    return request;
}

MeshExportMetadata SampleMetadata() {
    MeshExportMetadata metadata;
    metadata.Title = "Bracket \xC3\xA9";  // a non-ASCII letter goes into UTF-8 text
    metadata.Author = "Ada";
    metadata.Subject = "STEP";
    // The semicolon matters: the PNG text chunk keeps the string whole, while the XMP packet must
    // list steel and bracket as two items.
    metadata.Keywords = "steel; bracket";
    metadata.Creator = "Tessaly V1";
    metadata.Producer = "Tessaly V1";
    metadata.Created = common::DateTime(2024, 5, 1, 14, 3, 9);
    return metadata;
}

// The text chunks of a PNG file: keyword and text, from tEXt and uncompressed iTXt.
std::vector<std::pair<std::string, std::string>> PngTexts(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> texts;
    // Chunks start after the eight-byte PNG signature.
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: four each for length, type and checksum, with no data.
    while (at + 12 <= bytes.size()) {
        const auto length = static_cast<std::size_t>(
            static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
            static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]));
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        const std::size_t zero = data.find('\0');
        if (type == "tEXt") texts.emplace_back(data.substr(0, zero), data.substr(zero + 1));
        if (type == "iTXt") {
            // keyword \0 flag method language \0 translated \0 text
            std::size_t language = zero + 3;
            // For the keyword "Title" the first zero is at 5, the flag and method bytes are at 6
            // and 7, and the language starts at 8. If language and translated keyword are both
            // empty, the translated part starts at 9 and the text at 10.
            std::size_t translated = data.find('\0', language) + 1;
            std::size_t text = data.find('\0', translated) + 1;
            texts.emplace_back(data.substr(0, zero), data.substr(text));
        }
        // The length field counts the data alone, so the twelve bytes around it are added to reach
        // the next chunk.
        at += 12 + length;
    }
    return texts;
}

// With document information a PNG carries it as text chunks and an XMP packet, and every other
// format that holds metadata carries the packet; without it nothing is added.
TEST(ExportRunPictures, DocumentInformationGoesIntoThePicture) {
    testing::TempDir dir;
    const auto scene = render::testing::MakeScene({{{0, 0, 0}, 1}});
    ExportRequest request = PictureRequest(dir.Path(), ".png", scene::MeshViewKind::Perspective, 64);
    request.Metadata = SampleMetadata();
    ASSERT_EQ(ExportRun::Write(scene, request).Written, 1);
    const auto texts = PngTexts(testing::ReadFile(dir / "picture.png"));
    using Texts = std::vector<std::pair<std::string, std::string>>;
    // This has to stop the test on failure, because the lines below take the first six entries and
    // index the seventh.
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(Texts(texts.begin(), texts.begin() + 6), (Texts{{"Title", "Bracket \xC3\xA9"},
                                                              {"Author", "Ada"},
                                                              {"Description", "STEP"},
                                                              {"Keywords", "steel; bracket"},
                                                              {"Software", "Tessaly V1"},
                                                              {"Creation Time", "2024-05-01T14:03:09.0000000"}}));
    EXPECT_EQ(texts[6].first, "XML:com.adobe.xmp");
    const std::string& xmp = texts[6].second;
    for (const char* part :
         {"<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Bracket \xC3\xA9</rdf:li></rdf:Alt></dc:title>",
          "<dc:creator><rdf:Seq><rdf:li>Ada</rdf:li></rdf:Seq></dc:creator>",
          "<dc:subject><rdf:Bag><rdf:li>steel</rdf:li><rdf:li>bracket</rdf:li></rdf:Bag></dc:subject>",
          "<xmp:CreatorTool>Tessaly V1</xmp:CreatorTool>",
          "<xmp:CreateDate>2024-05-01T14:03:09.0000000</xmp:CreateDate>"})
        EXPECT_NE(xmp.find(part), std::string::npos) << part;

    for (const platform::PictureEncoder* encoder : platform::PictureEncoder::All()) {
        // PNG was checked in detail above, and an encoder that can't run on this machine has
        // nothing to show.
        if (!encoder->SupportsMetadata() || !encoder->IsAvailable() || encoder->Name() == "PNG") continue;
        const std::string extension(encoder->Extensions().front());
        SCOPED_TRACE(extension);
        ExportRequest other = PictureRequest(dir.Path(), extension, scene::MeshViewKind::Perspective, 64);
        other.Metadata = SampleMetadata();
        ExportRun::Write(scene, other);
        // The raw file bytes are searched, so the packet has to be stored as plain text in each of
        // these formats.
        EXPECT_NE(testing::ReadFile(dir / ("picture" + extension)).find("<dc:title>"), std::string::npos);
    }

    // The next write goes to the same picture.png, so an empty list also shows that the earlier
    // file was replaced.
    request.Metadata.reset();
    ExportRun::Write(scene, request);
    EXPECT_TRUE(PngTexts(testing::ReadFile(dir / "picture.png")).empty());
}

// Free margins of a picture's drawn pixels (alpha of at least 12, where the soft shadow shows):
// left, right, top, bottom.
std::array<int, 4> Margins(const drawing::Picture& picture) {
    // The limits start outside the picture so that the first drawn pixel sets all four. A blank
    // picture leaves them there and reports its full width or height as every margin.
    int left = picture.Width, right = -1, top = picture.Height, bottom = -1;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x)
            if (picture.At(x, y)[3] >= 12) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // In a picture 256 wide with drawn columns 10 to 245, the left margin is 10 and the right is
    // 255 - 245 = 10.
    return {left, picture.Width - 1 - right, top, picture.Height - 1 - bottom};
}

// A framed picture centres the model and, seen from above, its ground shadow; the picture from the
// model's box centre left the free room lopsided.
TEST(ExportRunPictures, FramedPicturesCentreTheModelWithItsShadow) {
    testing::TempDir dir;
    // A tall block beside a low wide one: the box centre is far from the picture's.
    const auto scene = render::testing::MakeScene({{{0, 1, 0}, 1}, {{2.5f, -0.5f, 1}, 0.5f}});
    for (const auto view : {scene::MeshViewKind::Perspective, scene::MeshViewKind::Front, scene::MeshViewKind::Side}) {
        SCOPED_TRACE(static_cast<int>(view));
        constexpr int Size = 256;
        ExportRequest request = PictureRequest(dir.Path(), ".png", view, Size);
        ASSERT_EQ(ExportRun::Write(scene, request).Written, 1);
        const auto picture = drawing::ReadPng(dir / "picture.png");
        ASSERT_TRUE(picture);
        const auto m = Margins(*picture);
        // Catches a blank picture, whose margins of 256 and 256 would otherwise pass as perfectly
        // centred.
        ASSERT_LT(m[0] + m[1], Size);
        // Integer division allows a difference of 6 pixels at this size.
        EXPECT_LE(std::abs(m[0] - m[1]), Size / 40) << m[0] << " left, " << m[1] << " right";
        EXPECT_LE(std::abs(m[2] - m[3]), Size / 40) << m[2] << " top, " << m[3] << " bottom";
        // The framing keeps its margin: nothing touches the border.
        for (int margin : m) EXPECT_GT(margin, 0);
    }
}

// The current view keeps its direction, but the square picture holds the whole model and its
// shadow, however the view was shaped, panned, zoomed or exploded.
TEST(ExportRunPictures, CurrentViewFramesTheModelAndItsShadow) {
    testing::TempDir dir;
    const auto scene = render::testing::MakeScene({{{0, 1, 0}, 1}, {{2.5f, -0.5f, 1}, 0.5f}});
    const scene::Mesh3DCamera fitted = scene::Mesh3DCamera::ForScene(scene.get());
    struct Case {
        const char* name;
        float dx, zoom, explode;
    } cases[] = {
        {"as fitted", 0, 1, 0},
        {"panned to the side", 0.6f, 1, 0},
        {"zoomed in", 0, 2.5f, 0},
        {"exploded", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so a pan or zoom doesn't carry over into the next one.
        auto camera = std::make_shared<scene::Mesh3DCamera>(fitted);
        camera->Yaw = 1.1f;
        camera->Pitch = -0.6f;
        // A zoom of 2.5 brings the camera to 0.4 of the fitted distance.
        camera->Distance /= c.zoom;
        // The pan is a share of the fitted distance, which keeps it in proportion to the scene and
        // independent of the zoom above.
        camera->Target.X += c.dx * fitted.Distance;
        auto snapshot = std::make_shared<MeshViewSnapshot>();
        snapshot->Scene = scene;
        snapshot->Camera = camera;
        snapshot->Explode = c.explode;
        constexpr int Size = 256;
        ExportRequest request = PictureRequest(dir.Path(), ".png", scene::MeshViewKind::Perspective, Size);
        // Replaces the helper's shot, which has no snapshot, with one that carries the view's
        // camera and explode amount.
        request.Shots = {{scene::MeshViewKind::Perspective, snapshot}};
        ASSERT_EQ(ExportRun::Write(scene, request).Written, 1);
        const auto picture = drawing::ReadPng(dir / "picture.png");
        ASSERT_TRUE(picture);
        const auto m = Margins(*picture);
        ASSERT_LT(m[0] + m[1], Size);
        // Only a free border is required here; unlike the fixed views above, centring is not
        // checked.
        for (int margin : m) EXPECT_GT(margin, 0) << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
        // Only the framing changed: the picture looks from where the view looked.
        const auto shot = ExportRun::CameraFor(*scene, request.Shots.front());
        // Exact comparison is intended: the angles must be carried over unchanged, while target
        // and distance may differ.
        EXPECT_EQ(shot.Yaw, camera->Yaw);
        EXPECT_EQ(shot.Pitch, camera->Pitch);
    }
}

}  // namespace
}  // namespace tessaly::exporting
