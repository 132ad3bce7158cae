// tessaly-props FILE: loads the property handler registered for the file as the file manager
// would, initialises it with the file and prints each property of its store, one per line: the
// canonical name (or the key when the system has no name for it), a tab, and the value (the
// texts of a list joined with "; "). Exit status 1 when the file has no properties (a line on
// standard error says why), 2 for a usage error.
#include "tools/LoadFailure.h"
#include "tools/ShellHost.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

using namespace tessaly;
using namespace tessaly::shell;

namespace {

std::string ValueText(const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_I4:
            return std::to_string(value.lVal);
        case VT_LPWSTR:
            return value.pwszVal != nullptr ? value.pwszVal : "";
        case VT_VECTOR | VT_LPWSTR: {
            std::string joined;
            for (std::uint32_t i = 0; i < value.calpwstr.cElems; ++i) {
                if (i > 0) joined += "; ";
                if (value.calpwstr.pElems[i] != nullptr) joined += value.calpwstr.pElems[i];
            }
            return joined;
        }
        default:
            return {};
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tessaly-props FILE\n";
        return 2;
    }
    const auto path = ShellHost::PathFromUri(argv[1]);
    if (!path) {
        std::cerr << "tessaly-props: not a local file: " << argv[1] << "\n";
        return 1;
    }
    std::string failure;
    try {
        const auto started = std::chrono::steady_clock::now();
        auto handler = ShellHost::ForFile(*path, HandlerKind::Properties);
        ComPtr<IPropertyStore> store;
        std::uint32_t count = 0;
        if (!handler) {
            failure = tools::LoadFailure(*path, std::chrono::steady_clock::now() - started);
        } else {
            HRESULT result = handler->QueryInterface(IPropertyStore::Iid, store.Put());
            if (result >= 0) result = store->GetCount(&count);
            if (result < 0) failure = "the model was read, but it gave no properties";
        }
        for (std::uint32_t i = 0; failure.empty() && i < count; ++i) {
            PROPERTYKEY key;
            if (store->GetAt(i, &key) < 0) continue;
            PROPVARIANT value;
            if (store->GetValue(key, &value) < 0) continue;
            std::unique_ptr<PROPVARIANT, void (*)(PROPVARIANT*)> owned(&value, &PropVariantClear);
            auto name = PSGetNameFromPropertyKey(key);
            std::cout << (name.empty() ? key.fmtid.ToString() + "/" + std::to_string(key.pid) : std::string(name))
                      << '\t' << ValueText(value) << '\n';
        }
    } catch (const std::exception& error) {
        failure = PlainMessage(error);
    }
    if (!failure.empty()) std::cerr << "tessaly-props: " << argv[1] << ": " << failure << "\n";
    // The library's process-wide threads (and those of a load that told why) need no orderly teardown.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(failure.empty() ? 0 : 1);
}
