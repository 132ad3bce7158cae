#pragma once
// The product's identity: names, package families, the configuration folder's word and the file
// types of the format registry's readers. Reached through ProductInfo::Current() only; the seams
// install it, and the settings make a private one for their folder.
#include <memory>
#include <string>
#include <vector>

#include "common/ProductInfo.h"

namespace tessaly::product {

class StepProductInfo : public common::ProductInfo {
public:
    explicit StepProductInfo(std::shared_ptr<const platform::IPackageQueries> packages = nullptr)
        : ProductInfo(std::move(packages)) {}

    std::string ProductName() const override { return "Tessaly Preview"; }
    std::string ProductId() const override { return "Tessaly"; }
    std::string CompanyName() const override { return "Brennix Labs"; }
    std::string ShortProductName() const override { return "STEP"; }
    std::string StoreAppUserModelId() const override { return "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z!App"; }
    // One entry per reader extension of the format registry, in registry order, each with every
    // role (open, thumbnail, preview, properties). Built once.
    std::vector<common::FileTypeInfo> FileTypes() const override;

    static std::vector<common::FileTypeInfo> BuildFileTypes();
};

}  // namespace tessaly::product
