/*
 * Wraps each GL name in a move-only owner that deletes it on destruction, with the deleting
 * function as a template argument so that a buffer and a texture are different types. The helpers
 * below generate a name, hand it to an owner at once and then fill the object through its binding
 * point.
 */
#pragma once
// Owners of GL object names; the context must be current when they are released.
#include <epoxy/gl.h>

#include <utility>

namespace tessaly::render::detail {

template <void (*Delete)(GLuint)>
class GlName {
public:
    GlName() = default;
    explicit GlName(GLuint id) : id_(id) {}
    ~GlName() { Reset(); }
    // The source is left with 0, so its destructor deletes nothing and one owner remains.
    GlName(GlName&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    GlName& operator=(GlName&& other) noexcept {
        // Without this check a self-move would delete the name and end up holding 0.
        if (this != &other) {
            Reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    GLuint Get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void Reset() {
        if (id_ != 0) Delete(id_);
        id_ = 0;
    }

private:
    GLuint id_ = 0;
};

inline void DeleteBuffer(GLuint id) {
    glDeleteBuffers(1, &id);
}
inline void DeleteTexture(GLuint id) {
    glDeleteTextures(1, &id);
}
inline void DeleteVertexArray(GLuint id) {
    glDeleteVertexArrays(1, &id);
}
inline void DeleteFramebuffer(GLuint id) {
    glDeleteFramebuffers(1, &id);
}
inline void DeleteRenderbuffer(GLuint id) {
    glDeleteRenderbuffers(1, &id);
}
inline void DeleteProgram(GLuint id) {
    glDeleteProgram(id);
}

using GlBuffer = GlName<DeleteBuffer>;
using GlTexture = GlName<DeleteTexture>;
using GlVertexArray = GlName<DeleteVertexArray>;
using GlFramebuffer = GlName<DeleteFramebuffer>;
using GlRenderbuffer = GlName<DeleteRenderbuffer>;
using GlProgram = GlName<DeleteProgram>;

// An immutable buffer with its data.
inline GlBuffer MakeBuffer(GLenum target, const void* data, std::size_t bytes) {
    GLuint id = 0;
    glGenBuffers(1, &id);
    GlBuffer buffer(id);
    // The buffer stays bound on return; for GL_ELEMENT_ARRAY_BUFFER that also changes the bound
    // vertex array.
    glBindBuffer(target, id);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    return buffer;
}

// A buffer of 32-bit unsigned integers read by texelFetch, with its buffer texture.
struct GlIdBuffer {
    GlBuffer Buffer;
    GlTexture Texture;
};

inline GlIdBuffer MakeIdBuffer(const std::uint32_t* ids, std::size_t count) {
    static const std::uint32_t zero = 0;
    GlIdBuffer result;
    // An empty list still gets one zero texel: count 0 uploads 4 bytes, count 3 uploads 12.
    result.Buffer = MakeBuffer(GL_TEXTURE_BUFFER, count > 0 ? ids : &zero, (count > 0 ? count : 1) * 4);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    result.Texture = GlTexture(texture);
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    // The texture reads the buffer's storage without copying it, so both are kept together.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, result.Buffer.Get());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    return result;
}

}  // namespace tessaly::render::detail
