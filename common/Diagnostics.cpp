#include "common/Diagnostics.h"

#include <atomic>
#include <memory>

namespace tessaly::common {

namespace {
// The sink is swapped as an immutable snapshot so that traces need no lock.
std::atomic<std::shared_ptr<const Diagnostics::SinkFunction>>& SinkSlot() {
    static std::atomic<std::shared_ptr<const Diagnostics::SinkFunction>> slot;
    return slot;
}

std::string_view BaseNameWithoutExtension(std::string_view file) {
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    if (auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
    return file;
}
}  // namespace

void Diagnostics::SetSink(SinkFunction sink) {
    SinkSlot().store(sink ? std::make_shared<const SinkFunction>(std::move(sink)) : nullptr);
}

Diagnostics::SinkFunction Diagnostics::Sink() {
    auto sink = SinkSlot().load();
    return sink ? *sink : SinkFunction{};
}

void Diagnostics::Write(TraceLevel level, std::string_view text, std::string_view member,
                        std::string_view file) noexcept {
    try {
        std::string_view name = BaseNameWithoutExtension(file);
        if (auto sink = SinkSlot().load()) {
            std::string line;
            line.reserve(name.size() + member.size() + text.size() + 3);
            line.append(name).append("::").append(member).append(" ").append(text);
            (*sink)(level, line);
        }
    } catch (...) {
    }
}

}  // namespace tessaly::common
