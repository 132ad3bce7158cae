/*
 * Keeps linked program binaries on disk, one file for each pairing of program text and GL driver,
 * so that a later run can skip compiling. A 64-bit key hashed from both names the file and is
 * repeated in its header. Store writes header and binary; Load checks every header field before
 * handing the binary to GL, and returns false for whatever does not fit, which leaves the caller
 * to compile. Both need a current context, since the key includes the driver's strings.
 */
#include "scene/render/detail/ProgramCache.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/Diagnostics.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessInfo.h"
#include "platform/XdgPaths.h"

namespace tessaly::render::detail {

namespace {

// Load and Store share the byte offsets 0, 8, 16, 20 and 24 by hand; a change of layout needs a
// new magic, or files in the old layout would pass this check.
constexpr char Magic[8] = {'T', 'S', 'L', 'Y', 'P', 'R', 'G', '1'};
constexpr std::size_t HeaderSize = 32;
// Far more than any program's binary: a larger file is not one of ours.
constexpr std::uintmax_t LargestEntry = 64u << 20;

// Header: magic, key hash (8), binary format (4), binary length (4), binary checksum (8).
struct Header {
    // The fields are copied one by one to fixed offsets in the machine's own byte order, so
    // padding in this struct never reaches the file.
    std::uint64_t Key = 0;
    std::uint32_t Format = 0;
    std::uint32_t Length = 0;
    std::uint64_t Checksum = 0;
};

// Passing an earlier result as hash continues it, as if both texts were one run of bytes. The
// unsigned char keeps bytes above 127 from being sign-extended into the upper bits.
std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string GlText(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    // glGetString may return null, from which a std::string must not be built.
    return text != nullptr ? text : "";
}

// The entry's key: the device and its driver, then the program text.
std::uint64_t KeyOf(std::string_view text) {
    std::string device;
    for (const GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
        device += GlText(name);
        device += '\n';
    }
    // A driver update that alters one of these strings changes the key, so the old entry is no
    // longer found; nothing here deletes it.
    return Fnv1a64(text, Fnv1a64(device));
}

// Fills 16 digits from the right and keeps leading zeros, so names have one length: 0x2a becomes
// fourteen zeros and "2a".
std::string Hex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return text;
}

// memcpy allows offsets that are not aligned for T. Neither Put nor Get checks bounds: the buffer
// must already hold at + sizeof(T) bytes.
template <typename T>
void Put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

template <typename T>
T Get(const std::vector<std::uint8_t>& in, std::size_t at) {
    T value{};
    std::memcpy(&value, in.data() + at, sizeof value);
    return value;
}

// GL can hold several errors until they are read, so one call to glGetError may not empty it.
void ClearGlErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

std::filesystem::path ProgramCache::DefaultFolder() {
    return platform::CacheHome() / "Tessaly" / "programs";
}

ProgramCache::ProgramCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

// A driver may offer the functions and yet list no binary format, in which case there is nothing
// to save or load.
bool ProgramCache::Supported() {
    if (epoxy_gl_version() < 41 && !epoxy_has_gl_extension("GL_ARB_get_program_binary")) return false;
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    ClearGlErrors();
    return formats > 0;
}

// Must name the file exactly as Load does, which builds the path itself because it also needs the
// key.
std::filesystem::path ProgramCache::EntryPath(std::string_view text) const {
    return folder_ / (Hex(KeyOf(text)) + ".bin");
}

bool ProgramCache::Load(GLuint program, std::string_view text) const {
    const std::uint64_t key = KeyOf(text);
    const std::filesystem::path path = folder_ / (Hex(key) + ".bin");
    std::vector<std::uint8_t> bytes;
    try {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        // Checked before the buffer is allocated; the lower bound also keeps the header reads
        // below inside it.
        if (error || size < HeaderSize || size > LargestEntry) return false;
        std::ifstream in(path, std::ios::binary);
        bytes.resize(static_cast<std::size_t>(size));
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return false;
    } catch (const std::exception&) {
        return false;  // unreadable: compiled as if there were none
    }
    Header header;
    header.Key = Get<std::uint64_t>(bytes, 8);
    header.Format = Get<std::uint32_t>(bytes, 16);
    header.Length = Get<std::uint32_t>(bytes, 20);
    header.Checksum = Get<std::uint64_t>(bytes, 24);
    const std::string_view binary(reinterpret_cast<const char*>(bytes.data()) + HeaderSize, bytes.size() - HeaderSize);
    // The key exposes a file stored under another entry's name, the length a truncated or extended
    // one, and the checksum altered bytes.
    if (std::memcmp(bytes.data(), Magic, sizeof Magic) != 0 || header.Key != key || header.Length != binary.size() ||
        header.Checksum != Fnv1a64(binary))
        return false;
    ClearGlErrors();
    glProgramBinary(program, header.Format, binary.data(), static_cast<GLsizei>(binary.size()));
    GLint linked = GL_FALSE;
    // The link status alone decides, since a refused binary leaves the program unlinked.
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // A binary of another driver build is refused with an error: it counts as none.
    ClearGlErrors();
    return linked == GL_TRUE;
}

void ProgramCache::Store(GLuint program, std::string_view text) const {
    if (unwritable_) return;
    const std::filesystem::path path = EntryPath(text);
    try {
        GLint length = 0;
        glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
        // Room for the header is taken off the limit, so that Load does not reject as too large a
        // file written here.
        if (length <= 0 || static_cast<std::uintmax_t>(length) > LargestEntry - HeaderSize) {
            ClearGlErrors();
            return;
        }
        std::vector<std::uint8_t> bytes(HeaderSize + static_cast<std::size_t>(length));
        GLsizei written = 0;
        GLenum format = 0;
        glGetProgramBinary(program, length, &written, &format, bytes.data() + HeaderSize);
        if (glGetError() != GL_NO_ERROR || written <= 0) {
            ClearGlErrors();
            return;
        }
        // The driver may write less than it announced. The surplus is cut because Load requires
        // the header's length to equal the rest of the file.
        bytes.resize(HeaderSize + static_cast<std::size_t>(written));
        const std::string_view binary(reinterpret_cast<const char*>(bytes.data()) + HeaderSize,
                                      static_cast<std::size_t>(written));
        std::memcpy(bytes.data(), Magic, sizeof Magic);
        Put<std::uint64_t>(bytes, 8, KeyOf(text));
        Put<std::uint32_t>(bytes, 16, format);
        Put<std::uint32_t>(bytes, 20, static_cast<std::uint32_t>(written));
        Put<std::uint64_t>(bytes, 24, Fnv1a64(binary));
        std::filesystem::create_directories(folder_);
        // A temporary of this call's own: processes and threads that store the same entry at once
        // do not write into one file.
        static std::atomic<unsigned> calls{0};
        // Gives names such as <key>.bin.1234-0.tmp. The process id is needed because each process
        // counts from 0, the counter because threads share the id.
        std::string name = path.filename().string();
        name.append(".").append(std::to_string(platform::ProcessId())).append("-");
        name.append(std::to_string(calls.fetch_add(1, std::memory_order_relaxed))).append(".tmp");
        const std::filesystem::path temp = folder_ / name;
        platform::ReplaceCacheFile(path, bytes, temp);
    } catch (const std::exception& e) {
        // Once: a folder that cannot be written to stays so for the other programs.
        unwritable_ = true;
        // The failure ends here as a warning: the linked program stays usable and only its cache
        // entry is missing.
        TESSALY_TRACE_WARNING("Cannot keep the program binary '" + path.string() + "': " + e.what());
    }
}

}  // namespace tessaly::render::detail
