#include "product/StepSeams.h"

#include <memory>
#include <mutex>

#include "common/Diagnostics.h"
#include "common/History.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "common/PreviewOptions.h"
#include "common/ProductInfo.h"
#include "platform/DebugOutput.h"
#include "product/BrepFormats.h"
#include "product/Settings.h"
#include "product/StepProductInfo.h"
#include "scene/loading/Mesh3DShellHost.h"

namespace tessaly::product {

namespace {

// Takes the history's switches from the settings.
class StepHistoryOptions final : public common::HistoryOptions {
public:
    bool DisableRecentFiles() const override { return Settings::Current().DisableRecentFiles(); }
    int MaximumHistoryEntries() const override { return Settings::Current().MaximumHistoryEntries(); }
};

// Tells the shell integration that the product's settings object is present.
class StepPreviewOptions final : public common::PreviewOptions {};

class StepShellHost final : public scene::Mesh3DShellHost {
public:
    const scene::MeshFormatRegistry& Formats() const override { return BrepFormats::Registry(); }
    std::optional<scene::Vector4> WireframeColor(scene::Vector4 background) const override {
        auto colour = Settings::Current().CreateWireframeColor(detail::Mesh3DSettingsRules::ToColor(background));
        if (!colour) return std::nullopt;
        return detail::Mesh3DSettingsRules::ToVector(*colour);
    }
    std::int32_t HandlerLoadSeconds() const override { return Settings::Current().HandlerLoadSeconds(); }
};

// The product's shell-integration description; the shared one serves unchanged.
class ShellIntegration final : public common::ShellIntegrationInstaller {};

// The event-trace stand-in: one line per trace, whatever the level, on the developer's debug
// channel. Trace lines name code and carry error codes, so a user's standard error never shows
// them; the programs say what went wrong in their own words.
void WriteTraceEvent(common::TraceLevel, const std::string& line) {
    platform::DebugOutput(StepSeams::TraceEventText(line));
}

std::once_flag installOnce;

}  // namespace

std::string StepSeams::TraceEventText(std::string_view line) {
    std::string text(1, '[');
    text += std::to_string(platform::CurrentThreadNumber());
    text += ']';
    text += line;
    return text;
}

void StepSeams::InstallShared() {
    std::call_once(installOnce, [] {
        // The sink comes first, so that the steps below are traced.
        common::Diagnostics::SetSink(WriteTraceEvent);
        common::ProductInfo::SetCurrent(std::make_shared<StepProductInfo>());
        common::History::SetOptions(std::make_shared<StepHistoryOptions>());
        common::PreviewOptions::SetCurrent(std::make_shared<StepPreviewOptions>());
        scene::Mesh3DShellHost::SetCurrent(std::make_shared<StepShellHost>());
        static const auto integration = std::make_shared<const ShellIntegration>();
        common::ShellIntegrationInstaller::SetCurrent(integration);
        // The first use reads settings.json, so loads and drawing take the saved limits and looks.
        Settings::Current().ApplyLimits();
    });
}

}  // namespace tessaly::product
