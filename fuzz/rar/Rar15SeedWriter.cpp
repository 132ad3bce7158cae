// Writes RAR 1.5 archives from the test encoder into a folder, as seeds that lead the RAR fuzzer
// into the RAR 1.5 decoder: every token kind, text, literal runs, a solid run and tiny entries.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/rar/Rar15TestEncoder.h"
#include "testsupport/rar/Rar5DecoderHarness.h"
#include "testsupport/rar/RarTestWriter.h"

using namespace tessaly::rar;
using Bytes = std::vector<std::uint8_t>;

namespace {

testing::TestEntry Packed(const std::string& name, const Bytes& data, bool solid = false) {
    // A new encoder for each call, so the packed bytes cannot depend on an entry packed earlier.
    test::Rar15Encoder encoder;
    encoder.Compress(data);
    return testing::PackedEntry(name, data, encoder.Finish(), 15, solid);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next seed is made.
    auto write = [&](const std::string& name, const Bytes& archive) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    };

    test::Rar15Encoder every;
    test::WriteEveryTokenKind(every);
    // The tokens were written straight into the encoder, so the plain data they stand for has to
    // come from it as well.
    const Bytes everyData = every.Output();
    write("rar15-every-token-kind.rar",
          testing::WriteRar4({testing::PackedEntry("every.bin", everyData, every.Finish(), 15)}));

    // Noise first, then text in the same entry, so one packed stream has to pass from one kind of
    // data to the other.
    Bytes noisy = test::Noise(4000, 3);
    const Bytes text = test::TextLike(20000, 4);
    noisy.insert(noisy.end(), text.begin(), text.end());
    write("rar15-text-and-noise.rar",
          testing::WriteRar4({Packed("model.step", text), Packed("noisy.bin", noisy), Packed("tiny.txt", {'o', 'k'}),
                              testing::TestEntry{"stored.txt", Bytes{'s', 't', 'o', 'r', 'e', 'd'}}}));

    // One encoder packs all three parts and keeps its state between them, so the archive must list
    // them in this order.
    test::Rar15Encoder run;
    std::vector<testing::TestEntry> entries;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The second argument runs 7, 8, 7, so the third part is made with the same arguments as
        // the first.
        const Bytes part = test::TextLike(6000, 7 + (i % 2));
        run.Compress(part);
        // The first part is not marked solid, as there is nothing before it to continue from.
        entries.push_back(testing::PackedEntry("part" + std::to_string(i) + ".step", part, run.Finish(), 15, i > 0));
    }
    write("rar15-solid-run.rar", testing::WriteRar4(entries));
    return 0;
}
