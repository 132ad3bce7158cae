/*
 * Sends messages to the diagnostics trace, and copies errors and warnings into the load report.
 */
#include "scene/Mesh3DTrace.h"

#include "common/Diagnostics.h"
#include "scene/LoadReport.h"

namespace tessaly::scene {

using common::Diagnostics;
using common::TraceLevel;

void Mesh3DTrace::WriteLine(std::string_view text, std::string_view member, std::string_view file) noexcept {
    Diagnostics::Write(TraceLevel::Information, text, member, file);
}

void Mesh3DTrace::Error(std::string_view message, std::string_view member, std::string_view file) noexcept {
    Diagnostics::Write(TraceLevel::Error, message, member, file);
    // An exception leaving a noexcept function would end the process, so a failed report entry is
    // dropped; the trace line has been written by then.
    try {
        LoadReport::Add(LoadProblemCode::Error, message);
    } catch (...) {
    }
}

void Mesh3DTrace::Warning(std::string_view message, std::string_view member, std::string_view file) noexcept {
    Diagnostics::Write(TraceLevel::Warning, message, member, file);
    try {
        LoadReport::Add(LoadProblemCode::Warning, message);
    } catch (...) {
    }
}

}  // namespace tessaly::scene
