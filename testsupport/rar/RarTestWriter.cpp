/*
 * Builds complete RAR 4 and RAR 5 archives as byte strings. WriteRar4 and WriteRar5 put out the
 * signature, the main header, then for each entry its header and data, and lastly the end header.
 * The specific header functions fill in a body and pass it to Rar4Header or Rar5Header, which add
 * flags, sizes and checksum. What a file header says about the data must match the bytes appended
 * after it, or a reader looks for the next header in the wrong place.
 */
#include "testsupport/rar/RarTestWriter.h"

#include <algorithm>

#include "rar/streams/Blake2sp.h"
#include "rar/streams/RarCRC.h"

namespace tessaly::rar::testing {

namespace {

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

std::uint32_t Crc32(const Bytes& data) {
    // CRC-32 starts from all ones and inverts the end result; the inversion is done here.
    return ~RarCRC::CheckCrc(0xFFFFFFFFu, data);
}

Bytes Vint(std::uint64_t value) {
    Bytes out;
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
    // becomes 0xAC, 0x02. Testing at the end makes zero come out as one byte.
    do {
        std::uint8_t b = value & 0x7F;
        value >>= 7;
        if (value != 0) b |= 0x80;
        out.push_back(b);
    } while (value != 0);
    return out;
}

Bytes Rar4Signature() {
    return {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
}
Bytes Rar5Signature() {
    return {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
}

Bytes Rar4Header(std::uint8_t code, std::uint16_t flags, const Bytes& body, std::optional<std::uint32_t> dataSize) {
    if (dataSize) flags |= 0x8000;
    Bytes rest;
    rest.push_back(code);
    Put16(rest, flags);
    // The 7 bytes are checksum 2, type 1, flags 2 and size 2. The data after the header is not
    // counted, and the total must fit in 16 bits.
    const std::uint32_t size = 7 + (dataSize ? 4 : 0) + static_cast<std::uint32_t>(body.size());
    Put16(rest, size);
    if (dataSize) Put32(rest, *dataSize);
    Append(rest, body);
    Bytes out;
    // Covers what follows the checksum field, and just the low half of the CRC is kept.
    Put16(out, Crc32(rest) & 0xFFFF);
    Append(out, rest);
    return out;
}

Bytes Rar5Header(std::uint64_t type, std::uint64_t flags, const Bytes& body, const Bytes& extra,
                 std::optional<std::uint64_t> dataSize) {
    // The flags are derived from the arguments, so they agree with the optional size fields
    // written below.
    if (!extra.empty()) flags |= 0x0001;
    if (dataSize) flags |= 0x0002;
    Bytes inner;
    Append(inner, Vint(type));
    Append(inner, Vint(flags));
    if (!extra.empty()) Append(inner, Vint(extra.size()));
    if (dataSize) Append(inner, Vint(*dataSize));
    Append(inner, body);
    Append(inner, extra);
    // The size counts from the type onwards, leaving out itself and the checksum, while the
    // checksum covers the size as well.
    Bytes sized = Vint(inner.size());
    Append(sized, inner);
    Bytes out;
    Put32(out, Crc32(sized));
    Append(out, sized);
    return out;
}

Bytes Rar4MainHeader(std::uint16_t flags) {
    Bytes body(6, 0);
    return Rar4Header(0x73, flags, body);
}

Bytes Rar4FileHeader(const TestEntry& entry, std::uint16_t extraFlags) {
    const Bytes& stored = entry.compressed ? entry.packed : entry.data;
    Bytes body;
    Put32(body, static_cast<std::uint32_t>(entry.data.size()));
    body.push_back(3);  // Unix
    Put32(body, entry.directory ? 0 : Crc32(entry.data));
    Put32(body, 0x5A546000);  // 2025-02-20 12:00:00
    body.push_back(entry.directory ? 20 : entry.version);
    body.push_back(entry.compressed ? 0x33 : 0x30);  // normal compression or stored
    Put16(body, static_cast<std::uint32_t>(entry.name.size()));
    // Unix modes: a directory with permissions 755 or a regular file with 644.
    Put32(body, entry.directory ? 0x41ED : 0x81A4);
    body.insert(body.end(), entry.name.begin(), entry.name.end());
    // A directory is marked by setting all three dictionary-size bits, 0xE0.
    const std::uint16_t flags =
        static_cast<std::uint16_t>((entry.directory ? 0x00E0 : 0x0000) | (entry.solid ? 0x0010 : 0x0000) | extraFlags);
    return Rar4Header(0x74, flags, body, static_cast<std::uint32_t>(stored.size()));
}

TestEntry PackedEntry(std::string name, Bytes data, Bytes packed, std::uint8_t version, bool solid) {
    TestEntry entry{std::move(name), std::move(data)};
    entry.compressed = true;
    entry.packed = std::move(packed);
    entry.version = version;
    entry.solid = solid;
    return entry;
}

Bytes Rar4EndHeader() {
    return Rar4Header(0x7B, 0x4000, {});
}

Bytes Rar5MainHeader() {
    return Rar5Header(1, 0, Vint(0));
}

Bytes Rar5FileHeader(const TestEntry& entry, std::uint64_t headerFlags) {
    Bytes body;
    // Bit 0x0004 announces a CRC field, which is left out for directories and for entries that
    // carry a BLAKE2sp hash. The write below tests the same bit to keep both in step.
    const std::uint64_t fileFlags = (entry.directory ? 0x0001 : 0) | (entry.blake2 || entry.directory ? 0 : 0x0004);
    Append(body, Vint(fileFlags));
    Append(body, Vint(entry.data.size()));
    Append(body, Vint(entry.directory ? 0x10 : 0x20));
    if ((fileFlags & 0x0004) != 0) Put32(body, Crc32(entry.data));
    Append(body, Vint(entry.compression));
    Append(body, Vint(1));  // Unix
    Append(body, Vint(entry.name.size()));
    body.insert(body.end(), entry.name.begin(), entry.name.end());
    Bytes extra;
    if (entry.blake2) {
        // The hash record holds its type, the hash kind and a 32-byte digest. Its size, 34, is
        // written in front and does not count itself.
        Bytes record = Vint(2);
        Append(record, Vint(0));
        const auto digest = Blake2sp::Hash(entry.data);
        record.insert(record.end(), digest.begin(), digest.end());
        Append(extra, Vint(record.size()));
        Append(extra, record);
    }
    return Rar5Header(2, headerFlags, body, extra,
                      entry.directory ? std::nullopt : std::optional<std::uint64_t>(entry.data.size()));
}

Bytes Rar5EndHeader() {
    return Rar5Header(5, 0, Vint(0));
}

Bytes WriteRar4(const std::vector<TestEntry>& entries) {
    Bytes out = Rar4Signature();
    // One solid entry is enough to flag the whole archive; the entries still carry their own solid
    // bit.
    const bool solid = std::any_of(entries.begin(), entries.end(), [](const TestEntry& e) { return e.solid; });
    Append(out, Rar4MainHeader(solid ? 0x0008 : 0));
    for (const auto& entry : entries) {
        Append(out, Rar4FileHeader(entry));
        // This is the same choice that Rar4FileHeader makes for the packed size.
        Append(out, entry.compressed ? entry.packed : entry.data);
    }
    Append(out, Rar4EndHeader());
    return out;
}

Bytes WriteRar5(const std::vector<TestEntry>& entries, const std::optional<std::string>& comment) {
    Bytes out = Rar5Signature();
    Append(out, Rar5MainHeader());
    if (comment) {
        TestEntry cmt{"CMT", Bytes(comment->begin(), comment->end())};
        // The terminating zero belongs to the stored comment, so it is added before size and CRC
        // are taken.
        cmt.data.push_back(0);
        // A service header is laid out as a file header, with type 3.
        Bytes body;
        Append(body, Vint(0x0004));
        Append(body, Vint(cmt.data.size()));
        Append(body, Vint(0));
        Put32(body, Crc32(cmt.data));
        Append(body, Vint(0));
        Append(body, Vint(1));
        Append(body, Vint(3));
        body.insert(body.end(), {'C', 'M', 'T'});
        Append(out, Rar5Header(3, 0, body, {}, cmt.data.size()));
        Append(out, cmt.data);
    }
    for (const auto& entry : entries) {
        Append(out, Rar5FileHeader(entry));
        // A directory header announces no data area, so nothing may follow it.
        if (!entry.directory) Append(out, entry.data);
    }
    Append(out, Rar5EndHeader());
    return out;
}

}  // namespace tessaly::rar::testing
