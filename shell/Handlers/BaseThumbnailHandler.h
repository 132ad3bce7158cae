#pragma once
// The COM side of a thumbnail handler: the three initialisations and the thumbnail provider,
// each turning the 3D side's answer (or exception) into the result the shell expects.
#include "platform/Stream.h"
#include "scene/sources/IShellItem.h"
#include "shell/Com/ShellInterfaces.h"

#include <memory>
#include <string>

namespace tessaly::shell {

class BaseThumbnailHandler
    : public ComObject<IInitializeWithStream, IInitializeWithFile, IInitializeWithItem, IThumbnailProvider> {
public:
    // The largest edge a thumbnail is made with; larger requests are served at this size.
    static constexpr std::uint32_t MaximumSize = 1024;

    HRESULT Initialize(IStream* stream, std::uint32_t mode) override;
    HRESULT Initialize(const char* path, std::uint32_t mode) override;
    HRESULT Initialize(shell::IShellItem* item, std::uint32_t mode) override;
    HRESULT GetThumbnail(std::uint32_t size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;

    // The stream's name, the path or the item's parsing name; empty before an initialisation.
    const std::string& ItemName() const { return itemName_; }

protected:
    BaseThumbnailHandler() = default;

    // The 3D side: true when a usable scene was loaded.
    virtual bool InitializeWithStream(platform::Stream* stream) = 0;
    virtual bool InitializeWithFile(const char* filePath) = 0;
    virtual bool InitializeWithShellItem(const std::shared_ptr<const scene::IShellItem>& item) = 0;
    // A bitmap of at most size x size pixels, or null.
    virtual HBITMAP GetThumbnail(std::uint32_t size) = 0;
    // Forgets the item's scene.
    virtual void DisposeScene() = 0;

private:
    void ClearItem();

    std::string itemName_;
};

}  // namespace tessaly::shell
