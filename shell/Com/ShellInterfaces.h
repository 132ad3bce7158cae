#pragma once
// The shell's handler interfaces as the file manager hosts call them: streams and shell items,
// the three initialisations, the thumbnail provider with its bitmap section, and the property
// store with its values and keys. Header-only, so that a host needs nothing of the library but
// these declarations. Texts cross the boundary as UTF-8; memory handed across is malloc'ed and
// freed by the receiver (CoTaskMemFree, PropVariantClear, DeleteObject).
#include "shell/Com/Com.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tessaly::shell {

// A GUID from its text at compile time: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
consteval GUID MakeGuid(const char (&text)[37]) {
    auto hex = [&](int from, int digits) {
        std::uint64_t value = 0;
        for (int i = from; i < from + digits; ++i) {
            char c = text[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) throw "not a hexadecimal digit";
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        return value;
    };
    GUID guid;
    guid.Data1 = static_cast<std::uint32_t>(hex(0, 8));
    guid.Data2 = static_cast<std::uint16_t>(hex(9, 4));
    guid.Data3 = static_cast<std::uint16_t>(hex(14, 4));
    guid.Data4[0] = static_cast<std::uint8_t>(hex(19, 2));
    guid.Data4[1] = static_cast<std::uint8_t>(hex(21, 2));
    for (int i = 0; i < 6; ++i)
        guid.Data4[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
    return guid;
}

inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);

inline void* CoTaskMemAlloc(std::size_t size) {
    return std::malloc(size);
}
inline void CoTaskMemFree(void* memory) {
    std::free(memory);
}
// A malloc'ed copy of a text, or null when memory runs out.
inline char* CoTaskMemDup(std::string_view text) {
    auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// Stream origins of IStream::Seek.
inline constexpr std::uint32_t STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2;
// IStream::Stat without the name.
inline constexpr std::uint32_t STATFLAG_NONAME = 1;
// Access modes of the initialisations (ignored by the handlers).
inline constexpr std::uint32_t STGM_READ = 0;

struct STATSTG {
    char* pwcsName = nullptr;  // CoTaskMemFree
    std::uint64_t cbSize = 0;
};

struct IStream : IUnknown {
    static constexpr GUID Iid = MakeGuid("0000000c-0000-0000-c000-000000000046");
    // S_OK when count bytes were read, S_FALSE for fewer (the end).
    virtual HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    virtual HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition) = 0;
    virtual HRESULT Stat(STATSTG* stat, std::uint32_t flags) = 0;

protected:
    ~IStream() = default;
};

// Display-name forms of IShellItem::GetDisplayName.
inline constexpr std::uint32_t SIGDN_DESKTOPABSOLUTEPARSING = 0x80028000u;
inline constexpr std::uint32_t SIGDN_FILESYSPATH = 0x80058000u;
// The handler that IShellItem::BindToHandler gives for a stream.
inline constexpr GUID BHID_Stream = MakeGuid("1cebb3ab-7c10-499a-a417-92ca16c4cb83");

struct IShellItem : IUnknown {
    static constexpr GUID Iid = MakeGuid("43826d1e-e718-42ee-bc55-a1e261c37bfe");
    // BHID_Stream with IStream's id opens the item's bytes; bindContext is unused.
    virtual HRESULT BindToHandler(void* bindContext, const GUID& handler, const GUID& riid, void** ppv) = 0;
    // The name in a SIGDN form, CoTaskMemFree'd by the caller; E_FAIL when the item has none.
    virtual HRESULT GetDisplayName(std::uint32_t form, char** name) = 0;

protected:
    ~IShellItem() = default;
};

struct IInitializeWithStream : IUnknown {
    static constexpr GUID Iid = MakeGuid("b824b49d-22ac-4161-ac8a-9916e8fa3f7f");
    virtual HRESULT Initialize(IStream* stream, std::uint32_t mode) = 0;

protected:
    ~IInitializeWithStream() = default;
};

struct IInitializeWithFile : IUnknown {
    static constexpr GUID Iid = MakeGuid("b7d14566-0509-4cce-a71f-0a554233bd9b");
    virtual HRESULT Initialize(const char* path, std::uint32_t mode) = 0;

protected:
    ~IInitializeWithFile() = default;
};

struct IInitializeWithItem : IUnknown {
    static constexpr GUID Iid = MakeGuid("7f73be3f-fb79-493c-a6c7-7ee14e245841");
    // The handler asks the item for IShellItem before it trusts it.
    virtual HRESULT Initialize(IShellItem* item, std::uint32_t mode) = 0;

protected:
    ~IInitializeWithItem() = default;
};

// A device-independent bitmap section: the header, then the pixels (Bits points behind the
// header). One malloc'ed block; DeleteObject frees it.
struct BITMAPINFOHEADER {
    std::uint32_t biSize = sizeof(BITMAPINFOHEADER);
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // negative: rows top-down
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 32;
    std::uint32_t biCompression = 0;  // BI_RGB
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

struct DIBSECTION {
    BITMAPINFOHEADER dsBmih;
    std::uint8_t* Bits = nullptr;  // 4 x width bytes per row, BGRA premultiplied
};
using HBITMAP = DIBSECTION*;

// A 32-bit top-down section of width x height zeroed pixels; null when it cannot be made.
inline HBITMAP CreateDibSection32(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    void* block = std::calloc(1, sizeof(DIBSECTION) + bytes);
    if (block == nullptr) return nullptr;
    auto* section = static_cast<DIBSECTION*>(block);
    section->dsBmih = BITMAPINFOHEADER{};
    section->dsBmih.biWidth = width;
    section->dsBmih.biHeight = -height;
    section->dsBmih.biSizeImage = static_cast<std::uint32_t>(bytes);
    section->Bits = static_cast<std::uint8_t*>(block) + sizeof(DIBSECTION);
    return section;
}
inline bool DeleteObject(HBITMAP bitmap) {
    std::free(bitmap);
    return bitmap != nullptr;
}

enum WTS_ALPHATYPE : std::uint32_t { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

struct IThumbnailProvider : IUnknown {
    static constexpr GUID Iid = MakeGuid("e357fccd-a995-4576-b01f-234630154e96");
    // A bitmap whose longer side is size pixels; the caller owns it.
    virtual HRESULT GetThumbnail(std::uint32_t size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) = 0;

protected:
    ~IThumbnailProvider() = default;
};

struct PROPERTYKEY {
    GUID fmtid;
    std::uint32_t pid = 0;
    friend bool operator==(const PROPERTYKEY&, const PROPERTYKEY&) = default;
};

enum VARENUM : std::uint16_t { VT_EMPTY = 0, VT_I4 = 3, VT_LPWSTR = 31, VT_VECTOR = 0x1000 };

struct CALPWSTR {
    std::uint32_t cElems;
    char** pElems;
};

// A property value: empty, a 32-bit integer, a text or a vector of texts. The texts and the
// vector are malloc'ed and belong to the value; PropVariantClear frees them.
struct PROPVARIANT {
    std::uint16_t vt = VT_EMPTY;
    union {
        std::int32_t lVal;
        char* pwszVal;
        CALPWSTR calpwstr;
    };
    PROPVARIANT() : calpwstr{0, nullptr} {}
};

inline void PropVariantClear(PROPVARIANT* value) {
    if (value == nullptr) return;
    if (value->vt == VT_LPWSTR) {
        std::free(value->pwszVal);
    } else if (value->vt == (VT_VECTOR | VT_LPWSTR)) {
        for (std::uint32_t i = 0; i < value->calpwstr.cElems; ++i) std::free(value->calpwstr.pElems[i]);
        std::free(value->calpwstr.pElems);
    }
    *value = PROPVARIANT();
}

struct IPropertyStore : IUnknown {
    static constexpr GUID Iid = MakeGuid("886d8eeb-8cf2-4446-8d02-cdba1dbdcf99");
    virtual HRESULT GetCount(std::uint32_t* count) = 0;
    virtual HRESULT GetAt(std::uint32_t index, PROPERTYKEY* key) = 0;
    // A copy of the value, which the caller clears; VT_EMPTY when the store lacks the key.
    virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
    virtual HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) = 0;
    virtual HRESULT Commit() = 0;

protected:
    ~IPropertyStore() = default;
};

// The system properties the handlers know, by canonical name.
struct PropertyName {
    std::string_view CanonicalName;
    PROPERTYKEY Key;
};
inline constexpr GUID FMTID_SummaryInformation = MakeGuid("f29f85e0-4ff9-1068-ab91-08002b27b3d9");
inline constexpr PropertyName KnownProperties[] = {
    {"System.Title", {FMTID_SummaryInformation, 2}},
    {"System.Subject", {FMTID_SummaryInformation, 3}},
    {"System.Author", {FMTID_SummaryInformation, 4}},
    {"System.Keywords", {FMTID_SummaryInformation, 5}},
    {"System.Comment", {FMTID_SummaryInformation, 6}},
    {"System.Document.PageCount", {FMTID_SummaryInformation, 14}},
    {"System.ApplicationName", {FMTID_SummaryInformation, 18}},
    {"System.Copyright", {MakeGuid("64440492-4c8b-11d1-8b70-080036b11a03"), 11}},
    {"System.Image.Dimensions", {MakeGuid("6444048f-4c8b-11d1-8b70-080036b11a03"), 13}},
};

// The key of a canonical name (exact); E_INVALIDARG for a name the system does not know.
inline HRESULT PSGetPropertyKeyFromName(const char* name, PROPERTYKEY* key) {
    if (name == nullptr || key == nullptr) return hresults::E_POINTER;
    for (const auto& known : KnownProperties) {
        if (known.CanonicalName == name) {
            *key = known.Key;
            return S_OK;
        }
    }
    return hresults::E_INVALIDARG;
}

// The canonical name of a key, or empty.
inline std::string_view PSGetNameFromPropertyKey(const PROPERTYKEY& key) {
    for (const auto& known : KnownProperties)
        if (known.Key == key) return known.CanonicalName;
    return {};
}

}  // namespace tessaly::shell
