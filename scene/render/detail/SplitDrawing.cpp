/*
 * Spreads one frame's opaque draws over helper GL contexts and merges their pixels on the calling
 * thread. Draw cuts the list by primitive count into each Helper's Share, then RunOnHelpers
 * publishes a job under mutex_ and blocks until pending_ is zero. Each HelperLoop thread runs
 * DrawShare, which renders into its own target and copies the depths into a buffer that Composite
 * reads as a texture. Because the caller waits for the whole job, shares and targets pass between
 * threads without a lock of their own. Errors travel back as text in failure_ and are thrown again
 * on the calling thread.
 */
#include "scene/render/detail/SplitDrawing.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <unordered_map>

namespace tessaly::render::detail {

namespace {

// Texture units of the composite: share k's colour at 3 + 2k, its depth at 4 + 2k (units 0 to 2
// stay the scene program's).
constexpr int FirstCompositeUnit = 3;

}  // namespace

struct SplitDrawing::Helper {
    std::unique_ptr<platform::GlContext> Context;
    bool Current = false;
    std::vector<SplitDraw> Share;

    // Made and released on the helper's thread. Colour and DepthView are read by the
    // composite on the renderer's context.
    GlFramebuffer Framebuffer;
    GlTexture Colour, Depth, DepthView;
    GlBuffer DepthCopy, ConstantBuffer;
    int Width = 0, Height = 0;
    // Vertex arrays are not shared between contexts, so each helper builds its own. The key is an
    // address: an entry that outlived its geometry would be found again for another one placed
    // there, so ForgetGeometry has to drop it first.
    std::unordered_map<const GeometryBuffers*, GlVertexArray> Arrays;
    GpuState States;
    GLuint Program = 0;
    std::vector<std::uint8_t> ConstantBytes;

    void EnsureTarget(int width, int height);
    GLuint ArrayFor(const GeometryBuffers& geometry);
    void DrawShare(int width, int height, const int viewport[4], std::size_t stride);
    void Release() {
        Arrays.clear();
        Framebuffer.Reset();
        Colour.Reset();
        Depth.Reset();
        DepthView.Reset();
        DepthCopy.Reset();
        ConstantBuffer.Reset();
        Width = Height = 0;
    }
};

void SplitDrawing::Helper::EnsureTarget(int width, int height) {
    if (width == Width && height == Height && Framebuffer) return;
    Release();
    GLuint ids[3] = {};
    glGenTextures(3, ids);
    Colour = GlTexture(ids[0]);
    Depth = GlTexture(ids[1]);
    DepthView = GlTexture(ids[2]);
    glBindTexture(GL_TEXTURE_2D, Colour.Get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, Depth.Get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    Framebuffer = GlFramebuffer(framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Colour.Get(), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, Depth.Get(), 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw platform::GraphicsError("Cannot create a helper context's target: the framebuffer is incomplete");
    // The depths as 24-bit integers (with the stencil in the low byte), read by the composite.
    DepthCopy = MakeBuffer(GL_PIXEL_PACK_BUFFER, nullptr, static_cast<std::size_t>(width) * height * 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_BUFFER, DepthView.Get());
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, DepthCopy.Get());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    GLuint constants = 0;
    glGenBuffers(1, &constants);
    ConstantBuffer = GlBuffer(constants);
    ThrowOnGlError("create a helper context's target");
    // Stored last, so that a throw above leaves 0 x 0 and the next call starts over instead of
    // using a half-made target.
    Width = width;
    Height = height;
}

GLuint SplitDrawing::Helper::ArrayFor(const GeometryBuffers& geometry) {
    GlVertexArray& array = Arrays[&geometry];
    if (!array) {
        array = MakeVertexArray(geometry);
        return array.Get();
    }
    glBindVertexArray(array.Get());
    return array.Get();
}

void SplitDrawing::Helper::DrawShare(int width, int height, const int viewport[4], std::size_t stride) {
    if (!Current) throw platform::GraphicsError("Failed to draw on a helper context: it could not be made current");
    EnsureTarget(width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer.Get());
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 0);
    // A pixel the share never covers keeps 1.0, the farthest depth, which cannot win a LESS test
    // against depths in 0 to 1.
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The renderer context's fixed state for a frame.
    if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_DEPTH_CLAMP);
    glFrontFace(GL_CCW);
    glDepthRange(0.0, 1.0);
    States.ResetStateCache();
    States.Throttle = true;  // helpers draw only on a software device
    States.SetDepth(DepthWrite);
    States.SetBlend(BlendNone);
    Program = 0;

