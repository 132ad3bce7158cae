#pragma once
// The opaque surfaces of a frame drawn by several GL contexts at once: on a software device the
// thread that calls GL does the vertex stage, triangle setup and binning of every triangle
// itself, so helper contexts on threads of their own each draw a contiguous share of the
// triangles into targets of their own, and the renderer's context then keeps the nearest of
// their pixels.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl/GlContext.h"
#include "scene/render/detail/RendererState.h"

namespace tessaly::render::detail {

// One draw of the opaque pass as the renderer would issue it.
struct SplitDraw {
    Constants Values;
    GLuint Program = 0;
    int Raster = BiasedFill;
    const GeometryBuffers* Geometry = nullptr;
    GLuint Offsets = 0;   // per-vertex offsets for attribute 4, or 0 for none
    GLuint PieceIds = 0;  // buffer textures for units 1 and 2
    GLuint SurfaceIds = 0;
    GLuint Texture = 0;  // base colour texture for unit 0, or 0
    GLenum Topology = GL_TRIANGLES;
    GLuint Elements = 0;  // index buffer, or 0 to draw vertices in order
    GLenum IndexType = GL_UNSIGNED_INT;
    std::int64_t First = 0;  // first index (or vertex) and how many, whole primitives
    std::int64_t Count = 0;
};

class SplitDrawing {
public:
    static constexpr int MostHelpers = 6;  // as many as the composite program reads

    // Whether a target of width x height pixels can be split.
    static bool Fits(int width, int height);

    // helpers contexts sharing device's objects, each current on a thread of its own;
    // constantStride is the spacing of constant blocks in a uniform buffer; the composite program
    // comes from programs when given and it holds it. device must be current on the calling
    // thread, which is the one that draws and composites. Throws platform::GraphicsError when a
    // context or the composite program cannot be made.
    SplitDrawing(const platform::GlContext& device, int helpers, std::size_t constantStride,
                 const ProgramCache* programs = nullptr);
    // Stops and joins the helper threads; device must be current.
    ~SplitDrawing();
    SplitDrawing(const SplitDrawing&) = delete;
    SplitDrawing& operator=(const SplitDrawing&) = delete;

    int Helpers() const { return static_cast<int>(helpers_.size()); }

    // Draws the list in order, split into contiguous shares of its triangles, each helper into
    // its own width x height target within the viewport (bottom-left x, y, width, height), then
    // writes into the framebuffer bound on the calling thread, within the same viewport and with
    // depth test LESS, the nearest fragment of every pixel: among equal depths the earliest
    // share's, which is the earliest drawn, as when one context draws the list. The target's
    // depth must be 24-bit and single-sample. Throws platform::GraphicsError when a helper's GL
    // call fails.
    void Draw(const std::vector<SplitDraw>& draws, int width, int height, const int viewport[4]);

    // Lets the helpers release their vertex arrays (they keep the scene's buffers alive).
    void ForgetGeometry();

private:
    struct Helper;
    void StartHelper(Helper& helper);
    void HelperLoop(Helper& helper);
    void Stop();
    void RunOnHelpers(const std::function<void(Helper&)>& job);
    void Composite(int width);

    std::vector<std::unique_ptr<Helper>> helpers_;
    std::vector<std::thread> threads_;
    std::size_t constantStride_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void(Helper&)> job_;
    std::uint64_t jobNumber_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    std::string failure_;
    GlProgram composite_;
    GlVertexArray emptyVao_;
    GLint widthLocation_ = -1;
};

}  // namespace tessaly::render::detail
