/*
 * Links programs, builds vertex arrays, streams constant blocks through a fenced ring and issues
 * draws, in slices when throttled. Stride has to be set before CreateRing makes the ring, and each
 * Upload comes before the draws that read it, since it binds its block to uniform binding 0, where
 * LinkProgram points the Constants block. The Set functions and UseProgram skip GL calls when
 * their cached value matches, so code that changes those states directly has to call
 * ResetStateCache before relying on them again.
 */
#include "scene/render/detail/RendererState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "platform/gl/GlContext.h"
#include "scene/render/detail/ProgramCache.h"
#include "scene/render/detail/ShaderSource.h"

namespace tessaly::render::detail {

namespace {

GLuint Compile(GLenum stage, const char* entryPoint, const std::string& text) {
    GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The reported length includes the terminating zero, which log.c_str() below keeps out of
        // the message.
        std::string log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        glDeleteShader(shader);
        throw platform::GraphicsError(std::string("Cannot compile ") + entryPoint + ": " + log.c_str());
    }
    return shader;
}

}  // namespace

GlProgram LinkProgram(const char* vertex, const char* geometry, const char* fragment, const char* defines,
                      const ProgramCache* cache, int* fromCache) {
    const std::string texts[3] = {ShaderText(vertex, defines), geometry != nullptr ? ShaderText(geometry, defines) : "",
                                  ShaderText(fragment, defines)};
    // The zero bytes mark where each stage ends, so moving text from one stage to the next gives
    // another key. Without a geometry stage the middle part is empty.
    const std::string key = texts[0] + '\0' + texts[1] + '\0' + texts[2];
    GlProgram program(glCreateProgram());
    if (cache != nullptr && cache->Load(program.Get(), key)) {
        if (fromCache != nullptr) ++*fromCache;
    } else {
        // A refused binary may have left the program object in a state of its own: start afresh.
        if (cache != nullptr) program = GlProgram(glCreateProgram());
        std::vector<GLuint> shaders;
        // The shaders are bare GL names here, so the ones already compiled are deleted by hand
        // when a later stage fails.
        try {
            shaders.push_back(Compile(GL_VERTEX_SHADER, vertex, texts[0]));
            if (geometry != nullptr) shaders.push_back(Compile(GL_GEOMETRY_SHADER, geometry, texts[1]));
            shaders.push_back(Compile(GL_FRAGMENT_SHADER, fragment, texts[2]));
        } catch (...) {
            for (GLuint s : shaders) glDeleteShader(s);
            throw;
        }
        for (GLuint s : shaders) glAttachShader(program.Get(), s);
        // The hint takes effect at the next link, so it has to come before it.
        if (cache != nullptr) glProgramParameteri(program.Get(), GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
        glLinkProgram(program.Get());
        for (GLuint s : shaders) {
            glDetachShader(program.Get(), s);
            glDeleteShader(s);
        }
        GLint ok = GL_FALSE;
        glGetProgramiv(program.Get(), GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[2048] = {};
            glGetProgramInfoLog(program.Get(), sizeof log, nullptr, log);
            throw platform::GraphicsError(std::string("Cannot link ") + vertex + "/" + fragment + ": " + log);
        }
        if (cache != nullptr) cache->Store(program.Get(), key);
    }
    // Bindings are not part of a binary: set after linking or loading alike.
    const GLuint block = glGetUniformBlockIndex(program.Get(), "Constants");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program.Get(), block, 0);
    glUseProgram(program.Get());
    const char* samplers[] = {"BaseColorTexture", "PieceIds", "SurfaceIds"};
    // The position in the list is the texture unit, and has to agree with BindDrawInputs, which
    // puts piece ids on 1 and surface ids on 2. A sampler the program does not use has location
    // -1.
    for (int unit = 0; unit < 3; ++unit) {
        const GLint location = glGetUniformLocation(program.Get(), samplers[unit]);
        if (location >= 0) glUniform1i(location, unit);
    }
    glUseProgram(0);
    return program;
}

void ThrowOnGlError(const char* what) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    // GL can hold several error flags at once; one left behind would be blamed on a later,
    // unrelated step.
    while (glGetError() != GL_NO_ERROR) {
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", error);
    throw platform::GraphicsError(std::string("Failed to ") + what + " (GL error " + code + ")");
}

