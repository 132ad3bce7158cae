/*
 * Loads an item from a stream, path or shell item and serves its properties from an in-memory
 * store. Each Initialize first forgets the previous item, then records the new name and hands a
 * load callback to Populate, which creates the store and has the derived handler write into it
 * through Set. GetCount, GetAt and GetValue forward to that store, so they give results only after
 * a successful Initialize. Values pass through OwnedValue on their way into the store.
 */
#include "shell/Handlers/BasePropertyHandler.h"

#include "common/Diagnostics.h"
#include "shell/Com/ComStream.h"
#include "shell/Handlers/detail/HandlerCall.h"
#include "shell/Com/MemoryPropertyStore.h"

#include <algorithm>
#include <cctype>

namespace tessaly::shell {

namespace {
// A value as a PROPVARIANT that owns copies of its texts.
class OwnedValue {
public:
    // The type tag is set only once the text pointer is known to be good. A list of two texts
    // becomes VT_VECTOR | VT_LPWSTR with a count of 2 and an array of two copies; a value without
    // content matches no branch and leaves the variant as constructed.
    explicit OwnedValue(const ImageProperty& value) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            value_.pwszVal = CoTaskMemDup(*text);
            if (value_.pwszVal == nullptr) throw std::bad_alloc();
            value_.vt = VT_LPWSTR;
        } else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
            auto** elements = static_cast<char**>(std::calloc(texts->size(), sizeof(char*)));
            if (elements == nullptr) throw std::bad_alloc();
            value_.vt = VT_VECTOR | VT_LPWSTR;
            value_.calpwstr = {static_cast<std::uint32_t>(texts->size()), elements};
            for (std::size_t i = 0; i < texts->size(); ++i) {
                elements[i] = CoTaskMemDup((*texts)[i]);
                if (elements[i] == nullptr) throw std::bad_alloc();
            }
        } else if (const auto* number = std::get_if<std::int32_t>(&value)) {
            value_.vt = VT_I4;
            value_.lVal = *number;
        }
    }
    // PropVariantClear picks what to free by the type tag, so tag and pointer must agree. Copying
    // is deleted because two owners would free the same texts.
    ~OwnedValue() { PropVariantClear(&value_); }
    OwnedValue(const OwnedValue&) = delete;
    OwnedValue& operator=(const OwnedValue&) = delete;
    const PROPVARIANT& Get() const { return value_; }

private:
    PROPVARIANT value_;
};
}  // namespace

// Runs before the argument checks, so even an Initialize with a null argument drops the previous
// item, its store and its scene.
void BasePropertyHandler::ClearItem() {
    store_ = ComPtr<IPropertyStore>();
    itemName_.clear();
    DisposeScene();
}

HRESULT BasePropertyHandler::Initialize(IStream* stream, std::uint32_t) {
    return detail::HandlerCall("Initialize", [&] {
        ClearItem();
        if (stream == nullptr) return hresults::E_INVALIDARG;
        itemName_ = ComStream::NameOf(stream);
        // The adapter lives on the stack and ends with this call, so InitializeWithStream must not
        // keep the pointer for later reads.
        ComStream adapter(stream);
        return Populate([&] { return InitializeWithStream(&adapter); }) ? S_OK : hresults::E_FAIL;
    });
}

HRESULT BasePropertyHandler::Initialize(const char* path, std::uint32_t) {
    return detail::HandlerCall("Initialize", [&] {
        ClearItem();
        if (path == nullptr) return hresults::E_INVALIDARG;
        // Set before Populate, so ItemName() already answers while the derived handler loads and
        // writes properties.
        itemName_ = path;
        return Populate([&] { return InitializeWithFile(path); }) ? S_OK : hresults::E_FAIL;
    });
}

HRESULT BasePropertyHandler::Initialize(shell::IShellItem* item, std::uint32_t) {
    return detail::HandlerCall("Initialize", [&] {
        ClearItem();
        if (item == nullptr) return hresults::E_INVALIDARG;
        auto wrapper = detail::CheckedShellItem(item);
        if (!wrapper) return hresults::E_FAIL;
        itemName_ = wrapper->ParsingName();
        const bool loaded = Populate([&] { return InitializeWithShellItem(wrapper); });
        wrapper.reset();
        return loaded ? S_OK : hresults::E_FAIL;
    });
}

