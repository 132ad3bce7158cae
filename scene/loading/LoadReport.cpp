/*
 * Gathers what goes wrong during a load on one thread, without handing a collector through the
 * readers. The static functions write to the innermost open report only; nothing is passed on to
 * the enclosing one when it ends. Run ties this together: it opens a report, calls the load and
 * copies the findings into a result.
 */
#include "scene/loading/LoadReport.h"

#include "platform/Exceptions.h"
#include "scene/detail/Text.h"
#include "scene/loading/Mesh3DTrace.h"

namespace tessaly::scene {

namespace {
thread_local LoadReport* currentReport = nullptr;

// The zero characters keep the fields apart, so reader "ab" with detail "c" and reader "a" with
// detail "bc" give different keys.
std::string KeyOf(LoadProblemCode code, std::string_view reader, std::string_view detail) {
    std::string key = std::to_string(static_cast<int>(code));
    key.append(1, '\0').append(reader).append(1, '\0').append(detail);
    return key;
}
}  // namespace

LoadReport* LoadReport::Current() {
    return currentReport;
}

std::unique_ptr<LoadReport> LoadReport::Begin() {
    std::unique_ptr<LoadReport> report(new LoadReport());
    report->enclosing_ = currentReport;
    currentReport = report.get();
    return report;
}

LoadReport::~LoadReport() {
    // Reports can end out of order; unlink this one wherever it sits in the chain, so that no
    // report (or the thread) is left pointing at it.
    if (currentReport == this) {
        currentReport = enclosing_;
        return;
    }
    for (LoadReport* report = currentReport; report; report = report->enclosing_) {
        if (report->enclosing_ == this) {
            report->enclosing_ = enclosing_;
            return;
        }
    }
}

void LoadReport::Add(LoadProblemCode code, std::string_view detail) {
    LoadReport* report = currentReport;
    if (!report || detail::IsBlank(detail)) return;
    // Counted before the duplicate test, so a caller comparing Reported before and after also
    // notices a problem that was already kept.
    ++report->reported_;
    if (report->keys_.insert(KeyOf(code, report->reader_, detail)).second)
        report->problems_.push_back(LoadProblem{code, report->reader_, std::string(detail)});
}

std::string LoadReport::SetReader(std::string name) {
    if (!currentReport) return {};
    // After the swap the parameter holds the old name, which ReaderNameScope keeps to put back
    // later.
    std::swap(currentReport->reader_, name);
    return name;
}

std::int32_t LoadReport::Reported() {
    return currentReport ? currentReport->reported_ : 0;
}

void LoadReport::AddFacesLost(std::int64_t count) {
    if (currentReport && count > 0) currentReport->facesLost_ += count;
}

void LoadReport::AddSolidsLost(std::int64_t count) {
    if (currentReport && count > 0) currentReport->solidsLost_ += count;
}

void LoadReport::AddSlivers(std::int64_t count) {
    if (currentReport && count > 0) currentReport->slivers_ += count;
}

std::int64_t LoadReport::FacesLost() {
    return currentReport ? currentReport->facesLost_ : 0;
}

LoadResult LoadReport::Run(const LoadFunction& load) {
    if (!load) throw ArgumentNullError("load");
    auto report = Begin();
    std::shared_ptr<MeshScene> scene;
    try {
        scene = load();
    } catch (...) {
        // Must run while the report is open, since Failure files the exception as an Error problem
        // in the thread's current report.
        Mesh3DTrace::Failure("", "Run");
        scene = nullptr;
    }
    LoadResult result(std::move(scene), report->problems_);
    result.FacesLost = report->facesLost_;
    result.SolidsLost = report->solidsLost_;
    result.Slivers = report->slivers_;
    return result;
}

}  // namespace tessaly::scene
