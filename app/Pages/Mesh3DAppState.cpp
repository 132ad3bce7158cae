/*
 * Turns a change of the document path into a load on the Qt thread pool and publishes its outcome
 * as observable properties. SetDocumentParsingName calls LoadAsync, which clears the former
 * document, takes a new generation number and starts the worker; the worker queues progress and
 * finally Publish through the Dispatcher. Two mechanisms deal with overlapping loads: the ticket
 * asks the old worker to stop early, and the generation check drops whatever it still delivers.
 * The private setters raise a change only for a different value, together with the names of the
 * properties derived from it.
 */
#include "app/Pages/Mesh3DAppState.h"

#include <QThreadPool>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app/Pages/Mesh3DAppHost.h"
#include "app/Utilities/Dispatcher.h"
#include "common/Diagnostics.h"
#include "common/ErrorUtilities.h"
#include "common/Localization.h"
#include "common/Utf8.h"
#include "platform/Exceptions.h"
#include "product/Settings.h"
#include "scene/loading/LoadReport.h"
#include "scene/loading/Mesh3DLimits.h"
#include "scene/loading/ModelShellLoader.h"

namespace tessaly::app {

namespace {

// The error text of a load that threw: a sentence in the user's language with the message as detail.
std::string Failed(const std::string& message) {
    // This sentence is both the whole text when the exception had no message and the first
    // argument of the detail format otherwise.
    const std::string text = common::Localization::GetString("DocumentLoadFailed");
    if (message.empty()) return text;
    return common::Localization::GetString("DocumentLoadFailedDetailFormat", text, message);
}

// The default loader. Running inside LoadReport::Run gives Publish a LoadResult with the problems
// met, not just a scene.
scene::LoadResult LoadThroughProduct(const std::string& path) {
    return scene::LoadReport::Run([&] { return scene::ModelShellLoader::Load(path, nullptr); });
}

}  // namespace

// Lets a newer load stop this one at the readers' deadline checks.
struct Mesh3DAppState::LoadTicket {
    // Guards the two fields below, which the UI thread and the worker both touch.
    std::mutex Lock;
    bool Cancelled = false;
    // Points into the worker's own deadline and is non-null only while that deadline exists, so
    // Cancel must read it under the lock.
    const scene::LoadDeadline* Deadline = nullptr;

    // Works at either moment: before the worker has a deadline the flag alone is left for it to
    // find, afterwards the deadline is cancelled directly.
    void Cancel() {
        std::lock_guard guard(Lock);
        Cancelled = true;
        if (Deadline) Deadline->Cancel();
    }
};

Mesh3DAppState& Mesh3DAppState::Current() {
    // Never deleted, so the worker and the queued closures may hold a plain this pointer even
    // during shutdown.
    static Mesh3DAppState* state = new Mesh3DAppState();  // lives as long as the process
    return *state;
}

void Mesh3DAppState::SetLoader(Loader loader) {
    loader_ = std::move(loader);
}

// Setting the same path again does nothing, so it does not reload the file. The path is stored and
// announced before the load begins, so listeners see the new title while the old document is still
// set.
void Mesh3DAppState::SetDocumentParsingName(const std::optional<std::string>& path) {
    if (documentParsingName_ == path) return;
    documentParsingName_ = path;
    OnPropertyChanged("DocumentParsingName");
    OnPropertyChanged("Title");
    if (!restoring_) LoadAsync(path);
}

// Raises restoring_ around the ordinary setter, so listeners hear of the path while LoadAsync is
// skipped. The flag is lowered on the exception path too; left up, it would keep later paths from
// loading.
void Mesh3DAppState::Restore(const std::optional<std::string>& path) {
    restoring_ = true;
    try {
        SetDocumentParsingName(path);
    } catch (...) {
        restoring_ = false;
        throw;
    }
    restoring_ = false;
}

// A scene was shown although the load reported problems; HasFailedProblems is the counterpart
// without a scene. Both depend on document_ and documentResult_, which is why the setters of both
// announce them.
bool Mesh3DAppState::HasPartialProblems() const {
    return document_ && documentResult_ && !documentResult_->Problems.empty();
}

bool Mesh3DAppState::HasFailedProblems() const {
    return !document_ && documentResult_ && !documentResult_->Problems.empty();
}

std::string Mesh3DAppState::Title() const {
    const std::string app = common::Localization::GetString("AppDisplayName");
    if (!documentParsingName_) return app;
    return std::filesystem::path(*documentParsingName_).filename().string() + " - " + app;
}

void Mesh3DAppState::SetUp(scene::UpDirection up) {
    if (!document_ || document_->Nodes().empty()) return;
    // WithUp supplies the scene to show, and SetDocument announces it if the pointer differs. No
    // load runs, and the result and error stay as they are.
    SetDocument(document_->WithUp(up));
}

std::string Mesh3DAppState::Named(const std::string& key) {
    std::string product;
    // Without an installed host the settings are not asked, and the text is formatted with an
    // empty product name.
    if (Mesh3DAppHost::Current()) product = product::Settings::Current().ProductName();
    return common::Localization::GetString(key, product);
}

// The stage picks the wording and a known total the format. With 3 of 12 done, tessellating and
// reading show the two counts, while another stage shows the share 0.25. A total of zero or less
// gives the stage's name alone and also keeps the division away from zero.
std::string Mesh3DAppState::Describe(scene::LoadStage stage, std::int64_t done, std::int64_t total) {
    const std::string text = common::Localization::GetString("LoadStage" + std::string(scene::ToString(stage)));
    if (total <= 0) return text;
    if (stage == scene::LoadStage::Tessellating) {
        return common::Localization::GetString("LoadStageFacesFormat", text, done, total);
    }
    // Reading counts the entries of an archive.
    if (stage == scene::LoadStage::Reading) {
        return common::Localization::GetString("LoadStageEntriesFormat", text, done, total);
    }
    return common::Localization::GetString("LoadStageShareFormat", text,
                                           static_cast<double>(done) / static_cast<double>(total));
}

void Mesh3DAppState::ShowProgress(scene::LoadStage stage, std::int64_t done, std::int64_t total) {
    // Progress queued before the load ended may arrive after it; showing it would bring back the
    // text that Publish cleared.
    if (!isLoading_) return;
    SetLoadingText(Describe(stage, done, total));
    // The share is held within 0 and 1, so a stage that reports 15 of 12 shows as 1. An unknown
    // total clears it.
    SetLoadingShare(total > 0
                        ? std::optional(std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0))
                        : std::nullopt);
}

