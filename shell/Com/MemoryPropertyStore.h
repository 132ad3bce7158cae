#pragma once
// An in-memory property store: keys in the order first set, each with a copy of its value.
#include "shell/Com/ShellInterfaces.h"

#include <vector>

namespace tessaly::shell {

class MemoryPropertyStore final : public ComObject<IPropertyStore> {
public:
    MemoryPropertyStore() = default;

    HRESULT GetCount(std::uint32_t* count) override;
    HRESULT GetAt(std::uint32_t index, PROPERTYKEY* key) override;
    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override;
    // Replaces the key's value or appends it; an empty value removes the key.
    HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) override;
    HRESULT Commit() override { return S_OK; }

private:
    ~MemoryPropertyStore() override;

    struct Entry {
        PROPERTYKEY Key;
        PROPVARIANT Value;
    };
    std::vector<Entry> entries_;
};

// A deep copy of a value (texts and vectors malloc'ed anew); E_OUTOFMEMORY leaves target empty.
HRESULT PropVariantCopy(PROPVARIANT* target, const PROPVARIANT& source);

// A new, empty store with one reference.
HRESULT PSCreateMemoryPropertyStore(const GUID& riid, void** ppv);

}  // namespace tessaly::shell
