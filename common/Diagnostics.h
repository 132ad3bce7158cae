#pragma once
// The one entry point for tracing. Callers use the TESSALY_TRACE_* macros, which pass the
// calling function's bare name and the source file.
#include <functional>
#include <string>
#include <string_view>

namespace tessaly::common {

enum class TraceLevel : int { Verbose = 0, Information = 1, Warning = 2, Error = 3, Critical = 4 };

class Diagnostics {
public:
    using SinkFunction = std::function<void(TraceLevel, const std::string&)>;

    static void Write(TraceLevel level, std::string_view text, std::string_view member,
                      std::string_view file) noexcept;
    static void TraceError(std::string_view text, std::string_view member, std::string_view file) noexcept {
        Write(TraceLevel::Error, text, member, file);
    }
    static void TraceWarning(std::string_view text, std::string_view member, std::string_view file) noexcept {
        Write(TraceLevel::Warning, text, member, file);
    }

    // The host's sink; set once at start-up, called from any thread.
    static void SetSink(SinkFunction sink);
    static SinkFunction Sink();
};

}  // namespace tessaly::common

#define TESSALY_TRACE_ERROR(text) ::tessaly::common::Diagnostics::TraceError((text), __func__, __FILE__)
#define TESSALY_TRACE_WARNING(text) ::tessaly::common::Diagnostics::TraceWarning((text), __func__, __FILE__)
#define TESSALY_TRACE(level, text) ::tessaly::common::Diagnostics::Write((level), (text), __func__, __FILE__)
