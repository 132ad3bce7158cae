/*
 * Converts class ids between text and the GUID layout, and exceptions into HRESULTs. Parse does
 * the reading and reports bad text as nullopt; FromString builds on it and throws instead, also
 * while the interface ids below are initialized.
 */
#include "shell/Com/Com.h"

#include <cstdio>
#include <new>

namespace tessaly::shell {

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

const GUID IUnknown::Iid = GUID::FromString("00000000-0000-0000-c000-000000000046");
const GUID IClassFactory::Iid = GUID::FromString("00000001-0000-0000-c000-000000000046");

std::optional<GUID> GUID::Parse(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The groups between dashes have 8, 4, 4, 4 and 12 digits, all even, so a pair never
        // straddles a dash and i + 1 stays at most 35.
        int high = HexDigit(text[i]);
        int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[count++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    GUID guid;
    // Bytes are joined most significant first, so "00000001-..." gives Data1 = 1 on any host byte
    // order.
    guid.Data1 =
        (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    return guid;
}

GUID GUID::FromString(std::string_view text) {
    auto guid = Parse(text);
    if (!guid) throw ArgumentError("Not a class id: " + std::string(text), "text");
    return *guid;
}

std::string GUID::ToString() const {
    // 38 characters and the terminating null.
    char text[39];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", Data1, Data2, Data3,
                  Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
    return text;
}

HRESULT CurrentExceptionHResult() noexcept {
    try {
        // Rethrows the exception being handled, so call this only from within a catch block;
        // elsewhere it terminates the program.
        throw;
    } catch (const Exception& e) {
        return e.HResult() < 0 ? e.HResult() : hresults::E_FAIL;
    } catch (const std::bad_alloc&) {
        return hresults::E_OUTOFMEMORY;
    } catch (...) {
        return hresults::E_FAIL;
    }
}

}  // namespace tessaly::shell
