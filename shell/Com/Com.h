#pragma once
// A minimal COM binding: GUIDs, HRESULTs, reference-counted IUnknown and IClassFactory with the
// published method order, so hosts load the library through DllGetClassObject as the shell would.
#include "platform/Exceptions.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tessaly::shell {

using tessaly::HRESULT;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// The binary layout of the system's GUID.
struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    friend bool operator==(const GUID&, const GUID&) = default;

    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", braces optional, either letter case.
    static std::optional<GUID> Parse(std::string_view text);
    // As Parse; for the constants of the code.
    static GUID FromString(std::string_view text);
    // Lower case in braces.
    std::string ToString() const;
};

struct IUnknown {
    static const GUID Iid;
    virtual HRESULT QueryInterface(const GUID& riid, void** ppvObject) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    static const GUID Iid;
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Owns one reference.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller holds.
    static ComPtr Attach(T* pointer) {
        ComPtr result;
        result.pointer_ = pointer;
        return result;
    }
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() {
        if (pointer_) pointer_->Release();
    }
    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // The slot for an out pointer; drops what was held.
    void** Put() {
        *this = ComPtr();
        return reinterpret_cast<void**>(&pointer_);
    }

private:
    T* pointer_ = nullptr;
};

// The reference count and QueryInterface over the listed interfaces; made with one reference.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(const GUID& riid, void** ppvObject) override {
        if (ppvObject == nullptr) return hresults::E_POINTER;
        *ppvObject = nullptr;
        if (riid == IUnknown::Iid) {
            *ppvObject = AsUnknown();
        } else {
            ((riid == Interfaces::Iid && *ppvObject == nullptr ? (*ppvObject = static_cast<Interfaces*>(this), 0) : 0),
             ...);
        }
        if (*ppvObject == nullptr) return hresults::E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The object's identity: the IUnknown of its first interface.
    IUnknown* AsUnknown() { return static_cast<IUnknown*>(static_cast<First*>(this)); }
    std::uint32_t AddRef() override { return references_.fetch_add(1) + 1; }
    std::uint32_t Release() override {
        auto left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    std::atomic<std::uint32_t> references_{1};
};

// The HRESULT for the exception in flight: its own code when it carries a failure code, else a
// generic failure (a failure never reads as success).
HRESULT CurrentExceptionHResult() noexcept;

}  // namespace tessaly::shell
