#pragma once
// Writes small RAR4 and RAR5 archives of stored entries for the tests, and the single
// headers that damaged-archive tests are built from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::rar::testing {

using Bytes = std::vector<std::uint8_t>;

struct TestEntry {
    std::string name;
    Bytes data;
    bool directory = false;
    bool blake2 = false;            // RAR5: a BLAKE2sp hash record instead of the CRC-32 field
    std::uint64_t compression = 0;  // RAR5 compression information (0: stored)
    // RAR4: a compressed entry's packed stream (`data` is what it decodes to), the version of
    // the format that wrote it, and whether it continues the previous entry's state.
    bool compressed = false;
    Bytes packed = {};
    std::uint8_t version = 29;
    bool solid = false;
};

// A RAR4 entry whose `data` is packed as `packed` by the format of `version`.
TestEntry PackedEntry(std::string name, Bytes data, Bytes packed, std::uint8_t version, bool solid = false);

Bytes Rar4Signature();
Bytes Rar5Signature();

// One RAR4 header: checksum, code, flags, size, then `body` (and the data size when `dataSize` is set).
Bytes Rar4Header(std::uint8_t code, std::uint16_t flags, const Bytes& body, std::optional<std::uint32_t> dataSize = {});
// One RAR5 header with its checksum and sizes; `extra` is the extra area.
Bytes Rar5Header(std::uint64_t type, std::uint64_t flags, const Bytes& body, const Bytes& extra = {},
                 std::optional<std::uint64_t> dataSize = {});
Bytes Vint(std::uint64_t value);

// `flags` 0x0008 marks a solid archive.
Bytes Rar4MainHeader(std::uint16_t flags = 0);
Bytes Rar4FileHeader(const TestEntry& entry, std::uint16_t extraFlags = 0);
Bytes Rar4EndHeader();
Bytes Rar5MainHeader();
Bytes Rar5FileHeader(const TestEntry& entry, std::uint64_t headerFlags = 0);
Bytes Rar5EndHeader();

// Whole archives of stored entries (RAR4: and packed ones).
Bytes WriteRar4(const std::vector<TestEntry>& entries);
Bytes WriteRar5(const std::vector<TestEntry>& entries, const std::optional<std::string>& comment = {});

std::uint32_t Crc32(const Bytes& data);

}  // namespace tessaly::rar::testing
