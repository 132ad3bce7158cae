#pragma once
// The library's side of the shell's streams and items: a stream or a shell item a host hands to
// a handler, seen as the loaders' own stream and shell item. Each holds a reference to the COM
// object for its own lifetime only.
#include "platform/Stream.h"
#include "scene/sources/IShellItem.h"
#include "shell/Com/ShellInterfaces.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaly::shell {

class ComStream final : public platform::Stream {
public:
    // A null stream is an argument error naming "stream".
    explicit ComStream(IStream* stream);

    // The name the stream reports (STATSTG.pwcsName), or empty.
    static std::string NameOf(IStream* stream);

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    bool CanSeek() const override;
    std::int64_t Length() const override;
    std::int64_t Position() const override;
    void Seek(std::int64_t position) override;

private:
    ComPtr<IStream> stream_;
    mutable std::optional<bool> canSeek_;
};

class ComShellItem final : public scene::IShellItem {
public:
    // A null item is an argument error naming "item".
    explicit ComShellItem(shell::IShellItem* item);

    std::string ParsingName() const override;
    std::string FileSystemPath() const override;
    std::unique_ptr<platform::Stream> OpenStream() const override;

    // The item's name in one SIGDN form, or none.
    static std::optional<std::string> DisplayName(shell::IShellItem* item, std::uint32_t form);

private:
    ComPtr<shell::IShellItem> item_;
};

}  // namespace tessaly::shell
