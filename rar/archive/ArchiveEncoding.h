#pragma once
// How name bytes become text. Texts are UTF-8 std::strings throughout the reader; legacy names
// decode as UTF-8 by default, a malformed sequence becoming U+FFFD.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace tessaly::rar {

enum class EncodingType { Legacy = 0, Utf8 = 1 };

using NameDecoderFunction = std::function<std::string(std::span<const std::uint8_t> bytes, EncodingType type)>;

class ArchiveEncoding {
public:
    // Optional decoder that every name goes through when set.
    NameDecoderFunction NameDecoder;
    // Optional decoder used for every kind of text when set (a legacy code page, say).
    NameDecoderFunction ForcedEncoding;

    // The function the header readers call.
    NameDecoderFunction GetDecoder() const;

    // UTF-8 with malformed sequences replaced by U+FFFD.
    static std::string DecodeUtf8(std::span<const std::uint8_t> bytes);
    // 16-bit code units as UTF-8; surrogate pairs combine, lone surrogates become U+FFFD.
    static std::string FromUtf16(std::span<const std::uint16_t> units);
};

}  // namespace tessaly::rar
