#include "shell/Handlers/BaseThumbnailHandler.h"

#include "common/Diagnostics.h"
#include "shell/Com/ComStream.h"

namespace tessaly::shell {

namespace {
// An exception that escapes the 3D side is traced and answered with its own failure code.
template <class F>
HRESULT Guard(const char* member, F&& operation) noexcept {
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
}  // namespace

void BaseThumbnailHandler::ClearItem() {
    itemName_.clear();
    DisposeScene();
}

HRESULT BaseThumbnailHandler::Initialize(IStream* stream, std::uint32_t) {
    return Guard("Initialize", [&] {
        ClearItem();
        if (stream == nullptr) return hresults::E_INVALIDARG;
        itemName_ = ComStream::NameOf(stream);
        ComStream adapter(stream);
        return InitializeWithStream(&adapter) ? S_OK : hresults::E_FAIL;
    });
}

HRESULT BaseThumbnailHandler::Initialize(const char* path, std::uint32_t) {
    return Guard("Initialize", [&] {
        ClearItem();
        if (path == nullptr) return hresults::E_INVALIDARG;
        if (!InitializeWithFile(path)) return hresults::E_FAIL;
        itemName_ = path;
        return S_OK;
    });
}

HRESULT BaseThumbnailHandler::Initialize(shell::IShellItem* item, std::uint32_t) {
    return Guard("Initialize", [&] {
        ClearItem();
        if (item == nullptr) return hresults::E_INVALIDARG;
        ComPtr<shell::IShellItem> checked;
        if (item->QueryInterface(shell::IShellItem::Iid, checked.Put()) < 0 || !checked) return hresults::E_FAIL;
        auto wrapper = std::make_shared<ComShellItem>(checked.Get());
        checked = ComPtr<shell::IShellItem>();
        const std::string name = wrapper->ParsingName();
        const bool loaded = InitializeWithShellItem(wrapper);
        wrapper.reset();
        if (!loaded) return hresults::E_FAIL;
        itemName_ = name;
        return S_OK;
    });
}

HRESULT BaseThumbnailHandler::GetThumbnail(std::uint32_t size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
    if (bitmap == nullptr || alpha == nullptr) return hresults::E_POINTER;
    *bitmap = nullptr;
    *alpha = WTSAT_UNKNOWN;
    return Guard("GetThumbnail", [&] {
        HBITMAP made = GetThumbnail(std::min(size, MaximumSize));
        if (made == nullptr) return hresults::E_FAIL;
        *bitmap = made;
        *alpha = WTSAT_ARGB;
        return S_OK;
    });
}

}  // namespace tessaly::shell
