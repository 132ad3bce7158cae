#pragma once
// The localized texts of the 3D handlers: context menu, notices and labels of the preview, and
// the subject, comment and keyword texts of the property handler. A text comes in the shell
// strings' language, with English where a language lacks it; "Format" texts are composite
// formats that the caller fills in Culture().
#include "common/CultureInfo.h"
#include "shell/Strings/ShellStrings.h"

#include <string>
#include <string_view>

namespace tessaly::shell {

// Every key of the table, in order.
#define TESSALY_MESH3D_SHELL_RES_KEYS(X) \
    X(Comment_MaterialsFormat)           \
    X(Comment_Truncated)                 \
    X(Comment_UnitFormat)                \
    X(Keyword_PointCloud)                \
    X(Keyword_Textured)                  \
    X(Keyword_VertexColors)              \
    X(PreviewMenuAnnotations)            \
    X(PreviewMenuCopyDetails)            \
    X(PreviewMenuExplode)                \
    X(PreviewMenuExplodeNone)            \
    X(PreviewMenuFit)                    \
    X(PreviewMenuFitBoth)                \
    X(PreviewMenuFitHeight)              \
    X(PreviewMenuFitWidth)               \
    X(PreviewMenuFourViews)              \
    X(PreviewMenuGrid)                   \
    X(PreviewMenuGroundShadow)           \
    X(PreviewMenuHoverHighlight)         \
    X(PreviewMenuMatte)                  \
    X(PreviewMenuOpenApp)                \
    X(PreviewMenuOrientationCube)        \
    X(PreviewMenuOutline)                \
    X(PreviewMenuOutlineNone)            \
    X(PreviewMenuOutlineOnly)            \
    X(PreviewMenuOutlineOverSurfaces)    \
    X(PreviewMenuPartColors)             \
    X(PreviewMenuPoints)                 \
    X(PreviewMenuResetView)              \
    X(PreviewMenuShowcase)               \
    X(PreviewMenuStepFormat)             \
    X(PreviewMenuSurfaceColors)          \
    X(PreviewMenuTransparency)           \
    X(PreviewMenuTransparencyNone)       \
    X(PreviewMenuUpAutomatic)            \
    X(PreviewMenuUpAxis)                 \
    X(PreviewMenuUpNegativeX)            \
    X(PreviewMenuUpNegativeY)            \
    X(PreviewMenuUpNegativeZ)            \
    X(PreviewMenuUpPositiveX)            \
    X(PreviewMenuUpPositiveY)            \
    X(PreviewMenuUpPositiveZ)            \
    X(PreviewMenuWireframe)              \
    X(PreviewMenuZoomIn)                 \
    X(PreviewMenuZoomOut)                \
    X(PreviewPartFormat)                 \
    X(PreviewPartUnnamedFormat)          \
    X(Preview_CompressedDocument)        \
    X(Preview_CompressedGeometry)        \
    X(Preview_LinkedResourcesMissing)    \
    X(Preview_NoGeometry)                \
    X(Preview_NoModelInArchive)          \
    X(Preview_NoReader)                  \
    X(Preview_NotReadable)               \
    X(Preview_NotRecognized)             \
    X(Preview_Problems)                  \
    X(Preview_Simplified)                \
    X(Preview_Truncated)                 \
    X(Subject_CompressedDocument)        \
    X(Subject_CompressedGeometry)        \
    X(Subject_LinkedResourcesMissing)    \
    X(Subject_MeshFormat)                \
    X(Subject_NoGeometry)                \
    X(Subject_PointCloudFormat)          \
    X(View_Back)                         \
    X(View_Bottom)                       \
    X(View_Front)                        \
    X(View_Left)                         \
    X(View_Perspective)                  \
    X(View_Right)                        \
    X(View_Side)                         \
    X(View_Top)

class Mesh3DShellRes {
public:
    // The table ("Mesh3D.Shell.Resources.Mesh3DShellRes"), built once.
    static const ShellStringTable& ResourceManager();
    // The text of a key in the current language; the key itself when the table lacks it.
    static std::string GetString(std::string_view key);
    // The culture that fills the formats: that of the current language, else the process's.
    static const common::CultureInfo& Culture();

#define TESSALY_MESH3D_SHELL_RES_GETTER(Key) \
    static std::string Key() {               \
        return GetString(#Key);              \
    }
    TESSALY_MESH3D_SHELL_RES_KEYS(TESSALY_MESH3D_SHELL_RES_GETTER)
#undef TESSALY_MESH3D_SHELL_RES_GETTER
};

}  // namespace tessaly::shell
