// tessaly-thumbnailer -s SIZE INPUT OUTPUT.png: the freedesktop thumbnailer command. INPUT is a
// path or a file:// URI. Loads the thumbnail handler registered for the file, initialises it
// with the file, asks for a SIZE-pixel thumbnail (at most 1024) and writes it as an RGBA PNG.
// Exit status 0 when the PNG was written, 1 when no thumbnail can be made (a line on standard error
// says why), 2 for a usage error.
#include "platform/ProcessInfo.h"
#include "tools/LoadFailure.h"
#include "tools/ShellHost.h"

#include <png.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace tessaly;
using namespace tessaly::shell;

namespace {

constexpr std::uint32_t LargestSize = 1024;

int Usage() {
    std::cerr << "usage: tessaly-thumbnailer -s SIZE INPUT OUTPUT.png\n";
    return 2;
}

// The section's premultiplied BGRA rows as straight RGBA in a PNG file.
void WritePng(const DIBSECTION& section, const std::string& path) {
    const int width = section.dsBmih.biWidth;
    const int height = section.dsBmih.biHeight < 0 ? -section.dsBmih.biHeight : section.dsBmih.biHeight;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const std::uint8_t* in = section.Bits + i;
        const unsigned alpha = in[3];
        auto straight = [&](std::uint8_t c) {
            return alpha == 0 ? std::uint8_t{0}
                              : static_cast<std::uint8_t>(std::min(255u, (c * 255u + alpha / 2) / alpha));
        };
        rgba[i + 0] = straight(in[2]);
        rgba[i + 1] = straight(in[1]);
        rgba[i + 2] = straight(in[0]);
        rgba[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) {
        std::string reason = image.message;
        png_image_free(&image);
        throw IoError("Cannot write '" + path + "': " + reason);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The software rasteriser compiles its shaders without optimisation: a thumbnail draws
    // one frame, so compiling quickly wins. Set before the GL library loads.
    platform::SetEnvironmentDefault("GALLIVM_PERF", "nopt");

    std::optional<std::uint32_t> size;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-s") {
            if (i + 1 >= argc) return Usage();
            const std::string value = argv[++i];
            std::uint64_t number = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error == std::errc::result_out_of_range)
                number = LargestSize;
            else if (error != std::errc() || end != value.data() + value.size())
                return Usage();
            size = static_cast<std::uint32_t>(std::min<std::uint64_t>(number, LargestSize));
        } else {
            positional.push_back(arg);
        }
    }
    if (!size || positional.size() != 2) return Usage();
    if (*size == 0) {
        std::cerr << "tessaly-thumbnailer: a thumbnail needs a size of at least 1 pixel\n";
        return 1;
    }
    const auto path = ShellHost::PathFromUri(positional[0]);
    if (!path) {
        std::cerr << "tessaly-thumbnailer: not a local file: " << positional[0] << "\n";
        return 1;
    }
    std::string failure;
    try {
        const auto started = std::chrono::steady_clock::now();
        if (auto handler = ShellHost::ForFile(*path, HandlerKind::Thumbnail)) {
            ComPtr<IThumbnailProvider> provider;
            HRESULT result = handler->QueryInterface(IThumbnailProvider::Iid, provider.Put());
            HBITMAP bitmap = nullptr;
            WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
            if (result >= 0) result = provider->GetThumbnail(*size, &bitmap, &alpha);
            std::unique_ptr<DIBSECTION, bool (*)(HBITMAP)> owned(bitmap, &DeleteObject);
            if (result < 0 || !owned)
                failure = "the model was read, but no thumbnail of it could be drawn";
            else
                WritePng(*owned, positional[1]);
        } else {
            failure = tools::LoadFailure(*path, std::chrono::steady_clock::now() - started);
        }
    } catch (const std::exception& error) {
        failure = PlainMessage(error);
    }
    if (!failure.empty()) std::cerr << "tessaly-thumbnailer: " << positional[0] << ": " << failure << "\n";
    // One thumbnail per process: the library's process-wide threads, caches and graphics driver
    // need no orderly teardown, which can take longer than the thumbnail under load.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(failure.empty() ? 0 : 1);
}
