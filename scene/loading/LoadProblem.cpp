/*
 * Turns a load's outcome into text and into the verdicts a caller acts on. A result is judged by
 * its scene, while the problems, kept in filing order, supply the one to show first. The support
 * text grows front to back in one string. The file's size and first bytes are read from disk when
 * the text is made, so they show the file as it is then, not as it was during the load.
 */
#include "scene/loading/LoadProblem.h"

#include <filesystem>
#include <span>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "scene/loading/Mesh3DTrace.h"
#include "scene/model/MeshScene.h"
#include "common/Format.h"

namespace tessaly::scene {

std::string_view ToString(LoadProblemCode code) {
    switch (code) {
        case LoadProblemCode::NoReader:
            return "NoReader";
        case LoadProblemCode::NotRecognized:
            return "NotRecognized";
        case LoadProblemCode::NotReadable:
            return "NotReadable";
        case LoadProblemCode::NoModelInArchive:
            return "NoModelInArchive";
        case LoadProblemCode::LinkedFileMissing:
            return "LinkedFileMissing";
        case LoadProblemCode::Error:
            return "Error";
        case LoadProblemCode::Warning:
            return "Warning";
    }
    // Reached only by a value outside the enumeration, such as a number cast to it; the name is
    // then empty.
    return {};
}

bool LoadResult::Draws() const {
    return Scene && !Scene->HasNothingToDraw();
}

std::string LoadProblem::ToString() const {
    std::string text = "LoadProblem { Code = ";
    text.append(scene::ToString(Code)).append(", Reader = ").append(Reader).append(", Detail = ").append(Detail);
    text.append(", IsError = ").append(IsError() ? "True" : "False").append(" }");
    return text;
}

std::optional<LoadProblem> LoadResult::FirstProblem() const {
    for (const auto& p : Problems)
        if (p.IsError()) return p;
    if (!Problems.empty()) return Problems.front();
    return std::nullopt;
}

namespace {
constexpr const char* NewLine = "\r\n";

// Adds both file lines or neither: they are gathered in a local string and appended last, so an
// exception on the way leaves no half line in the text.
void AppendFile(std::string& text, std::string_view path) {
    try {
        std::string file(path);
        std::error_code ec;
        // With an error_code the test does not throw for a path that cannot be queried; such a
        // path, like a folder, adds nothing and leaves no trace.
        if (!std::filesystem::is_regular_file(file, ec)) return;
        auto stream = platform::FileStream::OpenRead(file);
        unsigned char start[16];
        std::size_t got = 0;
        // A read may give fewer bytes than asked, so it repeats until 16 are there or a read of 0
        // marks the end; a 5-byte file gives ten hex digits.
        while (got < 16) {
            std::size_t n = stream->Read(std::span(start + got, 16 - got));
            if (n == 0) break;
            got += n;
        }
        const std::int64_t size = stream->Length();
        std::string lines = "Size: " + common::Format("{0:N0} bytes", size) + NewLine + "Start: ";
        static constexpr char Hex[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < got; ++i) {
            lines += Hex[start[i] >> 4];
            lines += Hex[start[i] & 15];
        }
        text += lines + NewLine;
    } catch (...) {
        Mesh3DTrace::Failure("Cannot describe '" + std::string(path) + "' for support: ", "AppendFile");
    }
}
}  // namespace

std::string LoadResult::DescribeForSupport(std::string_view product, std::string_view filePath) const {
    std::string text(product);
    text += NewLine;
    if (!filePath.empty()) {
        text.append("File: ").append(filePath).append(NewLine);
        AppendFile(text, filePath);
    }
    text += "Result: ";
    if (Scene)
        text += common::Format("{0}, {1:N0} triangles, {2:N0} vertices", Scene->FormatName,
                               Scene->Statistics.TriangleCount, Scene->Statistics.VertexCount);
    else
        text += "nothing could be read";
    text.append(NewLine).append("Problems:").append(NewLine);
    if (Problems.empty()) text.append("  none").append(NewLine);
    for (const auto& p : Problems) {
        text.append("  ").append(ToString(p.Code));
        if (!p.Reader.empty()) text.append(" [").append(p.Reader).append("]");
        text.append(" ").append(p.Detail).append(NewLine);
    }
    return text;
}

}  // namespace tessaly::scene