    // One block per draw, stride bytes apart because glBindBufferRange accepts only aligned
    // offsets: with a stride of 1024, draw 2 reads from byte 2048. stride must be at least
    // sizeof(Constants), or the copies would overlap and the last run past the end. An empty share
    // still gets one block, so the buffer is never empty.
    ConstantBytes.assign(std::max<std::size_t>(1, Share.size()) * stride, 0);
    for (std::size_t i = 0; i < Share.size(); ++i)
        std::memcpy(ConstantBytes.data() + i * stride, &Share[i].Values, sizeof(Constants));
    glBindBuffer(GL_UNIFORM_BUFFER, ConstantBuffer.Get());
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(ConstantBytes.size()), ConstantBytes.data(),
                 GL_STREAM_DRAW);
    for (std::size_t i = 0; i < Share.size(); ++i) {
        const SplitDraw& draw = Share[i];
        if (draw.Program != Program) glUseProgram(Program = draw.Program);
        States.SetRaster(draw.Raster);
        glBindBufferRange(GL_UNIFORM_BUFFER, 0, ConstantBuffer.Get(), static_cast<GLintptr>(i * stride),
                          sizeof(Constants));
        ArrayFor(*draw.Geometry);
        BindDrawInputs(*draw.Geometry, draw.Offsets, draw.PieceIds, draw.SurfaceIds);
        glBindTexture(GL_TEXTURE_2D, draw.Texture);
        // The element buffer binding is part of the vertex array, so it has to follow ArrayFor;
        // earlier it would change the previous draw's array.
        if (draw.Elements != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, draw.Elements);
        States.Draw(draw.Topology, draw.First, draw.Count, draw.Elements != 0 ? draw.IndexType : 0);
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The drawn depths within the viewport, at their places in a width x height array.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, DepthCopy.Get());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, width);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer.Get());
    // With a pack buffer bound the pointer is a byte offset, here of the viewport's first pixel:
    // for x 10, y 20 and width 1000 it is (20 * 1000 + 10) * 4 = 80040. The row length keeps later
    // rows width pixels apart, so pixel (x, y) is texel y * width + x of DepthView.
    glReadPixels(
        viewport[0], viewport[1], viewport[2], viewport[3], GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
        reinterpret_cast<void*>((static_cast<std::uintptr_t>(viewport[1]) * static_cast<std::uintptr_t>(width) +
                                 static_cast<std::uintptr_t>(viewport[0])) *
                                4));
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The renderer's context reads these shared objects next, and may only rely on their content
    // once the commands here have completed.
    glFinish();
    ThrowOnGlError("draw a share of the frame on a helper context");
}

SplitDrawing::SplitDrawing(const platform::GlContext& device, int helpers, std::size_t constantStride,
                           const ProgramCache* programs)
    : constantStride_(constantStride) {
    helpers = std::clamp(helpers, 1, MostHelpers);
    const std::string defines = "#define SHARES " + std::to_string(helpers) + "\n";
    composite_ = LinkProgram("VSComposite", nullptr, "PSComposite", defines.c_str(), programs);
    glUseProgram(composite_.Get());
    // Share 2 gets units 7 and 8. With fewer than MostHelpers shares the program may lack the
    // later names; their location is -1 and they are skipped.
    for (int k = 0; k < MostHelpers; ++k) {
        const std::string colour = "Colour" + std::to_string(k), depth = "Depth" + std::to_string(k);
        if (const GLint at = glGetUniformLocation(composite_.Get(), colour.c_str()); at >= 0)
            glUniform1i(at, FirstCompositeUnit + 2 * k);
        if (const GLint at = glGetUniformLocation(composite_.Get(), depth.c_str()); at >= 0)
            glUniform1i(at, FirstCompositeUnit + 2 * k + 1);
    }
    widthLocation_ = glGetUniformLocation(composite_.Get(), "TargetWidth");
    glUseProgram(0);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    emptyVao_ = GlVertexArray(vao);
    for (int k = 0; k < helpers; ++k) {
        helpers_.push_back(std::make_unique<Helper>());
        helpers_.back()->Context = device.CreateSharing();
    }
    try {
        for (auto& helper : helpers_) StartHelper(*helper);
    } catch (const std::system_error& e) {
        // A throwing constructor gets no destructor call, and destroying a joinable std::thread
        // ends the process, so the threads already started are joined here.
        Stop();
        throw platform::GraphicsError(std::string("Cannot start a helper thread: ") + e.what());
    }
}

void SplitDrawing::StartHelper(Helper& helper) {
    threads_.emplace_back([this, h = &helper] { HelperLoop(*h); });
}

void SplitDrawing::HelperLoop(Helper& h) {
    try {
        h.Context->MakeCurrent();
        h.Current = true;
    } catch (const std::exception&) {
        // Every job then fails with an error; the renderer draws on its own context.
    }
    // Jobs are numbered, so a helper runs each one once, and one published before this thread
    // first waits is still noticed: 1 differs from 0.
    std::uint64_t seen = 0;
    for (;;) {
        std::function<void(Helper&)> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || jobNumber_ != seen; });
            if (stopping_) break;
            seen = jobNumber_;
            job = job_;
        }
        std::string error;
        // An exception that left the thread would end the process, so it becomes text and pending_
        // still drops; otherwise RunOnHelpers would wait for ever.
        try {
            job(h);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Failed to draw on a helper context";
        }
        std::lock_guard lock(mutex_);
        if (!error.empty() && failure_.empty()) failure_ = error;
        if (--pending_ == 0) done_.notify_all();
    }
    // Framebuffers and vertex arrays belong to this context, so they go here while it is still
    // current on this thread.
    if (h.Current) {
        h.Release();
        h.Context->ReleaseCurrent();
    }
}

