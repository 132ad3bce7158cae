/*
 * Holds property values in a vector that is searched by key from the front. Values enter and leave
 * through PropVariantCopy, so the store and its callers never share a text or a vector, and each
 * side clears its own copy. Removing a key moves the later ones down by one index, so a caller
 * that walks GetCount and GetAt must not remove keys on the way.
 */
#include "shell/Com/MemoryPropertyStore.h"

namespace tessaly::shell {

// The target is reset without being cleared: free what it owns beforehand, and never pass the
// source itself as target.
HRESULT PropVariantCopy(PROPVARIANT* target, const PROPVARIANT& source) {
    if (target == nullptr) return hresults::E_POINTER;
    *target = PROPVARIANT();
    switch (source.vt) {
        case VT_EMPTY:
            return S_OK;
        case VT_I4:
            target->vt = VT_I4;
            target->lVal = source.lVal;
            return S_OK;
        case VT_LPWSTR:
            target->pwszVal = CoTaskMemDup(source.pwszVal != nullptr ? source.pwszVal : "");
            if (target->pwszVal == nullptr) return hresults::E_OUTOFMEMORY;
            target->vt = VT_LPWSTR;
            return S_OK;
        case VT_VECTOR | VT_LPWSTR: {
            const auto count = source.calpwstr.cElems;
            // Zeroed slots let PropVariantClear run after a failure halfway, since freeing null
            // does nothing. An empty vector still asks for one slot, because calloc may answer
            // null for none, which would look like exhausted memory.
            auto** elements = static_cast<char**>(std::calloc(count == 0 ? 1 : count, sizeof(char*)));
            if (elements == nullptr) return hresults::E_OUTOFMEMORY;
            target->vt = VT_VECTOR | VT_LPWSTR;
            target->calpwstr = {count, elements};
            for (std::uint32_t i = 0; i < count; ++i) {
                const char* text = source.calpwstr.pElems[i];
                elements[i] = CoTaskMemDup(text != nullptr ? text : "");
                if (elements[i] == nullptr) {
                    PropVariantClear(target);
                    return hresults::E_OUTOFMEMORY;
                }
            }
            return S_OK;
        }
        default:
            return hresults::E_INVALIDARG;
    }
}

MemoryPropertyStore::~MemoryPropertyStore() {
    // PROPVARIANT has no destructor, so the vector alone would leak the texts.
    for (auto& entry : entries_) PropVariantClear(&entry.Value);
}

HRESULT MemoryPropertyStore::GetCount(std::uint32_t* count) {
    if (count == nullptr) return hresults::E_POINTER;
    *count = static_cast<std::uint32_t>(entries_.size());
    return S_OK;
}

HRESULT MemoryPropertyStore::GetAt(std::uint32_t index, PROPERTYKEY* key) {
    if (key == nullptr) return hresults::E_POINTER;
    if (index >= entries_.size()) {
        *key = PROPERTYKEY{};
        return hresults::E_INVALIDARG;
    }
    *key = entries_[index].Key;
    return S_OK;
}

HRESULT MemoryPropertyStore::GetValue(const PROPERTYKEY& key, PROPVARIANT* value) {
    if (value == nullptr) return hresults::E_POINTER;
    for (const auto& entry : entries_)
        if (entry.Key == key) return PropVariantCopy(value, entry.Value);
    *value = PROPVARIANT();
    return S_OK;
}

HRESULT MemoryPropertyStore::SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) {
    PROPVARIANT copy;
    // Copying before the search means that an unsupported type or a failed allocation leaves the
    // store as it was.
    if (HRESULT result = PropVariantCopy(&copy, value); result < 0) return result;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!(it->Key == key)) continue;
        PropVariantClear(&it->Value);
        if (copy.vt == VT_EMPTY) {
            entries_.erase(it);
        } else {
            // A plain assignment hands the copy's memory to the entry; copy has no destructor, so
            // nothing is freed twice.
            it->Value = copy;
        }
        return S_OK;
    }
    if (copy.vt != VT_EMPTY) entries_.push_back({key, copy});
    return S_OK;
}

HRESULT PSCreateMemoryPropertyStore(const GUID& riid, void** ppv) {
    if (ppv == nullptr) return hresults::E_POINTER;
    *ppv = nullptr;
    auto store = ComPtr<MemoryPropertyStore>::Attach(new MemoryPropertyStore());
    // The local pointer drops its reference on return, so the store lives on only if the query
    // gave the caller one.
    return store->QueryInterface(riid, ppv);
}

}  // namespace tessaly::shell
