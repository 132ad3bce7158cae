#pragma once
// The diagnostics events of the 3D handlers.
#include "common/Diagnostics.h"

namespace tessaly::shell {

struct Mesh3DEvents {
    using Event = common::DiagnosticsEvent;
    using Severity = common::DiagnosticsSeverity;
    // A preview load gave a scene: part count, triangle count, problem count.
    static constexpr Event PreviewLoaded{"M001", Severity::Information};
    // A preview load gave no scene: the first problem's code or none.
    static constexpr Event PreviewEmpty{"M002", Severity::Warning};
    // The pane window was created: width, height.
    static constexpr Event PaneCreated{"M003", Severity::Information};
    // Creating the pane window failed: the last window error.
    static constexpr Event PaneFailed{"M004", Severity::Error};
    // The host created its device: kind, adapter vendor id, adapter device id.
    static constexpr Event DeviceCreated{"M005", Severity::Information};
    // No device could be created: the error code.
    static constexpr Event DeviceFailed{"M006", Severity::Error};
    // The first frame of a scene was presented: width, height.
    static constexpr Event FirstFrame{"M007", Severity::Information};
    // A frame was presented to a covered window: width, height.
    static constexpr Event FrameOccluded{"M008", Severity::Warning};
    // A frame failed: the exception and the count of consecutive failures.
    static constexpr Event FrameFailed{"M009", Severity::Error};
};

}  // namespace tessaly::shell
