/*
 * Loads a scene from a stream, path or shell item and turns it into a bitmap on request. The
 * Initialize overloads clear the earlier item, check their argument and pass the load to the
 * derived handler. GetThumbnail then limits the requested size and asks the derived handler for
 * the bitmap.
 */
#include "shell/Handlers/BaseThumbnailHandler.h"

#include "shell/Handlers/detail/HandlerCall.h"

namespace tessaly::shell {

void BaseThumbnailHandler::ClearItem() {
    itemName_.clear();
    DisposeScene();
}

HRESULT BaseThumbnailHandler::Initialize(IStream* stream, std::uint32_t) {
    return detail::HandlerCall("Initialize", [&] {
        ClearItem();
        if (stream == nullptr) return hresults::E_INVALIDARG;
        itemName_ = ComStream::NameOf(stream);
        ComStream adapter(stream);
        return InitializeWithStream(&adapter) ? S_OK : hresults::E_FAIL;
    });
}

HRESULT BaseThumbnailHandler::Initialize(const char* path, std::uint32_t) {
    return detail::HandlerCall("Initialize", [&] {
        ClearItem();
        if (path == nullptr) return hresults::E_INVALIDARG;
        if (!InitializeWithFile(path)) return hresults::E_FAIL;
        // Stored only after a successful load, so a failed one leaves the name empty.
        itemName_ = path;
        return S_OK;
    });
}

HRESULT BaseThumbnailHandler::Initialize(shell::IShellItem* item, std::uint32_t) {
    return detail::HandlerCall("Initialize", [&] {
        ClearItem();
        if (item == nullptr) return hresults::E_INVALIDARG;
        auto wrapper = detail::CheckedShellItem(item);
        if (!wrapper) return hresults::E_FAIL;
        const std::string name = wrapper->ParsingName();
        const bool loaded = InitializeWithShellItem(wrapper);
        wrapper.reset();
        if (!loaded) return hresults::E_FAIL;
        itemName_ = name;
        return S_OK;
    });
}

HRESULT BaseThumbnailHandler::GetThumbnail(std::uint32_t size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
    // Both outputs get neutral values before any work, so a failure leaves a null bitmap and an
    // unknown alpha type.
    if (bitmap == nullptr || alpha == nullptr) return hresults::E_POINTER;
    *bitmap = nullptr;
    *alpha = WTSAT_UNKNOWN;
    return detail::HandlerCall("GetThumbnail", [&] {
        // Calls the derived handler's one-argument overload: a request for 2000 is made at 1024,
        // one for 256 stays 256.
        HBITMAP made = GetThumbnail(std::min(size, MaximumSize));
        if (made == nullptr) return hresults::E_FAIL;
        *bitmap = made;
        *alpha = WTSAT_ARGB;
        return S_OK;
    });
}

}  // namespace tessaly::shell