// Runs on the UI thread up to the start of the worker. Closing the document (no path) also takes a
// new generation and cancels the ticket, so a load still running cannot bring its document back.
void Mesh3DAppState::LoadAsync(const std::optional<std::string>& path) {
    const std::uint64_t generation = ++generation_;
    if (ticket_) ticket_->Cancel();
    ticket_.reset();
    SetDocument(nullptr);
    SetDocumentError(std::nullopt);
    SetDocumentNotice(std::nullopt);
    SetDocumentResult(nullptr);
    SetLoadingShare(std::nullopt);
    if (!path) {
        SetIsLoading(false);
        SetLoadingText(std::nullopt);
        return;
    }
    SetIsLoading(true);
    // A total of 0 yields the stage's name without counts until the first progress report arrives.
    SetLoadingText(Describe(scene::LoadStage::Reading, 0, 0));

    // The worker gets its own copies of the loader and the path, so SetLoader or another path
    // cannot change them under a running load.
    Loader loader = loader_ ? loader_ : Loader(LoadThroughProduct);
    const std::string file = *path;
    auto ticket = std::make_shared<LoadTicket>();
    ticket_ = ticket;
    QThreadPool::globalInstance()->start([this, generation, file, loader, ticket] {
        std::optional<scene::LoadResult> result;
        std::optional<std::string> failure;
        // A deadline that never passes by itself; a newer load latches it.
        const auto deadline = scene::Mesh3DLimits::BeginLoadDeadline(0);
        {
            // Covers a cancel that came before the deadline existed: Cancel then found a null
            // pointer and only set the flag, so the worker has to latch its own deadline here.
            std::lock_guard guard(ticket->Lock);
            ticket->Deadline = deadline.get();
            if (ticket->Cancelled) deadline->Cancel();
        }
        try {
            // Held in a local so that it lives through the loader call and ends with the try
            // block.
            auto progress = scene::LoadProgress::Begin(
                [this, generation](scene::LoadStage stage, std::int64_t done, std::int64_t total) {
                    Dispatcher::TryEnqueue([this, generation, stage, done, total] {
                        // The generation is compared inside the queued closure, on the UI thread,
                        // because that is where generation_ changes.
                        if (generation == generation_) ShowProgress(stage, done, total);
                    });
                });
            result = loader(file);
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR("Failed to load " + file + ": " +
                                common::ErrorUtilities::FullText(std::current_exception()));
            // The exception must end here as text; it cannot cross to the UI thread by itself.
            failure = PlainMessage(e);
        } catch (...) {
            failure = "Unknown error";
        }
        {
            std::lock_guard guard(ticket->Lock);
            // Has to happen before the deadline goes out of scope, or a later Cancel would follow
            // a dangling pointer.
            ticket->Deadline = nullptr;
        }
        // Null when the loader threw. The closure below holds the shared pointer, which keeps the
        // result alive while Publish uses the raw one.
        auto shared = result ? std::make_shared<scene::LoadResult>(std::move(*result)) : nullptr;
        Dispatcher::TryEnqueue(
            [this, generation, file, shared, failure] { Publish(generation, file, shared.get(), failure); });
    });
}

