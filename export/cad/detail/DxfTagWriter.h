#pragma once
// Group-code and value pairs of a DXF file, as text lines or in the binary form. Values are
// typed by their group code the way a binary reader decodes them; callers pick the matching
// member (Int for every integer code, String for strings and handles).
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "export/cad/CadEntities.h"
#include "export/cad/CadVersion.h"

namespace tessaly::exporting::cad::detail {

class DxfTagWriter {
public:
    DxfTagWriter(std::ostream& stream, bool binary, CadVersion version);
    DxfTagWriter(const DxfTagWriter&) = delete;
    DxfTagWriter& operator=(const DxfTagWriter&) = delete;

    // UTF-8 text; control characters become caret pairs ("^J"). Before AC1021 the file is in
    // code page 1252 and characters it lacks become "\U+XXXX" escapes.
    void String(int code, std::string_view value);
    void Int(int code, std::int64_t value);
    void Double(int code, double value);
    void Handle(int code, std::uint64_t handle);
    // code, code + 10 and code + 20.
    void Point(int code, const CadPoint3& point);
    void Point(int code, const CadPoint2& point);
    // Binary data as hexadecimal lines (text) or chunks of at most 127 bytes.
    void Binary(int code, std::span<const std::uint8_t> data);
    // Writes what is buffered to the stream.
    void Flush();

    // The bytes String writes for a value.
    static std::string Encode(std::string_view value, CadVersion version);
    // Shortest text that reads back as the same double; always with a point or exponent.
    // Non-finite values give "0.0".
    static std::string Number(double value);

private:
    void Code(int code);
    void Line(std::string_view text);
    void MaybeFlush();

    std::ostream& stream_;
    bool binary_;
    CadVersion version_;
    std::string buffer_;
};

}  // namespace tessaly::exporting::cad::detail
