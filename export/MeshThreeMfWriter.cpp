/*
 * Writes a scene as a 3MF package: a zip archive with two small fixed parts and one model part.
 * ModelXml is a state machine that produces the model text in pieces, and ModelSource hands those
 * pieces to libzip through a read callback. AddParts merely registers the parts; the model text is
 * generated while Close runs zip_close, so the scene, the model state and the kept strings must
 * live until then. An exception raised in the callback is stored there and rethrown by Close. The
 * stream overload builds the package in a memory buffer before copying it out.
 */
#include "export/MeshThreeMfWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <ostream>
#include <unordered_map>

#include <zip.h>

#include "common/Format.h"
#include "export/base/WriterPath.h"
#include "export/detail/PartMaterials.h"
#include "export/detail/WriterSupport.h"
#include "platform/Exceptions.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {

namespace {

constexpr std::string_view XmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Part types are looked up by file extension, so a part added with a new extension needs an entry
// here.
std::string ContentTypes() {
    return std::string(XmlDeclaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />"
           "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\" />"
           "</Types>";
}

// The target must name the model part that AddParts adds; the leading slash stands for the package
// root.
std::string RootRelationships() {
    return std::string(XmlDeclaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rel0\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\" "
           "Target=\"/3D/3dmodel.model\" /></Relationships>";
}

// Produces the model part piece by piece, so that the whole text of a large scene never sits
// in memory: libzip pulls it through a source callback.
class ModelXml {
public:
    // Lists the distinct materials in order of first use, so a position in the list is the index
    // that objects refer to. Nodes using materials P, Q, P give the list P, Q and the indices 0,
    // 1, 0. This has to be finished before Head, which writes the list ahead of the objects.
    ModelXml(const scene::MeshScene& scene, const std::optional<MeshExportMetadata>& metadata)
        : scene_(scene), metadata_(metadata) {
        for (const auto& node : scene.Nodes()) {
            if (!detail::IsWrittenNode(node)) continue;
            const auto* material = &partMaterials_.Of(*node.Geometry);
            if (!materialIndices_.contains(material)) {
                materialIndices_.emplace(material, static_cast<std::int64_t>(materials_.size()));
                materials_.push_back(material);
            }
        }
    }

    // Appends the next piece; false when the part is complete.
    bool Fill(std::string& out) {
        // Runs stages until the piece is full. A stage that stops early leaves stage_ unchanged
        // and resumes from its saved position on the next call.
        while (out.size() < Piece) {
            switch (stage_) {
                case Stage::Head:
                    Head(out);
                    break;
                case Stage::NextObject:
                    NextObject(out);
                    break;
                case Stage::Vertices:
                    Vertices(out);
                    break;
                case Stage::Triangles:
                    Triangles(out);
                    break;
                case Stage::Tail:
                    Tail(out);
                    break;
                case Stage::Done:
                    // The last short piece is still reported as true; the call after it finds the
                    // string empty and returns false. The caller must therefore clear the string
                    // between calls, or the end is not reported.
                    return !out.empty();
            }
        }
        return true;
    }

private:
    // Vertices and Triangles alternate through NextObject once per written node; Tail follows when
    // no node is left.
    enum class Stage { Head, NextObject, Vertices, Triangles, Tail, Done };
    // A threshold, not a hard limit: it is tested between elements, so a piece may run past 65,536
    // bytes to finish the current one.
    static constexpr std::size_t Piece = 1 << 16;

    void Head(std::string& out) {
        out += XmlDeclaration;
        out +=
            "<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
            "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">";
        if (metadata_) {
            auto item = [&](const char* name, const std::optional<std::string>& value) {
                if (!detail::HasText(value)) return;
                out += "<metadata name=\"";
                out += name;
                out += "\">";
                out += MeshThreeMfWriter::Escape(*value);
                out += "</metadata>";
            };
            item("Title", metadata_->Title);
            item("Designer", metadata_->Author);
            item("Description", metadata_->Subject);
            item("Application", metadata_->Creator);
            if (metadata_->Created) item("CreationDate", common::Format("{0:yyyy-MM-dd}", *metadata_->Created));
        }
        out += "<resources>";
        // An empty list means there are no written nodes, so no object will refer to the missing
        // group.
        if (!materials_.empty()) {
            out += "<basematerials id=\"1\">";
            for (const auto* material : materials_) {
                out += "<base name=\"";
                out += MeshThreeMfWriter::Escape(material->Name.empty() ? std::string("material") : material->Name);
                out += "\" displaycolor=\"";
                out += MeshThreeMfWriter::Hex(material->BaseColor);
                out += "\" />";
            }
            out += "</basematerials>";
        }
        stage_ = Stage::NextObject;
    }

    void NextObject(std::string& out) {
        // Leaves nodeIndex_ on the node that the Vertices and Triangles stages go on to read, or
        // moves to Tail when the nodes run out.
        const auto& nodes = scene_.Nodes();
        while (nodeIndex_ < nodes.size() && !detail::IsWrittenNode(nodes[nodeIndex_])) ++nodeIndex_;
        if (nodeIndex_ >= nodes.size()) {
            stage_ = Stage::Tail;
            return;
        }
        const auto& node = nodes[nodeIndex_];
        out += "<object id=\"";
        // Id 1 belongs to the material group, so objects are numbered 2, 3, 4 and so on. The
        // counter also tells Tail how many objects to list.
        detail::AppendInteger(out, 2 + objects_++);
        out += "\" type=\"model\"";
        out += " pid=\"1\" pindex=\"";
        // The constructor applied the same node test, so the key is present; for an unknown key
        // operator[] would insert index 0 and silently pick the first material.
        detail::AppendInteger(out, materialIndices_[&partMaterials_.Of(*node.Geometry)]);
        out += '"';
        if (!detail::IsBlank(node.Name)) {
            out += " name=\"";
            out += MeshThreeMfWriter::Escape(node.Name);
            out += '"';
        }
        out += "><mesh><vertices>";
        // Position and mirroring are per node and must be reset before the next stage uses them.
        vertex_ = 0;
        mirrored_ = detail::IsMirrored(node);
        stage_ = Stage::Vertices;
    }

    void Vertices(std::string& out) {
        const auto& node = scene_.Nodes()[nodeIndex_];
        const auto& positions = node.Geometry->Positions;
        // Vertices are written in storage order and none is skipped, so the geometry's triangle
        // indices can be used unchanged.
        for (; vertex_ < positions.size() && out.size() < Piece; ++vertex_) {
            const scene::Vector3 w = node.Transform.TransformPoint(positions[vertex_]);
            out += "<vertex x=\"";
            detail::AppendRoundedSix(out, w.X);
            out += "\" y=\"";
            // Same exchange frame as the STL output: (1, 2, 3) is written as x = 1, y = -3, z = 2.
            detail::AppendRoundedSix(out, -w.Z);
            out += "\" z=\"";
            detail::AppendRoundedSix(out, w.Y);
            out += "\" />";
        }
        // The piece filled up in mid list; vertex_ marks where the next call continues.
        if (vertex_ < positions.size()) return;
        out += "</vertices><triangles>";
        // Kept as a member because the triangle list may spread over several pieces.
        triangle_ = node.Geometry->EnumerateTriangles().begin();
        stage_ = Stage::Triangles;
    }

    void Triangles(std::string& out) {
        const auto& node = scene_.Nodes()[nodeIndex_];
        const auto end = node.Geometry->EnumerateTriangles().end();
        for (; triangle_ != end && out.size() < Piece; ++triangle_) {
            // Swapping happens on the indices alone; the vertices written before stay as they are.
            const auto t = detail::Oriented(*triangle_, mirrored_);
            out += "<triangle v1=\"";
            detail::AppendInteger(out, t.A);
            out += "\" v2=\"";
            detail::AppendInteger(out, t.B);
            out += "\" v3=\"";
            detail::AppendInteger(out, t.C);
            out += "\" />";
        }
        if (triangle_ != end) return;
        out += "</triangles></mesh></object>";
        // Without this step NextObject would find the same node again and repeat its object.
        ++nodeIndex_;
        stage_ = Stage::NextObject;
    }

    // An object is printed only if a build item refers to it. Three objects give items for ids 2,
    // 3 and 4; a scene without written nodes gives an empty build.
    void Tail(std::string& out) {
        out += "</resources><build>";
        for (std::int64_t k = 0; k < objects_; ++k) {
            out += "<item objectid=\"";
            detail::AppendInteger(out, 2 + k);
            out += "\" />";
        }
        out += "</build></model>";
        stage_ = Stage::Done;
    }

    // The scene and the metadata are held by reference, so both must outlive this object and stay
    // unchanged while pieces are produced.
    const scene::MeshScene& scene_;
    const std::optional<MeshExportMetadata>& metadata_;
    // Materials are identified by address, so Of must return the same address for a geometry here
    // and in the constructor.
    detail::PartMaterials partMaterials_;
    std::vector<const scene::MeshMaterial*> materials_;
    std::unordered_map<const scene::MeshMaterial*, std::int64_t> materialIndices_;
    Stage stage_ = Stage::Head;
    std::size_t nodeIndex_ = 0;
    std::size_t vertex_ = 0;
    scene::MeshGeometry::TriangleIterator triangle_;
    bool mirrored_ = false;
    std::int64_t objects_ = 0;
};

// The state behind the libzip source of the model part. Exceptions stop at the callback and
// are rethrown once libzip returns.
struct ModelSource {
    ModelSource(const scene::MeshScene& scene, const std::optional<MeshExportMetadata>& metadata)
        : Xml(scene, metadata) {}
    ModelXml Xml;
    // Text already produced but not yet taken by libzip; Offset is the first byte still to be
    // copied.
    std::string Pending;
    std::size_t Offset = 0;
    std::exception_ptr Failure;
    zip_error_t Error{};

    // State is the ModelSource given at registration. Libzip is C code, so failures leave as
    // return values and not as exceptions.
    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto& self = *static_cast<ModelSource*>(state);
        switch (command) {
            // Opening does not rewind the text, so the source can be read through once. Freeing
            // must not touch the state: on failure the archive is discarded after the model, which
            // is declared later in both Write methods.
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                if (length < sizeof(zip_stat_t)) return -1;
                // No field is marked valid, which tells libzip that the size is unknown until the
                // text has been produced.
                zip_stat_init(static_cast<zip_stat_t*>(data));
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self.Error, data, length);
            case ZIP_SOURCE_SUPPORTS:
                // Must list just the commands handled here; seeking is absent, and -1 ends the
                // argument list.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            case ZIP_SOURCE_READ: {
                try {
                    auto* target = static_cast<char*>(data);
                    zip_uint64_t done = 0;
                    // Fills the request across piece borders. With a 65,600-byte piece and reads
                    // of 8,192 bytes, the ninth read copies the last 64 bytes, asks for a new
                    // piece and takes 8,128 from it.
                    while (done < length) {
                        if (self.Offset == self.Pending.size()) {
                            self.Pending.clear();
                            self.Offset = 0;
                            // The text has ended: what was copied so far is returned, and a count
                            // of 0 tells libzip that the data is complete.
                            if (!self.Xml.Fill(self.Pending)) break;
                        }
                        const std::size_t n = std::min<std::size_t>(length - done, self.Pending.size() - self.Offset);
                        std::memcpy(target + done, self.Pending.data() + self.Offset, n);
                        self.Offset += n;
                        done += n;
                    }
                    return static_cast<zip_int64_t>(done);
                } catch (...) {
                    // Stored for Close, which rethrows it in place of the general libzip error set
                    // here.
                    self.Failure = std::current_exception();
                    zip_error_set(&self.Error, ZIP_ER_INTERNAL, 0);
                    return -1;
                }
            }
            default:
                zip_error_set(&self.Error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

struct ArchiveCloser {
    // Discarding drops the pending changes without writing them, so an exception before a
    // successful close produces no package.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

[[noreturn]] void ThrowZip(const std::string& what, zip_error_t* error) {
    // The message is copied into the exception before unwinding, as the error may belong to an
    // archive that is then discarded.
    throw IoError("Cannot write the 3MF package " + what + ": " + zip_error_strerror(error));
}

// Libzip does not copy the text but reads it during zip_close. It is therefore stored in keep,
// which must live until then and must not reallocate, since moving a short string can move its
// characters.
void AddText(zip_t* archive, const char* name, std::string text, std::vector<std::string>& keep) {
    keep.push_back(std::move(text));
    const std::string& data = keep.back();
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!source || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        // The archive takes over the source when the add succeeds; after a failure it is still
        // ours to free.
        if (source) zip_source_free(source);
        ThrowZip(std::string("part ") + name, zip_get_error(archive));
    }
}

constexpr zip_uint32_t ModelCompressionLevel = 6;

// Adds the parts; zip_close (by the caller) pulls the model part through the callback.
void AddParts(zip_t* archive, ModelSource& model, std::vector<std::string>& keep) {
    // Parts in package order; the text parts are tiny, only the model is streamed.
    keep.reserve(2);
    AddText(archive, "[Content_Types].xml", ContentTypes(), keep);
    AddText(archive, "_rels/.rels", RootRelationships(), keep);
    zip_error_t error;
    zip_error_init(&error);
    // Libzip keeps this address, so the model must not move or end before the archive is closed.
    zip_source_t* source = zip_source_function(archive, &ModelSource::Callback, &model);
    const zip_int64_t index = source ? zip_file_add(archive, "3D/3dmodel.model", source, ZIP_FL_ENC_UTF_8) : -1;
    // Covers both a source that could not be created and one that could not be added.
    if (index < 0) {
        if (source) zip_source_free(source);
        ThrowZip("model part", zip_get_error(archive));
    }
    // libzip deflates at the best level by default: on the model's repetitive text that is many
    // times slower than zlib's default level for a few per cent of size.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, ModelCompressionLevel) < 0)
        ThrowZip("model part", zip_get_error(archive));
}

// Does the real writing. A failed zip_close leaves the archive open, and its owner then discards
// it.
void Close(Archive& archive, ModelSource& model, const std::string& what) {
    if (zip_close(archive.get()) != 0) {
        // An exception from the callback is the true cause, so it goes ahead of libzip's internal
        // error.
        if (model.Failure) std::rethrow_exception(model.Failure);
        ThrowZip(what, zip_get_error(archive.get()));
    }
    archive.release();  // closed
}

}  // namespace

// Gives the same text as the vertex coordinates in the model part.
std::string MeshThreeMfWriter::Number(float value) {
    std::string text;
    detail::AppendRoundedSix(text, value);
    return text;
}

// Two hexadecimal digits per channel: levels 255, 128 and 0 give #FF8000. Alpha is added as a
// fourth pair for translucent colours, and opaque ones keep the short form.
std::string MeshThreeMfWriter::Hex(const scene::Vector4& color) {
    std::string hex = common::Format("#{0:X2}{1:X2}{2:X2}", detail::ColorLevel(color.X, 255),
                                     detail::ColorLevel(color.Y, 255), detail::ColorLevel(color.Z, 255));
    if (detail::PartMaterials::IsTranslucent(color)) hex += common::Format("{0:X2}", detail::ColorLevel(color.W, 255));
    return hex;
}

// Covers element text and double-quoted attributes, so apostrophes pass unchanged. Bytes of
// multi-byte UTF-8 characters match none of the cases and are copied as they are.
std::string MeshThreeMfWriter::Escape(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

void MeshThreeMfWriter::Write(const scene::MeshScene& scene, const std::string& filePath,
                              MeshWriteOptions& options) const {
    RequireFilePath(filePath);
    // libzip writes a temporary file beside the target and renames it on a successful close.
    int code = 0;
    Archive archive(zip_open(filePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        // A failed open yields no archive to ask, so the error is rebuilt from the code, and its
        // text is copied before the error is released.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw IoError("Cannot create '" + filePath + "': " + message);
    }
    ModelSource model(scene, options.Metadata);
    // The archive refers to both the model and these strings until Close returns.
    std::vector<std::string> keep;
    AddParts(archive.get(), model, keep);
    Close(archive, model, "'" + filePath + "'");
}

// The target stream receives nothing until the package is complete, so a failure while building it
// leaves the stream untouched.
void MeshThreeMfWriter::Write(const scene::MeshScene& scene, std::ostream& stream,
                              const std::optional<MeshExportMetadata>& metadata) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) ThrowZip("buffer", &error);
    struct SourceFree {
        void operator()(zip_source_t* s) const { zip_source_free(s); }
    };
    std::unique_ptr<zip_source_t, SourceFree> held(buffer);
    zip_source_keep(buffer);  // the archive's reference; ours outlives it
    Archive archive(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
    if (!archive) {
        // A failed open does not take the extra reference, so it is returned here; the holder
        // releases the other one.
        zip_source_free(buffer);
        ThrowZip("buffer", &error);
    }
    ModelSource model(scene, metadata);
    std::vector<std::string> keep;
    AddParts(archive.get(), model, keep);
    Close(archive, model, "buffer");

    // Closing the archive finished the package in the buffer, which our own reference kept alive;
    // it is now opened for reading.
    if (zip_source_open(buffer) < 0) ThrowZip("buffer", zip_source_error(buffer));
    char chunk[1 << 16];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) stream.write(chunk, n);
    // Zero is the normal end and a negative count an error; the source is closed in both cases
    // before the error is thrown.
    const bool failed = n < 0;
    zip_source_close(buffer);
    if (failed) ThrowZip("buffer", zip_source_error(buffer));
    stream.flush();
}

}  // namespace tessaly::exporting
