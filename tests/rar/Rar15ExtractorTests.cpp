// The test encoder's RAR 1.5 archives extracted by an independent extractor (unar), byte for
// byte: a misreading of the format that the encoder and the decoder share would show here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "platform/ChildProcess.h"
#include "rar/archive/RarArchive.h"
#include "rar/streams/MemoryStream.h"
#include "tests/TestSupport.h"
#include "testsupport/rar/Rar15TestEncoder.h"
#include "testsupport/rar/Rar5DecoderHarness.h"
#include "testsupport/rar/RarTestWriter.h"

using namespace tessaly;
using namespace tessaly::rar;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::optional<std::filesystem::path> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

struct Entry {
    std::string name;
    Bytes data;
    Bytes packed;
    // The extractor reads ahead past the packed data and may stop before the end of an entry
    // that is not followed by a few spare bytes; it must then have written a true beginning.
    bool mayStopEarly;
};

// Entries packed each on its own, or as one solid run; an empty file stands for the stream of
// every token kind.
std::vector<Entry> Pack(const std::vector<std::pair<std::string, Bytes>>& files, bool solid,
                        const std::vector<bool>& padded) {
    std::vector<Entry> entries;
    test::Rar15Encoder shared;
    for (std::size_t i = 0; i < files.size(); ++i) {
        test::Rar15Encoder own;
        test::Rar15Encoder& encoder = solid ? shared : own;
        Bytes data = files[i].second;
        if (data.empty()) {
            test::WriteEveryTokenKind(encoder);
            data = encoder.Output();
        } else {
            encoder.Compress(data);
        }
        entries.push_back({files[i].first, data, encoder.Finish(padded[i] ? 16 : 0), !padded[i]});
    }
    return entries;
}

}  // namespace

TEST(Rar15Extractor, ExtractsWhatTheTestEncoderWrites) {
    const auto unar = FindProgram("unar");
    if (!unar) GTEST_SKIP() << "unar is not installed";
    tessaly::testing::TempDir dir;

    std::vector<std::pair<std::string, Bytes>> files = {
        {"every-token-kind.bin", {}},
        {"text.step", test::TextLike(300000, 12)},
        {"noise-then-text.bin",
         [] {
             Bytes b = test::Noise(50000, 4);
             const Bytes t = test::TextLike(60000, 5);
             b.insert(b.end(), t.begin(), t.end());
             b.insert(b.end(), b.begin(), b.begin() + 40000);
             return b;
         }()},
        {"tiny.txt", Bytes{'h', 'i', '!'}},
        {"unpadded.step", test::TextLike(100000, 13)},
    };
    if (auto fixtures = tessaly::testing::FixturesDir()) {
        const std::string step = tessaly::testing::ReadFile(*fixtures / "step" / "as1-tu-203.stp");
        files.push_back({"as1-tu-203.stp", Bytes(step.begin(), step.end())});
    }
    std::vector<bool> padded(files.size(), true);
    padded[3] = padded[4] = false;
    const auto separate = Pack(files, false, padded);
    const auto run = Pack({{"first.step", test::TextLike(50000, 21)},
                           {"second.step", test::TextLike(50000, 21)},
                           {"third.bin", test::Noise(3000, 9)}},
                          true, {true, true, true});

    int whole = 0;
    for (const auto& [name, entries, solid] :
         {std::tuple{std::string("separate.rar"), separate, false}, std::tuple{std::string("solid.rar"), run, true}}) {
        SCOPED_TRACE(name);
        std::vector<rar::testing::TestEntry> archiveEntries;
        for (const auto& e : entries)
            archiveEntries.push_back(
                rar::testing::PackedEntry(e.name, e.data, e.packed, 15, solid && &e != &entries.front()));
        const Bytes archive = rar::testing::WriteRar4(archiveEntries);
        tessaly::testing::WriteFile(dir / name, std::string(archive.begin(), archive.end()));
        const auto out = dir / (name + ".out");
        auto child = platform::ChildProcess::Start(*unar, {"-q", "-f", "-D", "-o", out.string(), (dir / name).string()},
                                                   true, true);
        std::string said;
        while (auto line = child.ReadLine(std::chrono::minutes(2))) said += *line + "\n";
        ASSERT_TRUE(child.Wait(std::chrono::minutes(2)).has_value());
        SCOPED_TRACE(said);

        // Our own reader gives every entry in full; the extractor the same bytes, or for an entry
        // that may stop early at least a true beginning.
        MemoryStream stream(archive);
        auto reader = RarArchive::OpenArchive(stream);
        std::size_t index = 0;
        for (const auto& entry : reader->Entries()) {
            const Entry& expected = entries.at(index++);
            SCOPED_TRACE(expected.name);
            auto entryStream = entry->OpenEntryStream();
            Bytes ours(expected.data.size() + 1);
            std::size_t total = 0;
            while (const std::int32_t n =
                       entryStream->Read(ours.data() + total, static_cast<std::int32_t>(ours.size() - total)))
                total += static_cast<std::size_t>(n);
            ours.resize(total);
            EXPECT_TRUE(ours == expected.data);

            const auto path = out / expected.name;
            const std::string text = std::filesystem::exists(path) ? tessaly::testing::ReadFile(path) : std::string();
            const Bytes theirs(text.begin(), text.end());
            if (theirs == expected.data) {
                ++whole;
                continue;
            }
            EXPECT_TRUE(expected.mayStopEarly) << "extracted " << theirs.size() << " of " << expected.data.size();
            ASSERT_LE(theirs.size(), expected.data.size());
            EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), expected.data.begin()));
        }
        EXPECT_EQ(index, entries.size());
    }
    EXPECT_GE(whole, 6);
}
