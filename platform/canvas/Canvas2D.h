#pragma once
// A 2D drawing surface in memory: filled and outlined shapes, centred text and pictures under an
// affine transform, anti-aliased, into premultiplied 32-bit pixels. Drawing happens between
// BeginDraw and EndDraw over one region, which BeginDraw clears and clips to. One canvas is used
// by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::platform {

struct CanvasColor {
    float R = 0, G = 0, B = 0, A = 1;  // straight alpha, 0..1
};

struct CanvasRect {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
};

// (x, y) maps to (x M11 + y M21 + Dx, x M12 + y M22 + Dy).
struct CanvasMatrix {
    float M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
};

// A font family and size in canvas units, laid out centred both ways in its box.
class CanvasTextFormat {
public:
    // Throws GraphicsError when the font cannot be described (empty family, size not above 0).
    CanvasTextFormat(std::string family, float size);
    ~CanvasTextFormat();
    CanvasTextFormat(const CanvasTextFormat&) = delete;
    CanvasTextFormat& operator=(const CanvasTextFormat&) = delete;

    const std::string& Family() const { return family_; }
    float Size() const { return size_; }

private:
    friend class Canvas2D;
    std::string family_;
    float size_;
    void* description_ = nullptr;  // PangoFontDescription
};

class Canvas2D {
public:
    // Throws GraphicsError when the pixels cannot be allocated; sizes below 1 count as 1.
    Canvas2D(int width, int height);
    ~Canvas2D();
    Canvas2D(const Canvas2D&) = delete;
    Canvas2D& operator=(const Canvas2D&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }

    // Starts drawing inside region (clamped to the canvas, widened to whole pixels): the region
    // is cleared to transparent and drawing is clipped to it; the transform is the identity.
    void BeginDraw(CanvasRect region);
    // Ends drawing and returns the region that was drawn, in whole pixels.
    CanvasRect EndDraw();

    // Replaces every pixel of the region with colour.
    void Clear(CanvasColor colour);
    void SetTransform(const CanvasMatrix& transform);
    void FillRectangle(CanvasRect rect, CanvasColor colour);
    void DrawRectangle(CanvasRect rect, CanvasColor colour, float strokeWidth);
    void FillRoundedRectangle(CanvasRect rect, float radiusX, float radiusY, CanvasColor colour);
    // Text centred in rect, wrapped at words when the rect has a width.
    void DrawText(std::string_view utf8, const CanvasTextFormat& format, CanvasRect rect, CanvasColor colour);
    // The size DrawText lays the text out in (at 1:1), wrapped at words within maxWidth when it
    // is above 0; the result's Left and Top are 0.
    CanvasRect MeasureText(std::string_view utf8, const CanvasTextFormat& format, float maxWidth = 0);
    // A picture of 0xAARRGGBB pixels (straight alpha, rows top-down) scaled into rect with
    // bilinear filtering.
    void DrawBitmap(const std::uint32_t* argb, int width, int height, CanvasRect rect, float opacity);

    // Premultiplied pixels, bytes B, G, R, A, rows top-down; valid after EndDraw.
    const std::uint8_t* Pixels() const;
    std::ptrdiff_t Stride() const;

private:
    struct Native;
    void EnsureTextContext();
    std::unique_ptr<Native> native_;
    int width_, height_;
};

}  // namespace tessaly::platform