GlVertexArray MakeVertexArray(const GeometryBuffers& geometry) {
    GLuint id = 0;
    glGenVertexArrays(1, &id);
    GlVertexArray array(id);
    glBindVertexArray(id);
    geometry.Format.SetArrays(geometry.Vertices.Get());
    // Recorded in the vertex array, hence after its binding; draws then need not bind the indices
    // again.
    if (geometry.Indices) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, geometry.Indices.Get());
    return array;
}

void BindDrawInputs(const GeometryBuffers& geometry, GLuint offsets, GLuint pieceIds, GLuint surfaceIds) {
    geometry.Format.SetConstants();
    if (offsets != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, offsets);
        glEnableVertexAttribArray(4);
        glVertexAttribPointer(4, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    } else {
        // The zero offset as a constant attribute: the stride-0 buffer of the layout.
        glDisableVertexAttribArray(4);
        // An attribute's constant value belongs to the context and not to the vertex array, so it
        // is set for every draw without offsets.
        glVertexAttrib3f(4, 0, 0, 0);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_BUFFER, pieceIds);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_BUFFER, surfaceIds);
    glActiveTexture(GL_TEXTURE0);
}

// Parts has to stay sorted: the binary search could miss a part otherwise.
bool Batch::HasPart(std::int32_t part) const {
    return IsMerged() ? std::binary_search(Parts.begin(), Parts.end(), part) : part == Part;
}

namespace {
void DeleteFences(std::span<GLsync> fences) {
    for (GLsync& fence : fences) {
        if (fence != nullptr) glDeleteSync(fence);
        fence = nullptr;
    }
}
}  // namespace

// Makes GL calls, so the context has to be current when the state is destroyed.
GpuState::~GpuState() {
    ReleaseRing();
    DeleteFences(SliceFences);
}

void GpuState::ReleaseRing() {
    DeleteFences(Fences);
    if (Mapped != nullptr && ConstantRing) {
        glBindBuffer(GL_UNIFORM_BUFFER, ConstantRing.Get());
        glUnmapBuffer(GL_UNIFORM_BUFFER);
    }
    Mapped = nullptr;
    // Draws queued with the buffer keep it until they are done.
    ConstantRing = {};
}

void GpuState::CreateRing(std::size_t slots) {
    ReleaseRing();
    GLuint ring = 0;
    glGenBuffers(1, &ring);
    ConstantRing = GlBuffer(ring);
    // slots should be a multiple of four, the number of fences, so that no block straddles two
    // quarters. Stride has to hold a whole Constants and meet GL's uniform buffer offset
    // alignment.
    Capacity = Stride * slots;
    Offset = 0;
    Segment = 0;
    glBindBuffer(GL_UNIFORM_BUFFER, ring);
    if (epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_buffer_storage")) {
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glBufferStorage(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(Capacity), nullptr, flags);
        Mapped = static_cast<std::uint8_t*>(
            glMapBufferRange(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(Capacity), flags));
    } else {
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(Capacity), nullptr, GL_STREAM_DRAW);
    }
}

void GpuState::FitRing() {
    // With 1500 uploads in a ring of 2048 slots, 3000 are needed and the ring doubles to 4096. The
    // count is cleared before the early return, so that it covers one frame only.
    const std::size_t needed = 2 * FrameUploads * Stride;
    FrameUploads = 0;
    if (needed <= Capacity || Capacity >= RingSlots * Stride) return;
    std::size_t slots = Capacity / Stride;
    while (slots * Stride < needed && slots < RingSlots) slots *= 2;
    CreateRing(std::min(slots, RingSlots));
}

void GpuState::Upload(const Constants& constants) {
    ++FrameUploads;
    // In a ring of 2048 slots a quarter holds 512 blocks: upload 513 enters quarter 1 and fences
    // quarter 0, and upload 2049 wraps to offset 0 and waits for that fence. A ring must exist by
    // now, as a Capacity of 0 would divide by zero below.
    if (Offset + Stride > Capacity) Offset = 0;
    const std::size_t segment = Offset / (Capacity / Fences.size());
    if (segment != Segment) {
        // Entering the next quarter: fence the one just filled and wait until the GPU has
        // finished the draws that read this quarter on the previous lap.
        if (Mapped != nullptr) {
            if (Fences[Segment] != nullptr) glDeleteSync(Fences[Segment]);
            Fences[Segment] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            if (Fences[segment] != nullptr) {
                // The flush bit sends the fence itself on to the GPU; unflushed, it might not
                // signal during the wait. The limit is ten seconds, in nanoseconds.
                glClientWaitSync(Fences[segment], GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
                glDeleteSync(Fences[segment]);
                Fences[segment] = nullptr;
            }
        }
        Segment = segment;
    }
    if (Mapped != nullptr) {
        std::memcpy(Mapped + Offset, &constants, sizeof constants);
    } else {
        glBindBuffer(GL_UNIFORM_BUFFER, ConstantRing.Get());
        // GL orders sub-data updates after the draws already issued, so this path needs no fences.
        glBufferSubData(GL_UNIFORM_BUFFER, static_cast<GLintptr>(Offset), sizeof constants, &constants);
    }
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, ConstantRing.Get(), static_cast<GLintptr>(Offset), sizeof constants);
    Offset += Stride;
}

