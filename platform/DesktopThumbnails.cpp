/*
 * Finds and deletes cached thumbnail images by the extension of the file they were made from. A
 * thumbnail's own name does not tell that, so each PNG is opened, its source URI is read from the
 * text chunks, and the decoded URI's extension is compared with the wanted ones. The size folders
 * are scanned first, then on request the folders of failure marks, and the counts are added up.
 */
#include "platform/DesktopThumbnails.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/AsciiText.h"
#include "platform/Exceptions.h"
#include "platform/XdgPaths.h"

namespace tessaly::platform {

namespace {

// Thumbnails carry their text chunks first; a chunk or a header region larger than this is
// not one of ours to read.
constexpr std::uint32_t MaximumChunkBytes = 64 * 1024;
// Bounds the walk through a file that keeps offering small chunks without ever reaching image
// data.
constexpr int MaximumChunks = 64;

// PNG stores chunk lengths with the most significant byte first: 00 01 00 00 is 65536, the largest
// length still accepted.
std::uint32_t BigEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Returns -1 for anything that is not a hexadecimal digit, which PercentDecode uses to recognise a
// malformed escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii::ToLower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "%20" becomes a space. An incomplete or malformed escape, such as "%2" at the end or "%zz", is
// kept as it stands.
std::string PercentDecode(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            result += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

bool HasExtension(const std::string& uri, std::span<const std::string> extensions) {
    std::string path = PercentDecode(uri);
    std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string_view extension = std::string_view(name).substr(dot);
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const std::string& wanted) { return ascii::EqualsIgnoreCase(wanted, extension); });
}

// Looks only at regular .png files directly in the folder. A file without a readable URI is left
// in place, since its source is unknown.
std::size_t DeleteIn(const std::filesystem::path& folder, std::span<const std::string> extensions) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return 0;
    std::size_t deleted = 0;
    std::filesystem::directory_iterator it(folder, error);
    if (error) throw IoError::FromErrno("Cannot list '" + folder.string() + "'", error.value());
    for (const auto& entry : it) {
        if (entry.path().extension() != ".png" || !entry.is_regular_file(error)) continue;
        auto uri = ReadThumbnailUri(entry.path());
        if (!uri || !HasExtension(*uri, extensions)) continue;
        // remove returns false without an error when the file is already gone, which is no reason
        // to throw.
        if (!std::filesystem::remove(entry.path(), error) && error) {
            throw IoError::FromErrno("Cannot delete '" + entry.path().string() + "'", error.value());
        }
        ++deleted;
    }
    return deleted;
}

}  // namespace

// Walks the chunks in file order: an 8-byte length and type, the data, then a 4-byte CRC, which is
// not verified. Any read that falls short ends the search with none.
std::optional<std::string> ReadThumbnailUri(const std::filesystem::path& png) {
    std::ifstream file(png, std::ios::binary);
    unsigned char header[8];
    static constexpr unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!file.read(reinterpret_cast<char*>(header), 8) || std::memcmp(header, Signature, 8) != 0) return std::nullopt;
    std::string data;
    for (int chunk = 0; chunk < MaximumChunks; ++chunk) {
        unsigned char lengthAndType[8];
        if (!file.read(reinterpret_cast<char*>(lengthAndType), 8)) return std::nullopt;
        std::uint32_t length = BigEndian32(lengthAndType);
        std::string type(reinterpret_cast<char*>(lengthAndType + 4), 4);
        // Reaching the image data ends the search, so a URI stored after it is not found.
        if (type == "IDAT" || type == "IEND" || length > MaximumChunkBytes) return std::nullopt;
        if (type != "tEXt" && type != "iTXt") {
            // Skips data and CRC together: a 13-byte IHDR moves the position on by 17.
            file.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
            continue;
        }
        data.resize(length);
        if (!file.read(data.data(), length)) return std::nullopt;
        file.seekg(4, std::ios::cur);  // CRC
        // The keyword runs to the first null. Comparing exactly that many characters rules out
        // longer keywords that merely begin the same way.
        std::size_t nul = data.find('\0');
        if (nul == std::string::npos || data.compare(0, nul, "Thumb::URI") != 0) continue;
        if (type == "tEXt") return data.substr(nul + 1);
        // iTXt: compression flag, method, language tag, translated keyword, text.
        if (nul + 3 > data.size() || data[nul + 1] != 0) continue;  // compressed: not used for URIs
        std::size_t language = data.find('\0', nul + 3);
        if (language == std::string::npos) continue;
        std::size_t translated = data.find('\0', language + 1);
        if (translated == std::string::npos) continue;
        // The text runs to the end of the chunk without a terminator.
        return data.substr(translated + 1);
    }
    return std::nullopt;
}

std::size_t DeleteCachedThumbnails(std::span<const std::string> extensions, bool includeFailed,
                                   const std::filesystem::path& cacheRoot) {
    std::size_t deleted = 0;
    for (const char* size : {"normal", "large", "x-large", "xx-large"})
        deleted += DeleteIn(cacheRoot / size, extensions);
    if (includeFailed) {
        std::error_code error;
        if (std::filesystem::is_directory(cacheRoot / "fail", error)) {
            // Failure marks lie one level deeper, in subfolders of fail, so each subfolder is
            // scanned like a size folder.
            for (const auto& entry : std::filesystem::directory_iterator(cacheRoot / "fail", error)) {
                if (entry.is_directory(error)) deleted += DeleteIn(entry.path(), extensions);
            }
        }
    }
    return deleted;
}

std::size_t DeleteCachedThumbnails(std::span<const std::string> extensions, bool includeFailed) {
    return DeleteCachedThumbnails(extensions, includeFailed, CacheHome() / "thumbnails");
}

}  // namespace tessaly::platform
