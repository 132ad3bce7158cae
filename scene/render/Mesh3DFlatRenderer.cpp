/*
 * Paints 2D content on an in-memory canvas and copies the drawn region through a texture onto the
 * surface's framebuffer. The drawing methods that take a surface ask EnsureTarget for the canvas,
 * give up quietly when there is none, draw between BeginDraw and EndDraw, and hand the resulting
 * region to Present. They share one canvas and texture, which last until the framebuffer or its
 * size changes, while the shader program and text formats stay until Dispose. Draw replaces what
 * is on the surface and the others blend over it, so within a frame Draw has to come before them.
 */
#include "scene/render/Mesh3DFlatRenderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/loading/Mesh3DTrace.h"
#include "scene/presentation/Mesh3DAppearance.h"
#include "scene/render/detail/GlObjects.h"

namespace tessaly::render {

using platform::CanvasColor;
using platform::CanvasRect;

namespace {

// Lower limit for the picture zoom and for the edge length that a stroke width is divided by, so
// that divisor is never zero.
constexpr float Smallest = std::numeric_limits<float>::denorm_min();

CanvasColor ToCanvas(Vector4 c) {
    return {c.X, c.Y, c.Z, c.W};
}

// A quad over a pixel rectangle that copies the canvas texel under each fragment; the canvas
// rows run top-down, the framebuffer's bottom-up.
constexpr const char* CompositeVertex = R"(#version 330 core
uniform vec4 Rect;
void main() {
    gl_Position = vec4((gl_VertexID & 1) != 0 ? Rect.z : Rect.x, (gl_VertexID & 2) != 0 ? Rect.w : Rect.y, 0.0, 1.0);
}
)";

// Texels are fetched by pixel position without scaling, so canvas and framebuffer must have the
// same size. With a Height of 600, fragment row 0 reads canvas row 599.
constexpr const char* CompositeFragment = R"(#version 330 core
uniform sampler2D Canvas;
uniform int Height;
out vec4 target;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    target = texelFetch(Canvas, ivec2(p.x, Height - 1 - p.y), 0);
}
)";

// The caller owns the returned shader and has to delete it. On failure the shader is deleted here,
// after its log has been read, and the log goes into the exception.
GLuint CompileStage(GLenum stage, const char* text) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        throw platform::GraphicsError(std::string("Cannot compile the overlay program: ") + log);
    }
    return shader;
}

}  // namespace

// Canvas and texture are made for exactly the size in Surface and are replaced together. Surface
// also serves as the key by which EnsureTarget decides whether they still fit.
struct Mesh3DFlatRenderer::Target {
    Mesh3DTargetView Surface;
    std::unique_ptr<platform::Canvas2D> Canvas;
    detail::GlTexture Texture;
};

// Does not depend on the surface size, so it outlives a change of target. The vertex array has no
// attributes, but the core profile refuses to draw without one bound.
struct Mesh3DFlatRenderer::Compositor {
    detail::GlProgram Program;
    detail::GlVertexArray Empty;
    GLint Rect = -1, Height = -1;
};

Mesh3DFlatRenderer::Mesh3DFlatRenderer() = default;

Mesh3DFlatRenderer::~Mesh3DFlatRenderer() {
    Dispose();
}

Vector4 Mesh3DFlatRenderer::Shade(Vector4 c, float amount) {
    return {std::clamp(c.X + amount, 0.0f, 1.0f), std::clamp(c.Y + amount, 0.0f, 1.0f),
            std::clamp(c.Z + amount, 0.0f, 1.0f), c.W};
}

// Green weighs most: pure green gives 0.587 and counts as light, pure red gives 0.299 and counts
// as dark. Alpha plays no part.
bool Mesh3DFlatRenderer::IsLight(Vector4 b) {
    return 0.299f * b.X + 0.587f * b.Y + 0.114f * b.Z > 0.5f;
}

// Touches just the picture's placement; the canvas and its texture stay.
void Mesh3DFlatRenderer::ResetView() {
    Zoom = 1;
    FitMode = scene::MeshFitMode::Both;
    Pan = {};
}

