#pragma once
// The records of one export run: the views to draw, the choices frozen for the worker, and what
// the worker wrote.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/Mesh3DExportSettings.h"
#include "export/MeshOutlineOptions.h"
#include "export/base/MeshExportMetadata.h"
#include "export/run/ExportName.h"
#include "export/run/MeshViewSnapshot.h"
#include "scene/loading/IMeshWriter.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/Mesh3DRenderer.h"

namespace tessaly::exporting {

// One view to export: a framed view kind, or the 3D view as the user left it.
struct ExportShot {
    scene::MeshViewKind Kind = scene::MeshViewKind::Perspective;
    std::shared_ptr<const MeshViewSnapshot> Current;

    friend bool operator==(const ExportShot& a, const ExportShot& b) {
        if (a.Kind != b.Kind) return false;
        if (!a.Current || !b.Current) return !a.Current && !b.Current;
        return *a.Current == *b.Current;
    }
};

struct ExportOutcome {
    std::int32_t Written = 0;
    std::int32_t Skipped = 0;
    // The further files a model writer made, as one display text.
    std::optional<std::string> Companions;
    // Every file written (full paths), for opening them from a notification.
    std::vector<std::string> Paths;
    // What a model writer reported beside writing (faceted output and why, faces left out).
    std::vector<std::string> Warnings;

    friend bool operator==(const ExportOutcome& a, const ExportOutcome& b) {
        return a.Written == b.Written && a.Skipped == b.Skipped && a.Companions == b.Companions;
    }
    std::string ToString() const;
};

// An entry of the model format list; shown by its display name.
struct ExportModelFormat {
    std::string Extension;
    std::string DisplayName;
    const std::string& ToString() const { return DisplayName; }
};

// The choices of one export, frozen when it starts; read only by the worker.
struct ExportRequest {
    ExportPageMode Mode = ExportPageMode::Images;
    std::string Folder;
    std::string Extension;
    // One file name per chosen view and size, views outside.
    std::vector<std::string> Names;
    // The naming context of the first view and size (names the objects of a per-object export).
    ExportName FirstName;
    std::vector<ExportShot> Shots;
    std::vector<int> Sizes;
    scene::Vector4 Background{0, 0, 0, 0};
    float Transparency = 0;
    bool Wireframe = false;
    bool Points = false;
    ExportVectorContent VectorContent = ExportVectorContent::Automatic;
    bool Overwrite = true;
    bool Binary = true;
    std::optional<MeshExportMetadata> Metadata;
    int SampleCount = 4;
    std::int64_t VectorLimit = 200000;
    std::string NoWriterText;
    std::shared_ptr<const scene::IMeshWriter> Writer;
    std::optional<MeshOutlineOptions> Outline;
    std::optional<render::MeshDrawingStyle> PictureStyle;
    bool CadFlat = false;
    bool CadInches = false;
    int CadVersion = 6;
    bool CadBinary = false;
    bool CadMonochrome = false;
    bool CadSeparateFiles = false;

    // The folder joined with a name and the extension.
    std::string PathOf(const std::string& name) const;
};

}  // namespace tessaly::exporting
