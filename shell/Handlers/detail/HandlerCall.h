#pragma once
// What the handlers' COM methods share: an exception that escapes the handler is traced as
// "Exception: ..." and answered with its own failure code; a shell item is trusted only when it
// says it is one.
#include "common/Diagnostics.h"
#include "shell/Com/ComStream.h"

#include <memory>

namespace tessaly::shell::detail {

template <class F>
HRESULT HandlerCall(const char* member, F&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        HRESULT result = CurrentExceptionHResult();
        try {
            common::Diagnostics::TraceError("Exception: " + DescribeCurrentException(), member, __FILE__);
        } catch (...) {
        }
        return result;
    }
}

// The loaders' view of the item, or null when the object does not answer IShellItem.
inline std::shared_ptr<ComShellItem> CheckedShellItem(shell::IShellItem* item) {
    ComPtr<shell::IShellItem> checked;
    if (item->QueryInterface(shell::IShellItem::Iid, checked.Put()) < 0 || !checked) return nullptr;
    return std::make_shared<ComShellItem>(checked.Get());
}

}  // namespace tessaly::shell::detail