// Destroys the canvas, so a pointer obtained earlier from EnsureTarget must not be used after
// this.
void Mesh3DFlatRenderer::Invalidate() {
    target_.reset();
}

// The object can still be used afterwards, since the Ensure methods make again whatever is
// missing. The count of targets made is not reset.
void Mesh3DFlatRenderer::Dispose() {
    Invalidate();
    cubeFormat_.reset();
    textFormat_.reset();
    compositor_.reset();
}

// Returns the cached canvas while framebuffer, width and height match. Otherwise the old target
// goes first, so an empty surface or a failure leaves none behind and the next call starts again.
// Exceptions derived from std::exception are traced and become null, which callers treat as
// nothing to draw on. The pointer stays owned by this object and is valid until the target is
// replaced or dropped.
platform::Canvas2D* Mesh3DFlatRenderer::EnsureTarget(const Mesh3DTargetView& surface) {
    if (target_) {
        const Mesh3DTargetView& s = target_->Surface;
        if (s.Framebuffer == surface.Framebuffer && s.Width == surface.Width && s.Height == surface.Height)
            return target_->Canvas.get();
        target_.reset();
    }
    if (surface.Width <= 0 || surface.Height <= 0) return nullptr;
    try {
        if (!compositor_) {
            auto compositor = std::make_unique<Compositor>();
            const GLuint vertex = CompileStage(GL_VERTEX_SHADER, CompositeVertex);
            GLuint fragment = 0;
            try {
                fragment = CompileStage(GL_FRAGMENT_SHADER, CompositeFragment);
            } catch (...) {
                // The vertex shader is still a bare handle here, so nothing else would delete it
                // when the fragment stage fails.
                glDeleteShader(vertex);
                throw;
            }
            compositor->Program = detail::GlProgram(glCreateProgram());
            const GLuint program = compositor->Program.Get();
            glAttachShader(program, vertex);
            glAttachShader(program, fragment);
            glLinkProgram(program);
            // GL keeps attached shaders alive until the program goes, so they can be deleted now.
            // Doing it before the link check means that a failed link leaks neither.
            glDeleteShader(vertex);
            glDeleteShader(fragment);
            GLint ok = GL_FALSE;
            glGetProgramiv(program, GL_LINK_STATUS, &ok);
            if (ok != GL_TRUE) throw platform::GraphicsError("Cannot link the overlay program");
            compositor->Rect = glGetUniformLocation(program, "Rect");
            compositor->Height = glGetUniformLocation(program, "Height");
            // glUniform1i acts on the program in use, hence the bind. The value is stored in the
            // program, so setting the sampler's unit once is enough.
            glUseProgram(program);
            glUniform1i(glGetUniformLocation(program, "Canvas"), 0);
            glUseProgram(0);
            GLuint vao = 0;
            glGenVertexArrays(1, &vao);
            compositor->Empty = detail::GlVertexArray(vao);
            // Stored only once it is complete, so an exception above leaves no half-built
            // compositor for later calls to pick up.
            compositor_ = std::move(compositor);
        }
        auto target = std::make_unique<Target>();
        target->Surface = surface;
        target->Canvas = std::make_unique<platform::Canvas2D>(surface.Width, surface.Height);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        target->Texture = detail::GlTexture(texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface.Width, surface.Height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        // The texture has a single level; limiting it to that and using nearest filters keeps it
        // complete without mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        // GL reports a failed allocation through its error flag, not a return value, so this is
        // checked before the target is accepted.
        if (glGetError() != GL_NO_ERROR) throw platform::GraphicsError("the overlay texture cannot be made");
        target_ = std::move(target);
        ++targetsCreated_;
        return target_->Canvas.get();
    } catch (const std::exception& e) {
        scene::Mesh3DTrace::Error(std::string("Cannot create the Direct2D target: ") + e.what(), __func__, __FILE__);
        return nullptr;
    }
}

// Null when the format cannot be made. Nothing remembers the failure, so each later call tries
// again and traces again.
const platform::CanvasTextFormat* Mesh3DFlatRenderer::EnsureTextFormat() {
    if (textFormat_) return textFormat_.get();
    try {
        textFormat_ = std::make_unique<platform::CanvasTextFormat>("Segoe UI", 15.0f);
    } catch (const std::exception& e) {
        scene::Mesh3DTrace::Error(std::string("Cannot create the DirectWrite text format: ") + e.what(), __func__,
                                  __FILE__);
    }
    return textFormat_.get();
}

// The size is in face units, not pixels: labels are drawn in a square from -1 to 1 and scaled by
// LabelTransform. With a right edge vector 20 pixels long, 0.4 comes out at about 8 pixels across.
const platform::CanvasTextFormat* Mesh3DFlatRenderer::EnsureCubeFormat() {
    if (cubeFormat_) return cubeFormat_.get();
    try {
        cubeFormat_ = std::make_unique<platform::CanvasTextFormat>("Segoe UI", 0.4f);
    } catch (const std::exception& e) {
        scene::Mesh3DTrace::Error(std::string("Cannot create the orientation cube's text format: ") + e.what(),
                                  __func__, __FILE__);
    }
    return cubeFormat_.get();
}

// Needs a successful EnsureTarget first, because it uses target_ and compositor_ unchecked. Region
// edges are cut to whole pixels, and an empty region does nothing.
void Mesh3DFlatRenderer::Present(const CanvasRect& region, bool replace) {
    const Target& t = *target_;
    const int x0 = static_cast<int>(region.Left), y0 = static_cast<int>(region.Top);
    const int w = static_cast<int>(region.Right) - x0, h = static_cast<int>(region.Bottom) - y0;
    if (w <= 0 || h <= 0) return;
    const int width = t.Surface.Width, height = t.Surface.Height;
    glBindTexture(GL_TEXTURE_2D, t.Texture.Get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Pixels() points to the whole canvas, so GL is told its row length in four-byte pixels and
    // how many pixels and rows to skip to reach the region. Only the region is uploaded.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(t.Canvas->Stride() / 4));
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, x0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, y0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, t.Canvas->Pixels());
    // Unpack settings belong to the context; left as they were, they would shift the next upload
    // made by other code.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);

    // The scene drawn before may have left any of this state set, and depth, culling, scissor,
    // line mode or a colour mask could hide or cut the quad. The old values are not put back, so
    // whoever draws next must set what it needs.
    glBindFramebuffer(GL_FRAMEBUFFER, t.Surface.Framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (replace) {
        glDisable(GL_BLEND);
    } else {
        // The canvas is premultiplied, and so is the surface.
        glEnable(GL_BLEND);
        // Colours already carry their alpha, so the source factor is one. The black caption box
        // with alpha 0.66 adds nothing and keeps 34 percent of the surface.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glUseProgram(compositor_->Program.Get());
    const float fw = static_cast<float>(width), fh = static_cast<float>(height);
    // Turns pixels with y down into clip space with y up, as left, bottom, right, top. On an 800 x
    // 600 surface the region 690..786 by 14..110 becomes about 0.725, 0.633, 0.965, 0.953.
    glUniform4f(compositor_->Rect, 2 * x0 / fw - 1, 1 - 2 * (y0 + h) / fh, 2 * (x0 + w) / fw - 1, 1 - 2 * y0 / fh);
    glUniform1i(compositor_->Height, height);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(compositor_->Empty.Get());
    // No vertex data is read: the shader picks each corner of the strip from the bits of
    // gl_VertexID.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        scene::Mesh3DTrace::Error("Failed to draw the overlay (GL error " + std::to_string(error) + ")", __func__,
                                  __FILE__);
}

// Fits the picture with 10 pixels free on each side, scales by Zoom, centres it and then adds Pan
// in view pixels. A 400 x 200 picture in an 820 x 620 view at zoom 1 gets scale min(2, 3) = 2 and
// lands at {10, 110, 810, 510}. Fitting by height uses 3 instead, so the picture is 1200 wide and
// runs past both sides.
CanvasRect Mesh3DFlatRenderer::ImageBounds(int pictureWidth, int pictureHeight, int width, int height) const {
    const float aw = std::max(1.0f, static_cast<float>(width) - 20),
                ah = std::max(1.0f, static_cast<float>(height) - 20);
    const float pw = static_cast<float>(std::max(1, pictureWidth)), ph = static_cast<float>(std::max(1, pictureHeight));
    float fit = std::min(aw / pw, ah / ph);
    if (FitMode == scene::MeshFitMode::Width)
        fit = aw / pw;
    else if (FitMode == scene::MeshFitMode::Height)
        fit = ah / ph;
    const float s = std::max(Smallest, Zoom) * fit;
    const float dw = pw * s, dh = ph * s;
    const float left = (static_cast<float>(width) - dw) / 2 + Pan.X,
                top = (static_cast<float>(height) - dh) / 2 + Pan.Y;
    return {left, top, left + dw, top + dh};
}

// Skips a picture whose pixel array is shorter than its size claims, as the bitmap would be read
// past its end. The factors are widened before multiplying so that the product does not overflow
// int.
void Mesh3DFlatRenderer::DrawImage(platform::Canvas2D& target, const scene::ScenePicture& picture, int width,
                                   int height) {
    if (picture.Width <= 0 || picture.Height <= 0 ||
        picture.Argb.size() < static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height))
        return;
    target.DrawBitmap(picture.Argb.data(), picture.Width, picture.Height,
                      ImageBounds(picture.Width, picture.Height, width, height), 1);
}

// The box keeps 24 pixels from the view's edges. In a view narrower than 48 pixels the right edge
// stops at 24, giving an empty box instead of a reversed one.
void Mesh3DFlatRenderer::DrawMessage(platform::Canvas2D& target, const std::string& text, int width, int height) {
    const platform::CanvasTextFormat* format = EnsureTextFormat();
    if (format == nullptr) return;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    target.DrawText(text, *format, {24, 24, std::max(24.0f, w - 24), std::max(24.0f, h - 24)}, ToCanvas(MessageColor));
}

// The whole canvas is cleared and presented, while width and height only steer the layout of the
// content. A picture takes precedence even if DrawImage skips it, so the message does not appear
// in its place.
void Mesh3DFlatRenderer::Draw(const Mesh3DTargetView& surface, int width, int height, Vector4 background,
                              const scene::ScenePicture* picture, const std::string& message) {
    platform::Canvas2D* canvas = EnsureTarget(surface);
    if (canvas == nullptr) return;
    canvas->BeginDraw({0, 0, static_cast<float>(canvas->Width()), static_cast<float>(canvas->Height())});
    canvas->Clear(ToCanvas(background));
    if (picture != nullptr)
        DrawImage(*canvas, *picture, width, height);
    else if (!message.empty())
        DrawMessage(*canvas, message, width, height);
    Present(canvas->EndDraw(), true);
}

// Null arguments throw even when there would be nothing to draw. The text format is fetched before
// BeginDraw, so a failure there returns without leaving a drawing open.
void Mesh3DFlatRenderer::DrawViewFrames(const Mesh3DTargetView& surface,
                                        const std::vector<scene::MeshViewport>* viewports, const ViewLabel& label) {
    if (viewports == nullptr) throw ArgumentNullError("viewports");
    if (!label) throw ArgumentNullError("label");
    if (viewports->size() < 2) return;
    platform::Canvas2D* canvas = EnsureTarget(surface);
    if (canvas == nullptr) return;
    const platform::CanvasTextFormat* format = EnsureTextFormat();
    if (format == nullptr) return;
    canvas->BeginDraw({0, 0, static_cast<float>(canvas->Width()), static_cast<float>(canvas->Height())});
    for (const scene::MeshViewport& v : *viewports) {
        canvas->DrawRectangle({v.X, v.Y, v.X + v.Width, v.Y + v.Height}, ToCanvas(FrameColor), 1);
        const CanvasRect caption = CaptionBounds(v);
        canvas->FillRoundedRectangle(caption, 6, 6, ToCanvas(CaptionBackground));
        canvas->DrawText(label(v.Kind), *format, caption, ToCanvas(CaptionColor));
    }
    Present(canvas->EndDraw(), false);
}

// A fixed 96 x 26 box, whatever the viewport's size: a viewport starting at (400, 0) gets {408, 8,
// 504, 34}.
CanvasRect Mesh3DFlatRenderer::CaptionBounds(const scene::MeshViewport& v) {
    return {v.X + 8, v.Y + 8, v.X + 104, v.Y + 34};
}

// With Right = (20, 0) and Down = (0, 5) the face is seen at a slant: across is 5 and the height
// becomes min(20, 17.5) = 17.5. Seen head-on with Down = (0, 20), the height is 20, equal to the
// width.
platform::CanvasMatrix Mesh3DFlatRenderer::LabelTransform(const scene::OrientationCubeFace& face) {
    const platform::CanvasMatrix plain{face.Right.X, face.Right.Y,  face.Down.X,
                                       face.Down.Y,  face.Center.X, face.Center.Y};
    const float width = std::sqrt(face.Right.X * face.Right.X + face.Right.Y * face.Right.Y);
    // A right edge of almost no length gives no usable direction to divide by, so the face's own
    // transform serves instead.
    if (!(width > 1e-4f)) return plain;
    // Across the right edge, on the side the face's down axis goes.
    float nx = -face.Right.Y / width, ny = face.Right.X / width;
    float across = nx * face.Down.X + ny * face.Down.Y;
    // The perpendicular has two possible directions; taking the one towards Down keeps the text
    // from being flipped over.
    if (across < 0) {
        nx = -nx;
        ny = -ny;
        across = -across;
    }
    // The face's half height along that line is `across`; the text takes about a quarter of
    // the height it is given, so up to 3.5 times that still stays on the face.
    const float height = std::max(across, std::min(width, 3.5f * across));
    return {face.Right.X, face.Right.Y, nx * height, ny * height, face.Center.X, face.Center.Y};
}

// Everything that can return early comes before BeginDraw, so no drawing is left open. Faces and
// Bounds get the same viewport and scale, which a caller must also pass to Pick for the hovered
// cell to match the pointer.
void Mesh3DFlatRenderer::DrawOrientationCube(const Mesh3DTargetView& surface, const scene::MeshViewport& viewport,
                                             const scene::OrientationCube* cube, float scale,
                                             std::optional<Vector3> hovered, Vector4 background,
                                             const CubeLabel& label) {
    if (cube == nullptr) throw ArgumentNullError("cube");
    if (!label) throw ArgumentNullError("label");
    platform::Canvas2D* canvas = EnsureTarget(surface);
    if (canvas == nullptr) return;
    const platform::CanvasTextFormat* format = EnsureCubeFormat();
    if (format == nullptr) return;
    const auto faces = cube->Faces(viewport, scale);
    if (faces.empty()) return;
    const bool light = IsLight(background);
    const Vector4 faceColour = light ? CubeFaceLight : CubeFaceDark;
    const CanvasColor edge = ToCanvas(light ? CubeEdgeLight : CubeEdgeDark);
    const CanvasColor text = ToCanvas(light ? CubeLabelLight : CubeLabelDark);
    const CanvasColor hover = ToCanvas(scene::Mesh3DAppearance::Current().HoverColor);
    const scene::ScreenRect bounds = cube->Bounds(viewport, scale);
    // Cube corners can touch the bounds, so the region is widened to leave room for the outlines.
    const float margin = 2 * std::max(1.0f, scale);
    canvas->BeginDraw({bounds.Left - margin, bounds.Top - margin, bounds.Right + margin, bounds.Bottom + margin});
    for (const scene::OrientationCubeFace& face : faces) {
        // From here on shapes are given in face units: (0, 0) is the face's centre and (1, 1)
        // lands at Center + Right + Down.
        canvas->SetTransform({face.Right.X, face.Right.Y, face.Down.X, face.Down.Y, face.Center.X, face.Center.Y});
        const CanvasRect square{-1, -1, 1, 1};
        // The top face gets +0.17, the bottom -0.17 and the sides nothing. A dark face goes from
        // 0.24 to 0.41 on top; a light one at 0.88 is clamped to 1.
        canvas->FillRectangle(square, ToCanvas(Shade(faceColour, std::clamp(face.Normal.Y, -1.0f, 1.0f) * 0.17f)));
        if (hovered) {
            if (const auto cell = face.Cell(*hovered)) {
                const float c = static_cast<float>(cell->first), r = static_cast<float>(cell->second);
                // Cells are thirds of the face, split where OrientationCube::Step splits them.
                // Column 1, row 0 fills x from 1/3 to 1 and y from -1/3 to 1/3. An edge or corner
                // direction lights a cell on each visible face it touches.
                canvas->FillRectangle(
                    {c * 2 / 3 - 1.0f / 3, r * 2 / 3 - 1.0f / 3, c * 2 / 3 + 1.0f / 3, r * 2 / 3 + 1.0f / 3}, hover);
            }
        }
        const float rightLength = std::sqrt(face.Right.X * face.Right.X + face.Right.Y * face.Right.Y);
        // The stroke width is in face units too, so the pixel width is divided by the length of
        // Right: 1 pixel on a 20 pixel vector is 0.05.
        canvas->DrawRectangle(square, edge, std::max(1.0f, scale) / std::max(rightLength, Smallest));
        const std::string caption = label(face.Normal);
        if (!caption.empty()) {
            canvas->SetTransform(LabelTransform(face));
            canvas->DrawText(caption, *format, square, text);
        }
    }
    canvas->SetTransform({});
    Present(canvas->EndDraw(), false);
}

}  // namespace tessaly::render

