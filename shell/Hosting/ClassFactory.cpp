/*
 * Creates one object of the class described by type_ and hands out the requested interface.
 * Failures come back as an HRESULT with the out pointer null, provided that pointer was given.
 */
#include "shell/Hosting/ClassFactory.h"

#include "common/Diagnostics.h"

namespace tessaly::shell {

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const GUID& riid, void** ppvObject) {
    if (ppvObject == nullptr) return hresults::E_POINTER;
    *ppvObject = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<IUnknown> object;
    try {
        object = type_.Create();
        // Thrown inside the try so that a null result is traced and converted like a failed
        // constructor.
        if (!object) throw InvalidOperationError("The factory made no object.");
    } catch (...) {
        TESSALY_TRACE_ERROR("Type:" + type_.FullName() + " failed to construct: " + DescribeCurrentException());
        return CurrentExceptionHResult();
    }
    // The new object goes with `object` when it does not offer the interface.
    HRESULT result = object->QueryInterface(riid, ppvObject);
    // Any failure code from QueryInterface is reported as E_NOINTERFACE.
    if (result < 0) {
        *ppvObject = nullptr;
        TESSALY_TRACE_ERROR("Type:" + type_.FullName() + " riid:" + riid.ToString() + " ppvObject:0");
        return hresults::E_NOINTERFACE;
    }
    return S_OK;
}

}  // namespace tessaly::shell
