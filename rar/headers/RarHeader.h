#pragma once
// The common part of every RAR header (both layouts) and the kinds a header can be.
#include <cstdint>
#include <memory>
#include <optional>

#include "rar/archive/ArchiveEncoding.h"

namespace tessaly::rar {

class RarCrcBinaryReader;

enum class HeaderType : std::uint8_t {
    Null = 0,
    Mark = 1,
    Archive = 2,
    File = 3,
    Service = 4,
    Comment = 5,
    Av = 6,
    Protect = 7,
    Sign = 8,
    NewSub = 9,
    EndArchive = 10,
    Crypt = 11,
    // An old-style RAR 1.5-2.x block (owner, comment, authenticity, signature) kept only to skip it.
    OldBlock = 12,
};

class IRarHeader {
public:
    virtual ~IRarHeader() = default;
    virtual HeaderType Type() const = 0;
};

class RarHeader : public IRarHeader {
public:
    std::shared_ptr<const ArchiveEncoding> Encoding;
    std::int64_t HeaderDataSize = 0;
    std::uint32_t HeaderCrc = 0;
    std::int32_t HeaderSize = 0;
    std::uint32_t ExtraSize = 0;
    std::uint16_t HeaderFlags = 0;
    HeaderType HeaderKind = HeaderType::Null;
    bool IsRar5 = false;
    std::uint8_t HeaderCode = 0;

    HeaderType Type() const override { return HeaderKind; }

    // Reads the common part; none when it cannot be read as a header (end of the chain).
    static std::unique_ptr<RarHeader> TryReadBase(RarCrcBinaryReader& reader, bool isRar5,
                                                  std::shared_ptr<const ArchiveEncoding> encoding);

    // Makes a header of kind T from this common part: T reads its own fields, the rest of the
    // header is skipped and the checksum verified.
    template <class T>
    std::shared_ptr<T> CreateChild(RarCrcBinaryReader& reader, HeaderType type) const {
        auto child = std::make_shared<T>();
        static_cast<RarHeader&>(*child) = *this;
        child->HeaderKind = type;
        RarHeader& base = *child;
        base.ReadFinish(reader);
        base.FinishHeader(reader);
        return child;
    }

    // InvalidFormatException "rar header crc mismatch" unless `crc` matches HeaderCrc.
    void VerifyHeaderCrc(std::uint32_t crc) const;

protected:
    // Reads the kind's own fields; the common part has none.
    virtual void ReadFinish(RarCrcBinaryReader& reader);

    // Old RAR headers that embed a comment store the CRC of the fixed part only; the kind sets
    // this to that CRC so either form verifies.
    std::optional<std::uint32_t> FixedPartCrc;

private:
    void Initialize(RarCrcBinaryReader& reader);
    void FinishHeader(RarCrcBinaryReader& reader);
};

}  // namespace tessaly::rar
