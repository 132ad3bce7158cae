#pragma once
// The one document state of the application: the open path, the loaded scene with its result,
// the loading flag and text, and the error or notice to show. Setting the path starts a load on a
// worker; its result comes back on the UI thread. Every property is set on the UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/NotifyPropertyChanged.h"
#include "scene/loading/LoadProblem.h"
#include "scene/loading/LoadProgress.h"
#include "scene/model/MeshScene.h"

namespace tessaly::exporting {
struct MeshViewSnapshot;
}

namespace tessaly::app {

class Mesh3DAppState : public common::NotifyPropertyChanged {
public:
    // What loads a path on the worker; the default goes through the product's model loader.
    using Loader = std::function<scene::LoadResult(const std::string& path)>;

    static Mesh3DAppState& Current();

    const std::optional<std::string>& DocumentParsingName() const { return documentParsingName_; }
    // A new value (compared exactly) starts a load; none closes the document.
    void SetDocumentParsingName(const std::optional<std::string>& path);
    // Sets the path without loading.
    void Restore(const std::optional<std::string>& path);

    const std::shared_ptr<scene::MeshScene>& Document() const { return document_; }
    const std::shared_ptr<const scene::LoadResult>& DocumentResult() const { return documentResult_; }
    bool IsLoading() const { return isLoading_; }
    const std::optional<std::string>& LoadingText() const { return loadingText_; }
    // The share of the load's current stage that is done (0 to 1) while the stage's total is
    // known; none otherwise and when no load runs.
    const std::optional<double>& LoadingShare() const { return loadingShare_; }
    const std::optional<std::string>& DocumentError() const { return documentError_; }
    const std::optional<std::string>& DocumentNotice() const { return documentNotice_; }

    bool HasDocument() const { return document_ != nullptr; }
    bool HasDocumentView() const { return document_ != nullptr || documentError_.has_value(); }
    bool HasDocumentNotice() const { return documentNotice_ && !documentNotice_->empty(); }
    bool HasPartialProblems() const;
    bool HasFailedProblems() const;
    // "<file name> - Tessaly", or "Tessaly" without a document.
    std::string Title() const;

    // The document with another up direction, when it has nodes.
    void SetUp(scene::UpDirection up);

    // The localized text of the key with the product name as its argument.
    static std::string Named(const std::string& key);
    static std::string Describe(scene::LoadStage stage, std::int64_t done, std::int64_t total);
    // Shows how far the load got (its text and share) while a load runs; on the UI thread.
    void ShowProgress(scene::LoadStage stage, std::int64_t done, std::int64_t total);

    // The current view of the document page, or null; set by the page, read by the export page.
    std::function<std::shared_ptr<const exporting::MeshViewSnapshot>()> ViewSnapshotProvider;

    // Tests swap the loader; none restores the default.
    void SetLoader(Loader loader);
    // The count of loads started, for tests that wait for one.
    std::uint64_t LoadsStarted() const { return generation_; }

private:
    struct LoadTicket;
    Mesh3DAppState() = default;
    void LoadAsync(const std::optional<std::string>& path);
    void Publish(std::uint64_t generation, const std::string& path, const scene::LoadResult* result,
                 const std::optional<std::string>& failure);

    void SetDocument(std::shared_ptr<scene::MeshScene> scene);
    void SetDocumentResult(std::shared_ptr<const scene::LoadResult> result);
    void SetIsLoading(bool value);
    void SetLoadingText(const std::optional<std::string>& text);
    void SetLoadingShare(std::optional<double> share);
    void SetDocumentError(const std::optional<std::string>& text);
    void SetDocumentNotice(const std::optional<std::string>& text);

    std::optional<std::string> documentParsingName_;
    std::shared_ptr<scene::MeshScene> document_;
    std::shared_ptr<const scene::LoadResult> documentResult_;
    bool isLoading_ = false;
    std::optional<std::string> loadingText_;
    std::optional<double> loadingShare_;
    std::optional<std::string> documentError_;
    std::optional<std::string> documentNotice_;
    bool restoring_ = false;
    std::uint64_t generation_ = 0;
    Loader loader_;
    // The running load's cancellation; a new load cancels the one before.
    std::shared_ptr<LoadTicket> ticket_;
};

}  // namespace tessaly::app
