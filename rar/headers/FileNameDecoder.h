#pragma once
// Decodes the RAR 1.5-4.x Unicode name form: the plain name, a zero byte, then compressed
// 16-bit characters that may borrow bytes of the plain name.
#include <cstdint>
#include <span>
#include <string>

namespace tessaly::rar {

class FileNameDecoder {
public:
    // `start` is the index just after the zero byte. Data that ends inside a step is an
    // InvalidFormatException.
    static std::string Decode(std::span<const std::uint8_t> name, std::size_t start);
};

}  // namespace tessaly::rar
