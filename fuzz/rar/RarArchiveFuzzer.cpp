// libFuzzer target: opens an archive from the input bytes, walks its entries and reads each
// one to its end. Every failure must be one of the reader's exceptions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Exceptions.h"
#include "rar/archive/RarArchive.h"
#include "rar/streams/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessaly::rar;
    MemoryStream stream(std::span<const std::uint8_t>(data, size));
    try {
        auto archive = RarArchive::OpenArchive(stream);
        std::vector<std::uint8_t> buffer(16 * 1024);
        int entries = 0;
        for (const auto& entry : archive->Entries()) {
            if (++entries > 10000) break;
            try {
                auto bytes = entry->OpenEntryStream();
                std::int64_t total = 0;
                while (true) {
                    const auto n = bytes->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
                    if (n == 0) break;
                    total += n;
                    if (total > (std::int64_t{256} << 20)) break;
                }
            } catch (const tessaly::Exception&) {
            }
        }
    } catch (const tessaly::Exception&) {
    }
    return 0;
}
