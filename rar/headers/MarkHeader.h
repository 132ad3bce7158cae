#pragma once
// The signature that starts a volume; tells RAR5 from RAR 1.5-4.x.
#include "rar/headers/RarHeader.h"

namespace tessaly::rar {

class Stream;

class MarkHeader final : public IRarHeader {
public:
    explicit MarkHeader(bool isRar5) : IsRar5(isRar5) {}
    bool IsRar5;
    HeaderType Type() const override { return HeaderType::Mark; }

    // Scans for the signature from the stream's position and leaves the stream just after it.
    // With `lookForHeader` the signature may start up to 0x7FFF0 bytes in.
    static MarkHeader Read(Stream& stream, bool leaveStreamOpen, bool lookForHeader);
};

}  // namespace tessaly::rar
