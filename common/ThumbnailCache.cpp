/*
 * Turns a thumbnail reset into a yes-or-no answer: the extensions that the product lists for
 * thumbnails go to the platform's deletion, and a standard exception from either step is traced
 * and becomes false.
 */
#include "common/ThumbnailCache.h"

#include "common/Diagnostics.h"
#include "common/ProductInfo.h"
#include "platform/DesktopThumbnails.h"
#include "platform/Exceptions.h"

namespace tessaly::common {

bool ThumbnailCache::ResetThumbnailCacheFiles(bool flag) {
    try {
        std::vector<std::string> extensions = ProductInfo::Current()->ExtensionsFor(FileTypeRoles::Thumbnail);
        platform::DeleteCachedThumbnails(extensions, flag);
        return true;
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Failed to reset thumbnail cache files: " + DescribeException(e));
        return false;
    }
}

}  // namespace tessaly::common
