/*
 * Repeats a load in process with whatever time is left and reduces the outcome to one sentence,
 * whether the problem was recorded in the load's result or thrown as an exception.
 */
#include "tools/LoadFailure.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "platform/Exceptions.h"
#include "product/StepSeams.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/MeshFormatRegistry.h"
#include "scene/loading/ModelShellLoader.h"

namespace tessaly::tools {

std::string LoadFailure(const std::filesystem::path& file, std::chrono::steady_clock::duration spent) {
    const std::string path = file.string();
    try {
        product::StepSeams::InstallShared();
        // The handler traced its own load; this one is not traced again.
        common::Diagnostics::SetSink([](common::TraceLevel, const std::string&) {});
        // Ticks here are 100 ns, hence the division by 100: 3 s spent is 3,000,000,000 ns and
        // takes 30,000,000 ticks off the limit.
        const std::int64_t left = scene::ModelShellLoader::HandlerLoadLimitTicks() -
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count() / 100;
        if (left <= 0) return "reading '" + file.filename().string() + "' stopped at the load's time limit";
        auto result = scene::LoadReport::Run([&] {
            // A nearly used-up limit still grants 10,000,000 ticks, one second, so 2,000,000 left
            // becomes 10,000,000.
            return scene::MeshFormatRegistry::LoadBounded([&] { return scene::ModelShellLoader::LoadFile(path, {}); },
                                                          0, std::max<std::int64_t>(left, 10'000'000));
        });
        if (auto problem = result.FirstProblem()) return problem->Detail;
    } catch (const std::exception& error) {
        return PlainMessage(error);
    }
    return "nothing in '" + path + "' could be shown";
}

}  // namespace tessaly::tools