void GpuState::Draw(GLenum topology, std::int64_t first, std::int64_t count, GLenum type) {
    const bool sliced = Throttle && topology == GL_TRIANGLES;
    // A slice is 16384 * 3 = 49152 elements, a multiple of three so that no triangle is cut:
    // 120000 elements go out as 49152, 49152 and 21696. Unsliced, the loop runs once, or not at
    // all when count is 0.
    const std::int64_t slice = sliced ? SliceTriangles * 3 : count;
    for (std::int64_t at = 0; at < count; at += slice) {
        const std::int64_t n = std::min(slice, count - at);
        if (type != 0) {
            glDrawElements(topology, static_cast<GLsizei>(n), type,
                           reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first + at) * IndexSize(type)));
        } else {
            glDrawArrays(topology, static_cast<GLint>(first + at), static_cast<GLsizei>(n));
        }
        if (sliced) Fence(n / 3);
    }
}

void GpuState::Fence(std::int64_t triangles) {
    Unfenced += triangles;
    // Small draws add up: of three with 6000 triangles each, the third brings the sum to 18000 and
    // sets a fence.
    if (Unfenced < SliceTriangles) return;
    Unfenced = 0;
    // With two slots used in turn, this one holds the fence of two slices ago, so after the wait
    // only the last two slices can still be queued.
    GLsync& oldest = SliceFences[NextSlice];
    if (oldest != nullptr) {
        glClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
        glDeleteSync(oldest);
    }
    oldest = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    NextSlice = (NextSlice + 1) % SliceFences.size();
}

void GpuState::SetRaster(int state) {
    if (state == Raster) return;
    Raster = state;
    const bool biased = state == BiasedFill || state == CullFrontFill || state == CullBackFill;
    if (biased) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Pushes filled surfaces away from the eye, by slope and by a constant, so that what is
        // drawn at the same depth without the offset passes in front.
        glPolygonOffset(1.5f, 8.0f);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    if (state == CullFrontFill || state == CullBackFill) {
        glEnable(GL_CULL_FACE);
        glCullFace(state == CullFrontFill ? GL_FRONT : GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glPolygonMode(GL_FRONT_AND_BACK, state == WireFill ? GL_LINE : GL_FILL);
}

void GpuState::SetDepth(int state) {
    if (state == Depth) return;
    Depth = state;
    glEnable(GL_DEPTH_TEST);
    switch (state) {
        case DepthWrite:
            glDepthFunc(GL_LESS);
            // The depth mask also governs glClear, so clearing the depth buffer needs this state
            // or a mask set by hand.
            glDepthMask(GL_TRUE);
            break;
        case DepthTest:
            glDepthFunc(GL_LEQUAL);
            glDepthMask(GL_FALSE);
            break;
        // Passes every fragment and leaves the stored depths alone, so the test can stay enabled.
        case DepthOff:
            glDepthFunc(GL_ALWAYS);
            glDepthMask(GL_FALSE);
            break;
        case DepthBehind:
            glDepthFunc(GL_GREATER);
            glDepthMask(GL_FALSE);
            break;
        // Only an exactly equal depth passes, so the pass that wrote the depths has to compute its
        // positions in the same way.
        case DepthEqual:
            glDepthFunc(GL_EQUAL);
            glDepthMask(GL_FALSE);
            break;
        default:
            break;
    }
}

void GpuState::SetBlend(int state) {
    if (state == Blend) return;
    Blend = state;
    if (state == AlphaBlend) {
        glEnable(GL_BLEND);
        // Alpha adds up as coverage: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, where the colour's
        // factors would give 0.5.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    const GLboolean write = state == NoColorWrite ? GL_FALSE : GL_TRUE;
    glColorMask(write, write, write, write);
}

void GpuState::UseProgram(const GlProgram& program) {
    if (program.Get() == CurrentProgram) return;
    CurrentProgram = program.Get();
    glUseProgram(CurrentProgram);
}

}  // namespace tessaly::render::detail
