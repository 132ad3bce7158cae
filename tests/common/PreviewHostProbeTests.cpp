// The application's side of the out-of-process probe: what the preview host's answer, its exit
// status and its silence turn into. Stand-in hosts are small shell scripts.
#include "common/Hosting/PreviewHostProbe.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using tessaly::common::Diagnostics;
using tessaly::common::PreviewHostProbe;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The script is started directly through its first line, which needs the execute bit.
fs::path Script(const tessaly::testing::TempDir& folder, const std::string& name, const std::string& body) {
    auto path = folder / name;
    tessaly::testing::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
    return path;
}

TEST(PreviewHostProbe, AnswersExitStatusesAndSilence) {
    tessaly::testing::TempDir folder;
    struct Case {
        const char* body;
        tessaly::HRESULT result;
        bool object;
    };
    // The answer and the exit status are weighed together. "none" with exit 3 keeps the code it
    // names, but an object with exit 1, no valid answer line or death by a signal all become
    // HostFailed. Other output is passed over, on stderr as in the second row or on stdout as in
    // the fourth.
    const Case cases[] = {
        {"echo '0x00000000 object'", 0, true},
        {"echo 'Cannot load the library' >&2; echo '0x80070002 none'; exit 3",
         static_cast<tessaly::HRESULT>(0x80070002u), false},
        {"echo '0x80040154 none'; exit 3", PreviewHostProbe::ClassNotRegistered, false},
        {"echo 'a library says hello'; echo '0x00000000 none'", 0, false},
        {"echo '0x00000000 object'; exit 1", PreviewHostProbe::HostFailed, false},  // failed after its answer
        {"exit 1", PreviewHostProbe::HostFailed, false},
        {"echo 'object'", PreviewHostProbe::HostFailed, false},
        {"kill -9 $$", PreviewHostProbe::HostFailed, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto host = Script(folder, "host" + std::to_string(i++), c.body);
        // Two minutes is far more than these scripts need, so a slow machine does not turn an
        // answer into a timeout.
        auto result = PreviewHostProbe::Run(host, 120s);
        EXPECT_EQ(result.HResult, c.result) << c.body;
        EXPECT_EQ(result.HasObject, c.object) << c.body;
    }
}

TEST(PreviewHostProbe, AHostThatDoesNotAnswerInTimeIsEnded) {
    tessaly::testing::TempDir folder;
    auto pidFile = folder / "pid";
    // Tells its process id and answers nothing.
    auto host = Script(folder, "host", "echo $$ > '" + pidFile.string() + "'; exec sleep 600");
    // The script's exec lets sleep keep the process id written to the file, so the check below
    // asks about the very process that had to be ended.
    auto result = PreviewHostProbe::Run(host, 300ms);
    EXPECT_EQ(result.HResult, PreviewHostProbe::TimedOut);
    // Pinned by number as well, since a comparison with the name alone would follow any change of
    // the constant.
    EXPECT_EQ(result.HResult, static_cast<tessaly::HRESULT>(0x800705B4u));
    EXPECT_FALSE(result.HasObject);
    // Ended and reaped before the probe returned (unless it was ended before it told its id).
    if (auto text = fs::exists(pidFile) ? tessaly::testing::ReadFile(pidFile) : ""; text.ends_with('\n')) {
        // The trailing newline tested above shows that echo finished its line, so the number is
        // neither empty nor cut short.
        int pid = std::stoi(text);
        // Signal 0 only tests whether the process exists. An ended child that nobody waited for
        // would still exist, so this covers the reaping too.
        EXPECT_NE(::kill(pid, 0), 0) << "the host was left running";
    }
}

TEST(PreviewHostProbe, AMissingHostThrowsTheStartsCode) {
    tessaly::testing::TempDir folder;
    try {
        // Nothing was written to this folder, so the start itself fails. That surfaces as an
        // exception, not as a HostFailed result.
        PreviewHostProbe::Run(folder / "tessaly-preview");
        FAIL() << "no exception";
    } catch (const tessaly::Exception& e) {
        EXPECT_EQ(e.HResult(), tessaly::hresults::E_FILENOTFOUND);
    }
}

TEST(PreviewHostProbe, AnswerLines) {
    EXPECT_EQ(PreviewHostProbe::Answer(static_cast<tessaly::HRESULT>(0x80004002u), false), "0x80004002 none");
    EXPECT_EQ(PreviewHostProbe::Answer(0, true), "0x00000000 object");
    auto parsed = PreviewHostProbe::ParseAnswer("0x8007000E none");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->HResult, static_cast<tessaly::HRESULT>(0x8007000Eu));
    // The form is exact: "0x", eight hex digits, one blank, then one of the two words and nothing
    // after it. "0x+0000000 none" has the right length, but a lenient number parser could accept
    // its sign.
    for (const char* bad : {"", "0x0000000 object", "0x00000000object", "0x0000000G none", "0x00000000 none ",
                            "00000000 none", "0x00000000 objects", "0x+0000000 none"}) {
        EXPECT_FALSE(PreviewHostProbe::ParseAnswer(bad)) << bad;
    }
}

}  // namespace
