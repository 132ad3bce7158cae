/*
 * Draws shapes, text and pictures with cairo and Pango into an image surface in memory. The
 * cairo_t in Native carries the clip, transform and operator that BeginDraw sets up and EndDraw
 * puts back, so the drawing calls in between all work within one region. Text goes through a
 * single Pango context, created on first use and set up again by each MeasureText or DrawText. The
 * pixels are read from the same surface once EndDraw has flushed it.
 */
#include "platform/canvas/Canvas2D.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gl/GlContext.h"

namespace tessaly::platform {

namespace {

void SetColour(cairo_t* cr, CanvasColor c) {
    cairo_set_source_rgba(cr, c.R, c.G, c.B, c.A);
}

void RectanglePath(cairo_t* cr, CanvasRect r) {
    cairo_rectangle(cr, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

}  // namespace

CanvasTextFormat::CanvasTextFormat(std::string family, float size) : family_(std::move(family)), size_(size) {
    // Written as !(size > 0) so that NaN is refused too; infinity fails isfinite. The check
    // precedes the allocation below because the destructor does not run for an object whose
    // constructor throws.
    if (family_.empty() || !(size > 0) || !std::isfinite(size))
        throw GraphicsError("Cannot describe the font '" + family_ + "' at size " + std::to_string(size));
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family_.c_str());
    pango_font_description_set_weight(description, PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(description, PANGO_STRETCH_NORMAL);
    // An absolute size is in device units, not points, so screen resolution plays no part: size 12
    // becomes 12 * 1024 = 12288 Pango units.
    pango_font_description_set_absolute_size(description, static_cast<double>(size) * PANGO_SCALE);
    description_ = description;
}

CanvasTextFormat::~CanvasTextFormat() {
    pango_font_description_free(static_cast<PangoFontDescription*>(description_));
}

struct Canvas2D::Native {
    cairo_surface_t* Surface = nullptr;
    cairo_t* Cairo = nullptr;
    PangoContext* Text = nullptr;
    CanvasRect Region;
    bool Drawing = false;

    // Also runs when the Canvas2D constructor throws, since native_ is built by then; handles not
    // reached yet are still null.
    ~Native() {
        if (Text != nullptr) g_object_unref(Text);
        if (Cairo != nullptr) cairo_destroy(Cairo);
        if (Surface != nullptr) cairo_surface_destroy(Surface);
    }
};

Canvas2D::Canvas2D(int width, int height)
    : native_(std::make_unique<Native>()), width_(std::max(1, width)), height_(std::max(1, height)) {
    Native& n = *native_;
    n.Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    if (cairo_surface_status(n.Surface) != CAIRO_STATUS_SUCCESS)
        throw GraphicsError(std::string("Cannot create the canvas: ") +
                            cairo_status_to_string(cairo_surface_status(n.Surface)));
    n.Cairo = cairo_create(n.Surface);
    if (cairo_status(n.Cairo) != CAIRO_STATUS_SUCCESS)
        throw GraphicsError(std::string("Cannot create the canvas: ") + cairo_status_to_string(cairo_status(n.Cairo)));
}

// Defaulted here because unique_ptr needs the complete Native type to destroy it, and the header
// only declares it.
Canvas2D::~Canvas2D() = default;

void Canvas2D::BeginDraw(CanvasRect region) {
    Native& n = *native_;
    // Closing an unfinished drawing keeps each cairo_save paired with one cairo_restore; otherwise
    // the old clip would go on narrowing the new one.
    if (n.Drawing) EndDraw();
    auto clampTo = [](float v, int limit) { return std::clamp(v, 0.0f, static_cast<float>(limit)); };
    // Rounds outwards, then clamps: on a canvas 100 wide, Left 10.2 and Right 130.5 become 10 and
    // 100.
    CanvasRect r{clampTo(std::floor(region.Left), width_), clampTo(std::floor(region.Top), height_),
                 clampTo(std::ceil(region.Right), width_), clampTo(std::ceil(region.Bottom), height_)};
    // An inverted region collapses to an empty one instead of getting a negative size.
    r.Right = std::max(r.Right, r.Left);
    r.Bottom = std::max(r.Bottom, r.Top);
    n.Region = r;
    n.Drawing = true;
    cairo_t* cr = n.Cairo;
    cairo_save(cr);
    // The region is in canvas pixels, so it must be added with no transform in force. Cairo holds
    // the clip in device space, so a later SetTransform does not move it.
    cairo_identity_matrix(cr);
    RectanglePath(cr, r);
    cairo_clip(cr);
    // CLEAR affects only what the clip lets through, so pixels outside the region keep their
    // earlier content.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
}

CanvasRect Canvas2D::EndDraw() {
    Native& n = *native_;
    if (!n.Drawing) return {};
    cairo_restore(n.Cairo);
    // Cairo may still hold back drawing; the flush brings the memory behind Pixels up to date.
    cairo_surface_flush(n.Surface);
    n.Drawing = false;
    return n.Region;
}

void Canvas2D::Clear(CanvasColor colour) {
    cairo_t* cr = native_->Cairo;
    cairo_save(cr);
    // SOURCE overwrites instead of blending, so a half-transparent colour lands in the pixels as
    // it is, within the current clip.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetColour(cr, colour);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Canvas2D::SetTransform(const CanvasMatrix& t) {
    cairo_matrix_t m;
    // Cairo takes xx, yx, xy, yy, which matches M11, M12, M21, M22 in that order. A quarter turn
    // (0, 1, -1, 0) maps (1, 0) to (0, 1). The matrix replaces the previous one and must be
    // invertible, or the cairo_t enters a lasting error state.
    cairo_matrix_init(&m, t.M11, t.M12, t.M21, t.M22, t.Dx, t.Dy);
    cairo_set_matrix(native_->Cairo, &m);
}

void Canvas2D::FillRectangle(CanvasRect rect, CanvasColor colour) {
    cairo_t* cr = native_->Cairo;
    SetColour(cr, colour);
    RectanglePath(cr, rect);
    cairo_fill(cr);
}

void Canvas2D::DrawRectangle(CanvasRect rect, CanvasColor colour, float strokeWidth) {
    cairo_t* cr = native_->Cairo;
    SetColour(cr, colour);
    // The stroke straddles the edge, so a width of 2 reaches 1 unit beyond rect on each side; the
    // current transform scales it too.
    cairo_set_line_width(cr, strokeWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    RectanglePath(cr, rect);
    cairo_stroke(cr);
}

void Canvas2D::FillRoundedRectangle(CanvasRect rect, float radiusX, float radiusY, CanvasColor colour) {
    cairo_t* cr = native_->Cairo;
    const float w = rect.Width(), h = rect.Height();
    // A radius stops at half the side, where opposite corners meet: a 100 by 20 rectangle with
    // both radii 15 gets rx 15 and ry 10.
    const float rx = std::clamp(radiusX, 0.0f, w / 2), ry = std::clamp(radiusY, 0.0f, h / 2);
    SetColour(cr, colour);
    // A zero radius would make cairo_scale below produce a matrix that cannot be inverted, so
    // square corners take their own route.
    if (rx <= 0 || ry <= 0) {
        RectanglePath(cr, rect);
        cairo_fill(cr);
        return;
    }
    // Elliptic corners: arcs of a unit circle scaled to the radii.
    auto corner = [&](float cx, float cy, double from) {
        // Points are transformed as they are added and the path is not part of the saved state, so
        // the restore undoes the scaling but keeps the arc.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
        cairo_restore(cr);
    };
    // Each arc is joined to the current point by a straight line, which forms the sides. Starting
    // empty avoids a line from an older path, and the corners must follow in this order, clockwise
    // from the top right.
    cairo_new_path(cr);
    corner(rect.Right - rx, rect.Top + ry, -M_PI / 2);
    corner(rect.Right - rx, rect.Bottom - ry, 0);
    corner(rect.Left + rx, rect.Bottom - ry, M_PI / 2);
    corner(rect.Left + rx, rect.Top + ry, M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
}

CanvasRect Canvas2D::MeasureText(std::string_view utf8, const CanvasTextFormat& format, float maxWidth) {
    Native& n = *native_;
    EnsureTextContext();
    // DrawText may have left another matrix in the shared context; measuring is done at 1:1.
    pango_context_set_matrix(n.Text, nullptr);
    // A copy is sized, so the caller's format stays untouched.
    PangoFontDescription* description =
        pango_font_description_copy(static_cast<const PangoFontDescription*>(format.description_));
    pango_font_description_set_absolute_size(description, static_cast<double>(format.size_) * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(n.Text);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    if (maxWidth > 0) {
        pango_layout_set_width(layout, static_cast<int>(static_cast<double>(maxWidth) * PANGO_SCALE));
        // Breaks between words where possible, and inside a word that is too long for a line by
        // itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    // The logical extents count full line heights and advances, not just inked pixels, so the size
    // does not depend on which letters have descenders. They come in Pango units, 1024 to one
    // canvas unit.
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {0, 0, static_cast<float>(logical.width) / PANGO_SCALE, static_cast<float>(logical.height) / PANGO_SCALE};
}

void Canvas2D::EnsureTextContext() {
    Native& n = *native_;
    if (n.Text == nullptr) {
        n.Text = pango_font_map_create_context(pango_cairo_font_map_get_default());
        // Text is drawn at any scale and turn: positions and metrics must scale smoothly.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(n.Text, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(n.Text, FALSE);
    }
}

void Canvas2D::DrawText(std::string_view utf8, const CanvasTextFormat& format, CanvasRect rect, CanvasColor colour) {
    Native& n = *native_;
    cairo_t* cr = n.Cairo;
    EnsureTextContext();
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // A pure translation still counts as plain, since only the scale and slant terms are tested.
    const bool plain = m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0;
    // Scaled, turned or slanted text is laid out large in an untransformed context and drawn as
    // filled outlines under the transform: glyph bitmaps would sit on whole pixels and jitter,
    // and fonts sized by a slanted matrix come out at odd sizes.
    const double k = plain ? 1 : 64;
    if (plain)
        pango_cairo_update_context(cr, n.Text);
    else
        pango_context_set_matrix(n.Text, nullptr);
    PangoFontDescription* description =
        pango_font_description_copy(static_cast<const PangoFontDescription*>(format.description_));
    pango_font_description_set_absolute_size(description, static_cast<double>(format.size_) * k * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(n.Text);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    const double width = rect.Width() * k;
    if (width > 0) {
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double textWidth = static_cast<double>(logical.width) / PANGO_SCALE;
    const double textHeight = static_cast<double>(logical.height) / PANGO_SCALE;
    // Given a width, Pango centres the lines inside it and x is the box's left edge. Without one
    // the text is centred on rect.Left: Left 50 and a text width of 30 start at 35.
    const double x = width > 0 ? rect.Left * k : rect.Left * k - textWidth / 2;
    // Top 10, height 40 and a text height of 20 give y = 20; text taller than the box sticks out
    // equally above and below.
    const double y = rect.Top * k + (rect.Height() * k - textHeight) / 2;
    cairo_save(cr);
    // Must come before cairo_move_to, because x and y are already multiplied by k.
    cairo_scale(cr, 1 / k, 1 / k);
    SetColour(cr, colour);
    cairo_move_to(cr, x, y);
    if (plain) {
        pango_cairo_show_layout(cr, layout);
    } else {
        pango_cairo_layout_path(cr, layout);
        cairo_fill(cr);
    }
    // The restore does not bring back the path, so a leftover current point would otherwise reach
    // the next shape.
    cairo_new_path(cr);
    cairo_restore(cr);
    g_object_unref(layout);
}

void Canvas2D::DrawBitmap(const std::uint32_t* argb, int width, int height, CanvasRect rect, float opacity) {
    if (argb == nullptr || width <= 0 || height <= 0 || rect.Width() <= 0 || rect.Height() <= 0) return;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    // The stride is in bytes, hence the division by 4 to get 32-bit pixels per row.
    std::vector<std::uint32_t> premultiplied(static_cast<std::size_t>(stride / 4) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = argb[static_cast<std::size_t>(y) * width + x];
            const std::uint32_t a = p >> 24;
            // Multiplies by alpha and rounds to nearest: c = 200 with a = 128 gives (25600 + 127)
            // / 255 = 100, and a = 255 leaves c unchanged. Cairo expects colours premultiplied
            // this way.
            auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            premultiplied[static_cast<std::size_t>(y) * (stride / 4) + x] =
                (a << 24) | (scale((p >> 16) & 0xFF) << 16) | (scale((p >> 8) & 0xFF) << 8) | scale(p & 0xFF);
        }
    // The surface uses the vector's memory without copying it, so premultiplied must outlive
    // picture. The restore below drops the source pattern before the surface is released.
    cairo_surface_t* picture = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(premultiplied.data()), CAIRO_FORMAT_ARGB32, width, height, stride);
    cairo_t* cr = native_->Cairo;
    cairo_save(cr);
    cairo_translate(cr, rect.Left, rect.Top);
    // From here one unit is one picture pixel: a 200-pixel-wide picture in a rect 100 wide is
    // scaled by 0.5.
    cairo_scale(cr, rect.Width() / width, rect.Height() / height);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Without padding, bilinear filtering would mix the border pixels with transparent
    // surroundings and fade the edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, width, height);
    // Painting fills the whole clip and the padded source has no end, so this clip is what
    // confines the picture to rect.
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, std::clamp(opacity, 0.0f, 1.0f));
    cairo_restore(cr);
    cairo_surface_destroy(picture);
}

const std::uint8_t* Canvas2D::Pixels() const {
    // The surface owns this memory, so the pointer must not be used after the canvas is destroyed.
    return cairo_image_surface_get_data(native_->Surface);
}

std::ptrdiff_t Canvas2D::Stride() const {
    // Bytes from one row to the next; step by this rather than by width * 4, as cairo chooses the
    // row length.
    return cairo_image_surface_get_stride(native_->Surface);
}

}  // namespace tessaly::platform