// Settles the load in one of three ways: a thrown failure, a result with a scene, or a result
// without one. A scene can be published together with an error text, for example when it has
// nothing to draw.
void Mesh3DAppState::Publish(std::uint64_t generation, const std::string& path, const scene::LoadResult* result,
                             const std::optional<std::string>& failure) {
    // A later path replaced this load: its result is stale.
    if (generation != generation_) return;
    try {
        if (failure) {
            SetDocumentError(Failed(*failure));
        } else if (result && result->Scene) {
            const auto& scene = result->Scene;
            std::optional<std::string> error;
            switch (scene->ContentState) {
                case 1:
                    error = common::Localization::GetString("DocumentLinkedResourcesMissing");
                    break;
                case 2:
                    error = common::Localization::GetString("DocumentCompressedGeometry");
                    break;
                case 3:
                    error = common::Localization::GetString("DocumentCompressedDocument");
                    break;
                // A scene without nodes counts as empty only if it has no picture either; one with
                // a picture still goes through the check for nothing to draw.
                default:
                    if (scene->Nodes().empty() && !scene->Picture)
                        error = common::Localization::GetString("DocumentNoGeometry");
                    else if (scene->HasNothingToDraw())
                        error = common::Localization::GetString("DocumentNothingToDraw");
                    break;
            }
            SetDocumentError(error);
            auto truncated = scene->Metadata.TryGet("Truncated");
            // A "Truncated" entry of white space alone counts as absent and gives no notice.
            SetDocumentNotice(truncated && !common::utf8::TrimWhiteSpace(*truncated).empty()
                                  ? std::optional<std::string>(common::Localization::GetString("DocumentTruncated"))
                                  : std::nullopt);
            SetDocument(scene);
            SetDocumentResult(std::make_shared<const scene::LoadResult>(*result));
        } else {
            auto first = result ? result->FirstProblem() : std::nullopt;
            std::string error;
            // A result without any recorded problem is treated as a general error and gets the
            // "not readable" text.
            switch (first ? first->Code : scene::LoadProblemCode::Error) {
                case scene::LoadProblemCode::NoReader:
                    error = Named("DocumentNoReader");
                    break;
                case scene::LoadProblemCode::NotRecognized:
                    error = Named("DocumentNotRecognized");
                    break;
                case scene::LoadProblemCode::NoModelInArchive:
                    error = Named("DocumentNoModelInArchive");
                    break;
                default:
                    error = common::Localization::GetString("DocumentNotReadable");
                    break;
            }
            SetDocumentError(error);
            // Kept although there is no scene, so that HasFailedProblems can report what went
            // wrong.
            if (result) SetDocumentResult(std::make_shared<const scene::LoadResult>(*result));
        }
    } catch (const std::exception& e) {
        TESSALY_TRACE_ERROR("Failed to load " + path + ": " +
                            common::ErrorUtilities::FullText(std::current_exception()));
        SetDocumentError(Failed(PlainMessage(e)));
    }
    // Reached after success, failure and a caught exception alike. A stale result returned
    // earlier, since these flags then belong to the newer load.
    SetIsLoading(false);
    SetLoadingText(std::nullopt);
    SetLoadingShare(std::nullopt);
}

void Mesh3DAppState::SetDocument(std::shared_ptr<scene::MeshScene> scene) {
    if (document_ == scene) return;
    document_ = std::move(scene);
    for (const char* name : {"Document", "HasDocument", "HasDocumentView", "HasPartialProblems", "HasFailedProblems"}) {
        OnPropertyChanged(name);
    }
}

void Mesh3DAppState::SetDocumentResult(std::shared_ptr<const scene::LoadResult> result) {
    if (documentResult_ == result) return;
    documentResult_ = std::move(result);
    for (const char* name : {"DocumentResult", "HasPartialProblems", "HasFailedProblems"}) OnPropertyChanged(name);
}

void Mesh3DAppState::SetIsLoading(bool value) {
    if (isLoading_ == value) return;
    isLoading_ = value;
    OnPropertyChanged("IsLoading");
}

void Mesh3DAppState::SetLoadingText(const std::optional<std::string>& text) {
    if (loadingText_ == text) return;
    loadingText_ = text;
    OnPropertyChanged("LoadingText");
}

void Mesh3DAppState::SetLoadingShare(std::optional<double> share) {
    if (loadingShare_ == share) return;
    loadingShare_ = share;
    OnPropertyChanged("LoadingShare");
}

void Mesh3DAppState::SetDocumentError(const std::optional<std::string>& text) {
    if (documentError_ == text) return;
    documentError_ = text;
    OnPropertyChanged("DocumentError");
    OnPropertyChanged("HasDocumentView");
}

void Mesh3DAppState::SetDocumentNotice(const std::optional<std::string>& text) {
    if (documentNotice_ == text) return;
    documentNotice_ = text;
    OnPropertyChanged("DocumentNotice");
    OnPropertyChanged("HasDocumentNotice");
}

}  // namespace tessaly::app
