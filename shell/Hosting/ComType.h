#pragma once
// One entry of the library's class table: a handler class, how to make one, and the extensions
// of its role.
#include "common/FileTypeInfo.h"
#include "shell/Com/Com.h"
#include "shell/Handlers/StepHandlers.h"

#include <functional>
#include <string>
#include <vector>

namespace tessaly::shell {

class ComType {
public:
    using Factory = std::function<ComPtr<IUnknown>()>;

    // An entry for handler class T (with FullName, Clsid and Registration); the extensions are
    // those of the role in the current product. A missing factory: ArgumentNullError "factory".
    template <class T>
    static ComType ForRole(Factory factory, common::FileTypeRoles role) {
        return ComType(std::string(T::FullName), GUID::FromString(T::Clsid), T::Registration, std::move(factory), role);
    }

    const std::string& FullName() const { return fullName_; }
    const GUID& Clsid() const { return clsid_; }
    // The class id as registry text: lower case in braces.
    std::string ClsidText() const { return clsid_.ToString(); }
    HandlerRegistrationType Registration() const { return registration_; }
    const std::vector<std::string>& Extensions() const { return extensions_; }
    // The class name split into words: "Step Thumbnail Handler".
    std::string DisplayName() const;
    ComPtr<IUnknown> Create() const { return factory_(); }

    // "<full name> (<extensions joined by ", ">)".
    std::string ToString() const;

private:
    ComType(std::string fullName, GUID clsid, HandlerRegistrationType registration, Factory factory,
            common::FileTypeRoles role);

    std::string fullName_;
    GUID clsid_;
    HandlerRegistrationType registration_;
    Factory factory_;
    std::vector<std::string> extensions_;
};

}  // namespace tessaly::shell
