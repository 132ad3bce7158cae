#pragma once
// The class factory handed out by DllGetClassObject for one class table entry.
#include "shell/Hosting/ComType.h"

namespace tessaly::shell {

class ClassFactory final : public ComObject<IClassFactory> {
public:
    explicit ClassFactory(const ComType& type) : type_(type) {}

    const ComType& Type() const { return type_; }

    HRESULT CreateInstance(IUnknown* outer, const GUID& riid, void** ppvObject) override;
    HRESULT LockServer(int) override { return S_OK; }

private:
    const ComType& type_;  // an entry of the table, which lives as long as the process
};

}  // namespace tessaly::shell
