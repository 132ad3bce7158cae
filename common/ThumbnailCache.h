#pragma once
// Resetting the desktop's cached thumbnails of the product's file types, so that they are drawn
// again with the current settings.
namespace tessaly::common {

class ThumbnailCache {
public:
    // Deletes the cached thumbnails of every extension the product draws thumbnails for; with
    // `flag`, the failure marks too. False (traced) when it fails.
    static bool ResetThumbnailCacheFiles(bool flag);
};

}  // namespace tessaly::common
