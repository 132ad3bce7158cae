/*
 * Exercises the ways a model's bytes are reached: plain files, archives, caller-supplied streams
 * and shell items. A source is chosen from the path, tells its name, path and siblings, and opens
 * or reads its content. Reading is bounded by a size limit, by a declared size and by the current
 * load deadline, which the tests set up before they read. Small stream classes imitate input that
 * arrives in pieces or does not end, and temporary folders supply real files.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstring>

#include "platform/Exceptions.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/sources/ArchiveModelSource.h"
#include "scene/sources/FileModelSource.h"
#include "scene/sources/ModelSources.h"
#include "scene/sources/ShellModelSource.h"
#include "scene/sources/StreamModelSource.h"
#include "tests/TestSupport.h"

namespace tessaly::scene {
namespace {

using tessaly::testing::TempDir;
using tessaly::testing::WriteFile;

// A stream that cannot seek, over a text.
class PipeStream final : public platform::Stream {
public:
    explicit PipeStream(std::string text) : text_(std::move(text)) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        // Hands out at most 1000 bytes a call, so a reader has to loop: 5000 bytes take five reads
        // and the sixth returns 0 for the end. at_ stays within the text, which keeps the unsigned
        // subtraction from wrapping.
        std::size_t n = std::min(buffer.size(), std::min<std::size_t>(1000, text_.size() - at_));
        std::memcpy(buffer.data(), text_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

TEST(ModelSources, ContainerNames) {
    struct Case {
        const char* path;
        bool container;
        bool rar;
    };
    // The last extension of the file name decides, ignoring case. "a.zip.step" is therefore a
    // model, a bare "zip" has no extension, and an archive name on a folder does not count.
    for (auto c : {Case{"a.ZIP", true, false}, Case{"dir/a.3DRAR", true, true}, Case{"a.zip.step", false, false},
                   Case{"a.3dzip", true, false}, Case{"a.rar", true, true}, Case{"zip", false, false},
                   Case{"x.zip/a.stp", false, false}}) {
        EXPECT_EQ(ModelSources::IsContainer(c.path), c.container) << c.path;
        EXPECT_EQ(ModelSources::IsRarContainer(c.path), c.rar) << c.path;
    }
}

TEST(ModelSources, ForPathPicksTheSourceKind) {
    TempDir dir;
    // Neither file is created, so the kind of source has to follow from the name alone.
    auto archive = ModelSources::ForPath((dir / "m.3dzip").string());
    EXPECT_NE(dynamic_cast<ArchiveModelSource*>(archive.get()), nullptr);
    auto file = ModelSources::ForPath((dir / "m.stp").string());
    ASSERT_NE(dynamic_cast<FileModelSource*>(file.get()), nullptr);
    EXPECT_EQ(file->Name(), "m.stp");
    EXPECT_EQ(file->Path(), (dir / "m.stp").string());
    EXPECT_THROW(ModelSources::ForPath(" "), ArgumentError);
}

TEST(FileModelSource, SiblingsListTheOtherFilesOnly) {
    TempDir dir;
    WriteFile(dir / "a.stp", "a");
    WriteFile(dir / "b.igs", "b");
    std::filesystem::create_directory(dir / "sub");
    WriteFile(dir / "sub" / "c.stp", "c");
    FileModelSource source((dir / "a.stp").string());
    std::vector<std::string> names;
    for (const auto& s : source.Siblings()) names.push_back(s->Name());
    // The source's own file, the folder "sub" and the file inside it are all left out: siblings
    // come from the same folder, without descending.
    EXPECT_EQ(names, std::vector<std::string>{"b.igs"});
    auto bytes = source.ReadAllBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a");
    EXPECT_THROW(FileModelSource(""), ArgumentError);
}

TEST(FileModelSource, LinkedFileIndexStopsAtTheSearchLimitWithOneWarning) {
    TempDir dir;
    WriteFile(dir / "root.stp", "r");
    std::filesystem::create_directories(dir / "parts" / "deep");
    // The top folder holds just two files, so reaching the limit of four requires a search that
    // descends into parts/deep.
    for (int i = 0; i < 6; ++i) WriteFile(dir / "parts" / "deep" / ("p" + std::to_string(i) + ".stp"), "p");
    WriteFile(dir / ".hidden.stp", "h");
    Mesh3DLimitValues limits;
    limits.MaximumLinkedSearchFiles = 4;
    // The limits and the report have to be in place before the source builds its index; otherwise
    // the search would run under other limits and its warning would miss this report.
    ScopedMesh3DLimits scoped(limits);
    auto report = LoadReport::Begin();
    FileModelSource source((dir / "root.stp").string());
    // The file names all differ, so four files found also means four keys.
    EXPECT_EQ(source.LinkedFiles().Count(), 4u);
    // Stopping early is reported as a single warning, and the files found so far stay usable.
    ASSERT_EQ(report->Problems().size(), 1u);
    EXPECT_EQ(report->Problems()[0].Code, LoadProblemCode::Warning);
    EXPECT_NE(report->Problems()[0].Detail.find("stopped after 4 files"), std::string::npos);
    EXPECT_EQ(&source.LinkedFiles(), &source.LinkedFiles());  // built once
}

TEST(LinkedFileIndex, KeysAreFileNamesIgnoringCase) {
    // Both slash and backslash end a folder name, so the first two paths share the key "b.stp" and
    // come back together in the order given. The entries without a file name must not upset the
    // index.
    LinkedFileIndex index({"a/B.stp", "c\\b.STP", "", "//", "x.igs"});
    EXPECT_EQ(index.Find("b.stp"), (std::vector<std::string>{"a/B.stp", "c\\b.STP"}));
    EXPECT_EQ(index.Find("X.IGS").size(), 1u);
    EXPECT_TRUE(index.Find("none").empty());
}

TEST(StreamModelSource, ChecksItsArgumentsAndReadsNonSeekableStreams) {
    EXPECT_THROW(StreamModelSource(" ", [] { return std::make_unique<platform::MemoryStream>(); }), ArgumentError);
    EXPECT_THROW(StreamModelSource("a.stp", nullptr), ArgumentNullError);
    StreamModelSource source("a.stp", [] { return std::make_unique<PipeStream>("0123456789"); });
    auto bytes = source.ReadAllBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    // A stream has no folder around it, hence no siblings and an empty path.
    EXPECT_TRUE(source.Siblings().empty());
    EXPECT_EQ(source.Path(), "");
}

TEST(StreamModelSource, ReadAllBytesIsBoundedBySizeLimit) {
    Mesh3DLimitValues limits;
    limits.MaximumArchiveEntryMegabytes = 1;
    ScopedMesh3DLimits scoped(limits);
    // One byte more than the limit of 1 megabyte, which is 1,048,576 bytes.
    std::string big((1 << 20) + 1, 'x');
    // A seekable stream can reveal its length in advance, while the pipe shows its size only as it
    // is read; the limit must hold for both.
    for (bool seekable : {false, true}) {
        StreamModelSource source("big.stp", [&]() -> std::unique_ptr<platform::Stream> {
            if (seekable)
                return std::make_unique<platform::MemoryStream>(std::vector<std::uint8_t>(big.begin(), big.end()));
            return std::make_unique<PipeStream>(big);
        });
        EXPECT_THROW(source.ReadAllBytes(), IoError) << seekable;
    }
    // Exactly the limit is still accepted.
    StreamModelSource exact("ok.stp", [] { return std::make_unique<PipeStream>(std::string(1 << 20, 'y')); });
    EXPECT_EQ(exact.ReadAllBytes().size(), 1u << 20);
}

// A declared size is held to: the bytes go into storage of exactly that size, and a stream that
// delivers fewer or more fails. In-memory bytes are shared, not copied.
TEST(ReadAllBytesBounded, HoldsStreamsToTheirDeclaredSize) {
    struct Case {
        std::string content;
        // Zero means that no size is declared, so just the general limit applies: ten bytes pass,
        // while one byte over 1,048,576 fails.
        std::int64_t declared;
        const char* failure;  // part of the message, or null for success
    } cases[] = {
        {"0123456789", 10, nullptr},
        {"0123456789", 0, nullptr},
        {"01234", 10, "'e.stp' ended after 5 of the 10 bytes it declares"},
        {std::string(5000, 'x'), 1000, "'e.stp' holds more than the 1,000 bytes it declares"},
        {std::string((1 << 20) + 1, 'x'), 0, "more than 1,048,576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.size());
        PipeStream stream(c.content);
        try {
            auto bytes = ReadAllBytesBounded(stream, 1 << 20, "e.stp", c.declared);
            // Reached when nothing was thrown, so a case that expects a failure is caught here.
            EXPECT_EQ(c.failure, nullptr);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
        } catch (const IoError& e) {
            // Has to stop the test for an unexpected error, because the search below cannot take a
            // null text.
            ASSERT_NE(c.failure, nullptr) << e.Message();
            EXPECT_NE(e.Message().find(c.failure), std::string::npos) << e.Message();
        }
    }
    platform::MemoryStream memory(std::vector<std::uint8_t>{1, 2, 3, 4});
    // Moves past the first byte, so the result must point one byte into the stream's own storage
    // and cover the remaining three.
    memory.Seek(1);
    auto shared = ReadAllBytesBounded(memory, 10, "m.stp");
    EXPECT_EQ(shared.data(), memory.Data().data() + 1);
    EXPECT_EQ(shared.size(), 3u);
}

// An endless stream that cancels the load after a few reads: the read loop must notice.
class CancellingStream final : public platform::Stream {
public:
    // Keeps a reference, so the deadline has to outlive the stream.
    explicit CancellingStream(const LoadDeadline& deadline) : deadline_(deadline) {}
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        // The third read cancels but still delivers a full buffer. Since the stream does not
        // report an end, the reader has to look at the deadline itself to get out.
        if (++Reads == 3) deadline_.Cancel();
        std::memset(buffer.data(), ' ', buffer.size());
        return buffer.size();
    }
    int Reads = 0;

private:
    const LoadDeadline& deadline_;
};

TEST(ReadAllBytesBounded, StopsBetweenChunksOnceTheLoadIsCancelled) {
    // Runs once without a declared size and once with 400 megabytes declared, both below the limit
    // of 512, so the size checks do not end the loop first.
    for (std::int64_t declared : {std::int64_t{0}, std::int64_t{400} << 20}) {
        // The reader is not handed this deadline; it finds the one begun here as the current one.
        // The first two reads must go through, so it is the Cancel that stops the load.
        auto deadline = Mesh3DLimits::BeginLoadDeadline(0);
        CancellingStream stream(*deadline);
        EXPECT_THROW(ReadAllBytesBounded(stream, std::int64_t{512} << 20, "endless.stp", declared), TimeoutError);
        // No fourth read may follow the cancelling one.
        EXPECT_EQ(stream.Reads, 3) << declared;
    }
}

// A local file larger than a few chunks is read by several threads: the bytes from where the
// stream stands to the end, in order, the stream left at the end; a cancelled load stops it.
TEST(ReadAllBytesBounded, ReadsALargeFileWholeWithAnyNumberOfThreads) {
    TempDir dir;
    // The extra 7 bytes leave a short last piece, so the end of the file is not on a round
    // boundary.
    std::string content((9 << 20) + 7, '\0');
    // Bytes vary with their position, so a chunk that is missing or put in the wrong place shows
    // up in the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(dir / "big.stp", content);
    for (std::size_t threads : {1, 8}) {
        SCOPED_TRACE(threads);
        // Caps the threads TBB may use for as long as this object lives, that is for one round of
        // the loop.
        tbb::global_control control(tbb::global_control::max_allowed_parallelism, threads);
        auto stream = platform::FileStream::OpenRead(dir / "big.stp");
        // Starting at 3 checks that the offsets of the pieces count from the stream's position and
        // not from the start of the file.
        stream->Seek(3);
        auto bytes = ReadAllBytesBounded(*stream, std::int64_t{64} << 20, "big.stp");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of nine
        // megabytes.
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == content.substr(3));
        EXPECT_EQ(stream->Position(), static_cast<std::int64_t>(content.size()));

        auto deadline = Mesh3DLimits::BeginLoadDeadline(0);
        deadline->Cancel();
        // The read above left the stream at its end, where nothing would remain to be read.
        stream->Seek(0);
        EXPECT_THROW(ReadAllBytesBounded(*stream, std::int64_t{64} << 20, "big.stp"), TimeoutError);
        // Ends the cancelled deadline, or the plain read in the next round would run under it and
        // fail.
        Mesh3DLimits::EndLoadDeadline(deadline.get());
    }
}

// A shell item outside the file system.
class VirtualItem final : public IShellItem {
public:
    std::string ParsingName() const override { return "mtp://device/Models/part.stp"; }
    std::string FileSystemPath() const override { return {}; }
    // Gives no stream at all, which the source has to turn into an error of its own.
    std::unique_ptr<platform::Stream> OpenStream() const override { return nullptr; }
};

TEST(ShellModelSource, NameAndOpenWithoutAFileSystemPath) {
    ShellModelSource source(std::make_shared<VirtualItem>());
    // With no file system path, the name is the last segment of the parsing name.
    EXPECT_EQ(source.Name(), "part.stp");
    EXPECT_EQ(source.Path(), "");
    EXPECT_TRUE(source.Siblings().empty());
    try {
        // The null stream must surface as an IoError that names the item, not as a null pointer
        // for the caller to trip over.
        source.Open();
        FAIL();
    } catch (const IoError& e) {
        EXPECT_EQ(e.Message(), "'part.stp' could not be opened for reading");
    }
    EXPECT_THROW(ShellModelSource(nullptr), ArgumentNullError);
}

TEST(ShellModelSource, FileItemListsItsFolder) {
    TempDir dir;
    WriteFile(dir / "a.stp", "a");
    WriteFile(dir / "b.stp", "b");
    auto item = FileShellItem::FromParsingName((dir / "a.stp").string());
    // FromParsingName returns null for a file that does not exist, as the last line of this test
    // shows, so the item is checked before use.
    ASSERT_NE(item, nullptr);
    ShellModelSource source(item);
    EXPECT_EQ(source.Name(), "a.stp");
    // Given a real file path, the shell source lists the folder's other files just as a file
    // source does.
    ASSERT_EQ(source.Siblings().size(), 1u);
    EXPECT_EQ(source.Siblings()[0]->Name(), "b.stp");
    EXPECT_EQ(FileShellItem::FromParsingName((dir / "none.stp").string()), nullptr);
}

}  // namespace
}  // namespace tessaly::scene
