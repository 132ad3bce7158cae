#pragma once
// The COM side of a property handler: the three initialisations fill a read-only in-memory
// property store, which the property store interface then serves.
#include "platform/Stream.h"
#include "scene/sources/IShellItem.h"
#include "shell/Com/ShellInterfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaly::shell {

// A property value before it becomes a PROPVARIANT: none, a text, a list of texts or an integer.
using ImageProperty = std::variant<std::monostate, std::string, std::vector<std::string>, std::int32_t>;

class BasePropertyHandler
    : public ComObject<IInitializeWithStream, IInitializeWithFile, IInitializeWithItem, IPropertyStore> {
public:
    HRESULT Initialize(IStream* stream, std::uint32_t mode) override;
    HRESULT Initialize(const char* path, std::uint32_t mode) override;
    HRESULT Initialize(shell::IShellItem* item, std::uint32_t mode) override;

    HRESULT GetCount(std::uint32_t* count) override;
    HRESULT GetAt(std::uint32_t index, PROPERTYKEY* key) override;
    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override;
    // The handler never changes files: STG_E_ACCESSDENIED.
    HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) override;
    HRESULT Commit() override { return S_OK; }

    const std::string& ItemName() const { return itemName_; }

    // Empty or only white space.
    static bool IsBlank(const std::string& text);
    // None, blank text, or a list without elements.
    static bool IsEmpty(const ImageProperty& value);
    // The key of a canonical name, or none when the system does not know it.
    static std::optional<PROPERTYKEY> TryGetKey(const std::string& canonicalName);

protected:
    BasePropertyHandler() = default;

    // Runs the load; on success creates the store and writes the properties. False leaves no store.
    bool Populate(const std::function<bool()>& load);
    static ComPtr<IPropertyStore> CreateStore();
    // Sets a non-empty value in the store; a failure is traced and the next property goes on.
    void Set(const PROPERTYKEY& key, const ImageProperty& value);
    // Set by canonical name; a name the system does not know is skipped.
    void Set(const std::string& canonicalName, const ImageProperty& value);

    virtual bool InitializeWithStream(platform::Stream* stream) = 0;
    virtual bool InitializeWithFile(const char* filePath) = 0;
    virtual bool InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) = 0;
    virtual bool WriteProperties() = 0;
    virtual void DisposeScene() = 0;

private:
    void ClearItem();

    ComPtr<IPropertyStore> store_;
    std::string itemName_;
};

}  // namespace tessaly::shell