// The order matters: WriteProperties needs the loaded scene as its source and store_ as its
// target, since Set silently does nothing without a store. If writing reports failure, both are
// dropped so that no half-filled store is served.
bool BasePropertyHandler::Populate(const std::function<bool()>& load) {
    if (!load()) return false;
    store_ = CreateStore();
    if (!store_) return false;
    if (!WriteProperties()) {
        store_ = ComPtr<IPropertyStore>();
        DisposeScene();
        return false;
    }
    return true;
}

ComPtr<IPropertyStore> BasePropertyHandler::CreateStore() {
    ComPtr<IPropertyStore> store;
    if (PSCreateMemoryPropertyStore(IPropertyStore::Iid, store.Put()) < 0) return {};
    return store;
}

HRESULT BasePropertyHandler::GetCount(std::uint32_t* count) {
    if (count == nullptr) return hresults::E_POINTER;
    // No store means no successful initialisation yet; the count is zeroed so that a caller
    // ignoring the result sees no properties.
    if (!store_) {
        *count = 0;
        return hresults::E_FAIL;
    }
    return store_->GetCount(count);
}

HRESULT BasePropertyHandler::GetAt(std::uint32_t index, PROPERTYKEY* key) {
    if (key == nullptr) return hresults::E_POINTER;
    if (!store_) {
        *key = PROPERTYKEY{};
        return hresults::E_FAIL;
    }
    return store_->GetAt(index, key);
}

HRESULT BasePropertyHandler::GetValue(const PROPERTYKEY& key, PROPVARIANT* value) {
    if (value == nullptr) return hresults::E_POINTER;
    if (!store_) {
        *value = PROPVARIANT();
        return hresults::E_FAIL;
    }
    return store_->GetValue(key, value);
}

HRESULT BasePropertyHandler::SetValue(const PROPERTYKEY&, const PROPVARIANT&) {
    return STG_E_ACCESSDENIED;
}

bool BasePropertyHandler::IsBlank(const std::string& text) {
    // The parameter is unsigned char because isspace is undefined for negative values, which bytes
    // above 127 can be in a plain char. Empty text counts as blank.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool BasePropertyHandler::IsEmpty(const ImageProperty& value) {
    if (std::holds_alternative<std::monostate>(value)) return true;
    if (const auto* text = std::get_if<std::string>(&value)) return IsBlank(*text);
    if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) return texts->empty();
    // Integers always count as content, so 0 is stored. A list is judged by its length alone: one
    // holding a single blank text is not empty.
    return false;
}

std::optional<PROPERTYKEY> BasePropertyHandler::TryGetKey(const std::string& canonicalName) {
    try {
        PROPERTYKEY key;
        if (PSGetPropertyKeyFromName(canonicalName.c_str(), &key) < 0) return std::nullopt;
        return key;
    } catch (...) {
        TESSALY_TRACE_WARNING("Cannot get the property key of '" + canonicalName + "': " + DescribeCurrentException());
        return std::nullopt;
    }
}

void BasePropertyHandler::Set(const PROPERTYKEY& key, const ImageProperty& value) {
    if (!store_ || IsEmpty(value)) return;
    try {
        OwnedValue variant(value);
        HRESULT result = store_->SetValue(key, variant.Get());
        // Thrown only to reach the catch below, so a refused value and an exception are traced
        // alike and neither stops the caller's remaining properties.
        if (result < 0) throw Exception("The store refused the value.", result);
    } catch (...) {
        TESSALY_TRACE_ERROR("Failed to set '" + key.fmtid.ToString() + "/" + std::to_string(key.pid) +
                            "': " + DescribeCurrentException());
    }
}

void BasePropertyHandler::Set(const std::string& canonicalName, const ImageProperty& value) {
    if (auto key = TryGetKey(canonicalName)) Set(*key, value);
}

}  // namespace tessaly::shell
