#pragma once
// Installs the product's seams, the first thing both deliverables do: the trace sink, the
// product identity, the history and preview options, the shell loader's host, and the load limits
// and appearance from the settings.
#include <string>
#include <string_view>

namespace tessaly::product {

class StepSeams {
public:
    // Runs once per process; a caller that arrives while another thread installs waits for it,
    // so every caller returns with everything installed. Safe to call again.
    static void InstallShared();

    // The trace sink's event text: "[" + the calling thread's number + "]" + the trace line.
    static std::string TraceEventText(std::string_view line);
};

}  // namespace tessaly::product