SplitDrawing::~SplitDrawing() {
    Stop();
}

void SplitDrawing::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

bool SplitDrawing::Fits(int width, int height) {
    GLint texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    // DepthView has one texel per pixel, so the whole target must fit a buffer texture. The
    // product is taken in 64 bits: 65536 x 65536 would overflow an int.
    return width > 0 && height > 0 && static_cast<std::int64_t>(width) * height <= texels;
}

void SplitDrawing::RunOnHelpers(const std::function<void(Helper&)>& job) {
    std::unique_lock lock(mutex_);
    job_ = job;
    failure_.clear();
    pending_ = static_cast<int>(helpers_.size());
    ++jobNumber_;
    wake_.notify_all();
    // The wait gives up the mutex, which lets the helpers start, and what job captures by
    // reference stays alive until the last one finishes.
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
    if (!failure_.empty()) throw platform::GraphicsError(failure_);
}

void SplitDrawing::ForgetGeometry() {
    RunOnHelpers([](Helper& h) {
        // Share holds raw geometry pointers, so it is emptied together with the arrays; those must
        // be deleted in the context that made them.
        h.Share.clear();
        if (h.Current) h.Arrays.clear();
    });
}

void SplitDrawing::Draw(const std::vector<SplitDraw>& draws, int width, int height, const int viewport[4]) {
    // Contiguous shares of the primitives in drawing order; a draw across a boundary is cut.
    auto perPrimitive = [](GLenum topology) -> std::int64_t {
        return topology == GL_TRIANGLES ? 3 : topology == GL_LINES ? 2 : 1;
    };
    std::int64_t total = 0;
    for (const SplitDraw& draw : draws) total += draw.Count / perPrimitive(draw.Topology);
    const auto n = static_cast<std::int64_t>(helpers_.size());
    for (auto& helper : helpers_) helper->Share.clear();
    std::int64_t at = 0;
    for (const SplitDraw& draw : draws) {
        const std::int64_t size = perPrimitive(draw.Topology), count = draw.Count / size;
        for (std::int64_t k = 0; k < n; ++k) {
            // Each share ends where the next begins: 10 triangles over 3 helpers split at 0, 3, 6
            // and 10. With fewer primitives than helpers some shares stay empty, but those helpers
            // still clear their targets, so no old pixels reach the composite.
            const std::int64_t shareBegin = total * k / n, shareEnd = total * (k + 1) / n;
            const std::int64_t begin = std::max(at, shareBegin), end = std::min(at + count, shareEnd);
            if (begin >= end) continue;
            SplitDraw piece = draw;
            // If a 4-triangle draw comes before a 6-triangle one, the second starts at 4; share 2
            // covers 6 to 10 and so begins 6 indices into it and takes 12.
            piece.First = draw.First + (begin - at) * size;
            piece.Count = (end - begin) * size;
            helpers_[static_cast<std::size_t>(k)]->Share.push_back(piece);
        }
        at += count;
    }
    // What the renderer's context has queued is rasterised while the helpers draw.
    glFlush();
    const std::size_t stride = constantStride_;
    RunOnHelpers([&](Helper& h) { h.DrawShare(width, height, viewport, stride); });
    Composite(width);
}

// Sets neither framebuffer, viewport nor depth test, so the caller's apply. It leaves its program
// in use, no vertex array bound and unit 0 active.
void SplitDrawing::Composite(int width) {
    glUseProgram(composite_.Get());
    glUniform1i(widthLocation_, width);
    for (std::size_t k = 0; k < helpers_.size(); ++k) {
        glActiveTexture(GL_TEXTURE0 + FirstCompositeUnit + 2 * static_cast<GLenum>(k));
        glBindTexture(GL_TEXTURE_2D, helpers_[k]->Colour.Get());
        glActiveTexture(GL_TEXTURE0 + FirstCompositeUnit + 2 * static_cast<GLenum>(k) + 1);
        glBindTexture(GL_TEXTURE_BUFFER, helpers_[k]->DepthView.Get());
    }
    // The core profile refuses to draw without a vertex array, even for three vertices that take
    // no attributes.
    glBindVertexArray(emptyVao_.Get());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    // Unbound again, so that the helpers' textures go when the helpers do.
    for (std::size_t k = 0; k < helpers_.size(); ++k) {
        glActiveTexture(GL_TEXTURE0 + FirstCompositeUnit + 2 * static_cast<GLenum>(k));
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0 + FirstCompositeUnit + 2 * static_cast<GLenum>(k) + 1);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace tessaly::render::detail
