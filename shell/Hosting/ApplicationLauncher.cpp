/*
 * Finds the desktop application in the install trees and starts it without holding up the caller.
 * Candidates turns the library and program paths into application paths, ApplicationPath picks the
 * first that passes the file checks, and ActivateApplication starts it. The background variant
 * runs this on a pool thread and reports through a future, with exceptions turned into an HRESULT.
 * The search is repeated on each start, so nothing is cached between calls.
 */
#include "shell/Hosting/ApplicationLauncher.h"

#include "common/Diagnostics.h"
#include "platform/ChildProcess.h"
#include "platform/FileFacts.h"
#include "platform/SharedLibrary.h"
#include "platform/ThreadPool.h"
#include "shell/Com/Com.h"
#include "shell/Hosting/InstallTree.h"
#include "shell/Hosting/ShellHostInfo.h"

#include <algorithm>
#include <memory>

namespace tessaly::shell {

std::vector<std::filesystem::path> ApplicationLauncher::Candidates(
    const std::optional<std::filesystem::path>& library, const std::optional<std::filesystem::path>& program) {
    std::vector<std::filesystem::path> candidates;
    // The library's tree comes first and so wins when both exist. An absent path or one outside a
    // tree gives no prefix, and when both lie in the same tree one candidate remains.
    for (const auto& prefix : {library ? InstallTree::OfLibrary(*library) : std::nullopt,
                               program ? InstallTree::OfProgram(*program) : std::nullopt}) {
        if (!prefix) continue;
        auto candidate = InstallTree::Application(*prefix);
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
            candidates.push_back(candidate);
    }
    return candidates;
}

std::vector<std::filesystem::path> ApplicationLauncher::Candidates() {
    auto module = ShellHostInfo::ModulePath();
    return Candidates(module ? std::optional<std::filesystem::path>(*module) : std::nullopt,
                      platform::ExecutablePath());
}

bool ApplicationLauncher::IsTrustedExecutable(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a missing file or broken link answer false instead of
    // throwing. The later checks use the resolved path, so they judge the link's target.
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return false;
    const auto facts = platform::InspectFile(resolved, platform::FollowLink::Yes);
    if (!facts || facts->Kind != platform::FileKind::Regular) return false;
    if (facts->Owner != 0 && facts->Owner != platform::EffectiveUserId()) return false;
    return platform::CanExecute(resolved);
}

std::optional<std::filesystem::path> ApplicationLauncher::ApplicationPath() {
    for (const auto& candidate : Candidates()) {
        std::error_code error;
        // A missing candidate is skipped silently; only one that exists but fails the check is
        // worth a trace.
        if (!std::filesystem::exists(candidate, error)) continue;
        if (IsTrustedExecutable(candidate)) return std::filesystem::canonical(candidate, error);
        TESSALY_TRACE_WARNING("Not starting the application " + candidate.string() +
                              ": it is no regular executable file owned by root or this user.");
    }
    return std::nullopt;
}

std::future<HRESULT> ApplicationLauncher::OpenInApplication(const std::string& path) {
    return ActivateApplicationInBackground({"--", path}, nullptr);
}

std::future<HRESULT> ApplicationLauncher::ActivateApplicationInBackground(std::vector<std::string> arguments,
                                                                          Callback callback) {
    // The task shares ownership of the promise, which must outlive this call. A future taken from
    // a promise does not block when destroyed, so callers may drop it.
    auto promise = std::make_shared<std::promise<HRESULT>>();
    auto future = promise->get_future();
    platform::ThreadPool::Instance().Post([promise, arguments = std::move(arguments), callback = std::move(callback)] {
        HRESULT result = hresults::E_FAIL;
        try {
            result = ActivateApplication(arguments);
            // A negative result such as E_FILENOTFOUND skips the callback. An exception from the
            // callback lands in the same catch, so the future can report failure although the
            // application was started.
            if (result >= 0 && callback) callback();
        } catch (...) {
            result = CurrentExceptionHResult();
            TESSALY_TRACE_ERROR("Failed to activate the application: " + DescribeCurrentException());
        }
        // Set last, so the callback has finished by the time the future is ready.
        promise->set_value(result);
    });
    return future;
}

HRESULT ApplicationLauncher::ActivateApplication(const std::vector<std::string>& arguments) {
    auto path = ApplicationPath();
    if (!path) return hresults::E_FILENOTFOUND;
    // Left running; it is reaped when it ends.
    platform::ChildProcess::Start(*path, arguments);
    return hresults::S_OK;
}

}  // namespace tessaly::shell
