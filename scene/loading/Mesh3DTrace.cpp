/*
 * Writes each message to the diagnostics and files errors and warnings with the thread's load
 * report as well. The trace goes first, so a report that cannot take the problem does not cost the
 * trace line. Exceptions from filing are swallowed, because leaving a noexcept function would end
 * the process.
 */
#include "scene/loading/Mesh3DTrace.h"

#include <string>

#include "common/Diagnostics.h"
#include "platform/Exceptions.h"
#include "scene/loading/LoadReport.h"

namespace tessaly::scene {

using common::Diagnostics;
using common::TraceLevel;

void Mesh3DTrace::WriteLine(std::string_view text, std::string_view member, std::string_view file) noexcept {
    Diagnostics::Write(TraceLevel::Information, text, member, file);
}

void Mesh3DTrace::Error(std::string_view message, std::string_view member, std::string_view file) noexcept {
    Diagnostics::Write(TraceLevel::Error, message, member, file);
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

void Mesh3DTrace::Failure(std::string_view context, std::string_view member, std::string_view file) noexcept {
    try {
        // Joining the strings allocates, so it happens inside the try; the report gets the plain
        // message, as its text is meant for display.
        Diagnostics::Write(TraceLevel::Error, std::string(context) + DescribeCurrentException(), member, file);
        LoadReport::Add(LoadProblemCode::Error, std::string(context) + PlainCurrentMessage());
    } catch (...) {
    }
}

}  // namespace tessaly::scene
