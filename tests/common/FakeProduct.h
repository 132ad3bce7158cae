#pragma once
// A product identity for tests: the application (may write files) or another process, with
// its configuration under a folder of the test's choosing.
#include <filesystem>

#include "common/ProductInfo.h"

namespace tessaly::testing {

class FakeProduct : public common::ProductInfo {
public:
    explicit FakeProduct(std::filesystem::path configHome = "/nonexistent", bool application = true)
        : configHome_(std::move(configHome)), application_(application) {}
    std::string ProductName() const override { return "Tessaly Preview"; }
    std::string ProductId() const override { return "Tessaly"; }
    std::string CompanyName() const override { return "Brennix Labs"; }
    std::string ShortProductName() const override { return "Tessaly"; }
    std::string StoreAppUserModelId() const override { return "BrennixLabs.TessalyPreview_k7q2w9r4t1m8z!App"; }
    std::vector<common::FileTypeInfo> FileTypes() const override {
        using common::FileTypeRoles;
        auto roles =
            FileTypeRoles::OpenWithApp | FileTypeRoles::Thumbnail | FileTypeRoles::Preview | FileTypeRoles::Properties;
        return {{".step", roles}, {".igs", roles}, {".zip", FileTypeRoles::OpenWithApp}};
    }

    // Installs a fresh identity as the process's current one.
    static void Install(std::filesystem::path configHome = "/nonexistent", bool application = true) {
        SetCurrent(std::make_shared<FakeProduct>(std::move(configHome), application));
    }

protected:
    std::optional<std::filesystem::path> ExecutablePath() const override {
        return std::filesystem::path(application_ ? "/opt/tessaly/tessaly" : "/usr/bin/nautilus");
    }
    std::filesystem::path LocalApplicationDataPath() const override { return configHome_; }

private:
    std::filesystem::path configHome_;
    bool application_;
};

}  // namespace tessaly::testing
