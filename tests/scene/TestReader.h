#pragma once
// A small reader for the tests only (never registered in the product). Its models are texts:
// "parts=K tris=N" gives K nodes, each of part key 1..K with N triangles (" far=F" scales the
// last node's points by F); "empty" gives nothing;
// "problem" files its own problem and gives nothing; "throw" throws.
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scene/loading/IMeshFormat.h"
#include "scene/loading/Mesh3DShellHost.h"
#include "scene/loading/MeshFormatRegistry.h"

namespace tessaly::scene::testing {

class TestReader final : public IMeshFormat {
public:
    TestReader(std::string name, std::vector<std::string> extensions)
        : name_(std::move(name)), extensions_(std::move(extensions)) {}
    std::string Name() const override { return name_; }
    std::vector<std::string> Extensions() const override { return extensions_; }
    std::shared_ptr<MeshScene> Load(const IModelSource& source) const override;
    mutable std::atomic<int> Calls{0};

private:
    std::string name_;
    std::vector<std::string> extensions_;
};

// A host whose registry holds a STEP-like and an IGES-like test reader.
class TestHost final : public Mesh3DShellHost {
public:
    TestHost();
    const MeshFormatRegistry& Formats() const override { return registry_; }
    std::shared_ptr<TestReader> Step, Iges;

private:
    MeshFormatRegistry registry_;
};

// Installs a TestHost for its lifetime.
class ScopedTestHost {
public:
    ScopedTestHost() : host_(std::make_shared<TestHost>()) { Mesh3DShellHost::SetCurrent(host_); }
    ~ScopedTestHost() { Mesh3DShellHost::SetCurrent(nullptr); }
    TestHost& operator*() const { return *host_; }
    TestHost* operator->() const { return host_.get(); }

private:
    std::shared_ptr<TestHost> host_;
};

// The text forms of a source's siblings (an archive's entry keys), in order.
std::vector<std::string> SiblingKeys(const IModelSource& source);

using ZipEntries = std::vector<std::pair<std::string, std::string>>;
// Writes a zip of the entries (deflated) with libzip.
void WriteZip(const std::filesystem::path& path, const ZipEntries& entries);

}  // namespace tessaly::scene::testing