namespace tessaly::render {

// The callback runs inside an open drawing, so it must not call BeginDraw or EndDraw itself. It
// should not keep the canvas either, because a change of surface destroys it.
void Mesh3DFlatRenderer::DrawOverlay(const Mesh3DTargetView& surface, CanvasRect region,
                                     const std::function<void(platform::Canvas2D&)>& draw) {
    if (!draw) throw ArgumentNullError("draw");
    platform::Canvas2D* canvas = EnsureTarget(surface);
    if (canvas == nullptr) return;
    canvas->BeginDraw(region);
    draw(*canvas);
    // The canvas is shared with the other drawing methods, so a transform set by the callback must
    // not carry over to them.
    canvas->SetTransform({});
    Present(canvas->EndDraw(), false);
}

// For an 800 x 600 view with text 20 pixels high at the bottom, the height is max(32, 20 + 16) =
// 36 and the box is {12, 552, 788, 588}.
void Mesh3DFlatRenderer::DrawLine(const Mesh3DTargetView& surface, int width, int height, const std::string& text,
                                  bool top) {
    if (text.empty()) return;
    platform::Canvas2D* canvas = EnsureTarget(surface);
    if (canvas == nullptr) return;
    const platform::CanvasTextFormat* format = EnsureTextFormat();
    if (format == nullptr) return;
    constexpr float Margin = 12, Padding = 8, MinimumHeight = 32;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float left = Margin, right = std::max(Margin, w - Margin);
    // Long texts wrap within the box instead of running out of a one-line box.
    const float textWidth = std::max(1.0f, right - left - 2 * Padding);
    // Measured before BeginDraw, since the box height decides the region to open. The width is the
    // same one the text is drawn in, so the line breaks agree.
    const float textHeight = canvas->MeasureText(text, *format, textWidth).Height();
    const float boxHeight = std::max(MinimumHeight, std::ceil(textHeight) + 2 * Padding);
    // When the box is taller than the view allows, it starts at the top edge and overflows
    // downwards, so the first lines stay visible.
    const float boxTop = top ? Margin : std::max(0.0f, h - boxHeight - Margin);
    const CanvasRect box{left, boxTop, right, boxTop + boxHeight};
    canvas->BeginDraw(box);
    canvas->FillRoundedRectangle(box, 6, 6, ToCanvas(CaptionBackground));
    canvas->DrawText(text, *format, {left + Padding, boxTop, right - Padding, boxTop + boxHeight},
                     ToCanvas(CaptionColor));
    Present(canvas->EndDraw(), false);
}

}  // namespace tessaly::render
