/*
 * Holds the installed options in one process-wide slot. While the slot is empty, Current hands out
 * a single shared default object. IsDefault compares pointers, so even another plain
 * PreviewOptions object passed to SetCurrent counts as installed.
 */
#include "common/PreviewOptions.h"

#include "common/detail/Snapshot.h"
#include "platform/Exceptions.h"

namespace tessaly::common {

namespace {

const std::shared_ptr<const PreviewOptions>& DefaultOptions() {
    static const auto options = std::make_shared<const PreviewOptions>();
    return options;
}

detail::Snapshot<PreviewOptions>& Slot() {
    static detail::Snapshot<PreviewOptions> slot;
    return slot;
}

}  // namespace

std::shared_ptr<const PreviewOptions> PreviewOptions::Current() {
    auto options = Slot().Load();
    return options ? options : DefaultOptions();
}

void PreviewOptions::SetCurrent(std::shared_ptr<const PreviewOptions> value) {
    if (!value) throw ArgumentNullError("value");
    Slot().Store(std::move(value));
}

bool PreviewOptions::IsDefault() {
    return Current() == DefaultOptions();
}

}  // namespace tessaly::common
