/*
 * Scans a stream byte by byte for a RAR signature and reports which layout follows it. The scan
 * holds a single byte of lookahead and never seeks, so it also works on forward-only streams.
 * Failures leave as InvalidFormatException, with read errors kept as the inner exception.
 */
#include "rar/headers/MarkHeader.h"

#include "rar/archive/RarExceptions.h"
#include "rar/streams/Stream.h"

namespace tessaly::rar {

namespace {

std::uint8_t GetByte(Stream& stream) {
    const int value = stream.ReadByte();
    if (value < 0) throw IncompleteArchiveException("Unexpected end of stream.");
    return static_cast<std::uint8_t>(value);
}

// A private type keeps "no signature within the limit" apart from the errors that the catch-all
// wraps.
struct SignatureNotFound {};

}  // namespace

MarkHeader MarkHeader::Read(Stream& stream, bool leaveStreamOpen, bool lookForHeader) {
    const std::int64_t limit = lookForHeader ? 0x7FFF0 : 0;
    try {
        std::int64_t position = 0;  // position of the byte in `b`
        std::uint8_t b = GetByte(stream);
        while (true) {
            // With a limit of 0 the first byte must begin the signature, because any restart
            // happens at position 1 or later.
            if (position > limit) throw SignatureNotFound{};
            if (b != 0x52) {
                b = GetByte(stream);
                ++position;
                continue;
            }
            b = GetByte(stream);
            ++position;
            if (b == 0x61) {
                static constexpr std::uint8_t Rest[] = {0x72, 0x21, 0x1A, 0x07};
                bool matched = true;
                for (std::uint8_t expected : Rest) {
                    b = GetByte(stream);
                    ++position;
                    if (b != expected) {
                        matched = false;
                        break;
                    }
                }
                // The mismatching byte stays in b and is tested again as a possible start, so a
                // 0x52 that breaks one match can begin the next.
                if (!matched) continue;
                b = GetByte(stream);
                ++position;
                // After the shared prefix, 0x00 ends the RAR4 signature, while 0x01 0x00 ends the
                // RAR5 one.
                if (b == 0x00) return MarkHeader(false);
                if (b == 0x01) {
                    b = GetByte(stream);
                    ++position;
                    if (b == 0x00) return MarkHeader(true);
                }
                continue;
            }
            if (b == 0x45) {
                b = GetByte(stream);
                ++position;
                if (b != 0x7E) continue;
                b = GetByte(stream);
                ++position;
                if (b == 0x5E) throw InvalidFormatException("Rar format version pre-4 is unsupported.");
                continue;
            }
        }
    } catch (const SignatureNotFound&) {
        throw InvalidFormatException("Rar signature not found");
    } catch (...) {
        // Saved before closing, so that an exception from Close, swallowed below, cannot replace
        // the real cause.
        auto inner = std::current_exception();
        if (!leaveStreamOpen) {
            try {
                stream.Close();
            } catch (...) {
            }
        }
        throw InvalidFormatException("Error trying to read rar signature.", inner);
    }
}

}  // namespace tessaly::rar
