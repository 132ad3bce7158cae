#pragma once
// What the preview side of the shell integration may take from the product. The core installs a
// plain default object; a product that ships its own settings object installs its own options at
// start, and the shell integration tests which one is installed.
#include <memory>

namespace tessaly::common {

class PreviewOptions {
public:
    virtual ~PreviewOptions() = default;

    // The installed options; the plain default object until a product installs its own.
    static std::shared_ptr<const PreviewOptions> Current();
    // Installs options (null: ArgumentNullError "value").
    static void SetCurrent(std::shared_ptr<const PreviewOptions> value);
    // Whether the installed options are still the plain default object.
    static bool IsDefault();
};

}  // namespace tessaly::common
