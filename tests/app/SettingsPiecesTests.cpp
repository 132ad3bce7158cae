/*
 * Tests three settings helpers: conversion between enumeration values and texts, a number box that
 * follows the current culture, and a navigator that brings up the settings page when a start
 * carries preview defaults. The navigator reaches its window only through four callbacks, so a
 * small fake supplies them and counts the calls. Its test is one running story in which each step
 * builds on the flags and counters left by the steps before.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>

#include "AppTestSupport.h"
#include "app/Controls/NumberBox.h"
#include "app/Utilities/EnumStringConverter.h"
#include "app/Utilities/PreviewDefaultsNavigator.h"
#include "app/Utilities/SettingsStrings.h"
#include "common/Cultures.h"
#include "platform/Exceptions.h"

namespace tessaly::app {
namespace {

TEST(EnumStringConverter, ConvertsMembersAndReadsNamesAndNumbersBack) {
    SettingsStrings::Register();
    using Faces = EnumStringConverter<brep::UncoloredFaceMode>;
    using Scale = EnumStringConverter<common::ScaleBy>;
    EXPECT_EQ(Faces::Convert(brep::UncoloredFaceMode::Hide), common::Localization::GetString("EnumHide"));
    EXPECT_EQ(Scale::Convert(common::ScaleBy::Width), common::Localization::GetString("EnumWidth"));
    // Another enumeration, none or a number: the empty text.
    EXPECT_EQ(Faces::Convert(common::ScaleBy::Width), "");
    EXPECT_EQ(Faces::Convert(std::any()), "");
    EXPECT_EQ(Faces::Convert(2), "");
    // A value without a member is named by its number instead of giving the empty text.
    EXPECT_EQ(Faces::Name(static_cast<brep::UncoloredFaceMode>(9)), "9");

    // A string is read as a member's number or as its name in any letter case. Whatever cannot be
    // read, here a word that names no member, an empty any and an int, gives LongestSide.
    const std::pair<std::any, common::ScaleBy> back[] = {
        {std::string("2"), common::ScaleBy::Width},
        {std::string("height"), common::ScaleBy::Height},
        {std::string("SMALLESTSIDE"), common::ScaleBy::SmallestSide},
        {std::string("Breite"), common::ScaleBy::LongestSide},
        {std::any(), common::ScaleBy::LongestSide},
        {7, common::ScaleBy::LongestSide},
    };
    for (const auto& [value, expected] : back) EXPECT_EQ(Scale::ConvertBack(value), expected);
}

// A main window as the navigator sees it.
struct FakeWindow {
    bool loaded = false;
    bool showingSettings = false;
    int selected = 0;
    int rebuilt = 0;
    // The callbacks capture this, so the window has to outlive the navigator and stay where it is.
    PreviewDefaultsNavigator::Target Target() {
        return {[this] { return loaded; }, [this] { return showingSettings; },
                [this] {
                    // Selecting also marks the page as showing, which is why the next preview
                    // start rebuilds it instead of selecting it again.
                    ++selected;
                    showingSettings = true;
                },
                [this] { ++rebuilt; }};
    }
};

AppActivationMode WithCommandLine(const std::vector<std::string>& arguments) {
    AppActivationMode mode;
    // The callback answers false to any string, so the result rests on the arguments and the
    // switches alone.
    mode.CommandLine = std::make_shared<common::CommandLine>(common::CommandLine::FromArguments(
        arguments, common::CommandLine::ApplicationSwitches(), [](const std::string&) { return false; }));
    return mode;
}

// Takes the mode by reference and makes the last callback optional. The checks for a null mode and
// an empty function call the navigator directly.
void Apply(PreviewDefaultsNavigator& navigator, const AppActivationMode& mode,
           const PreviewDefaultsNavigator::ApplyFunction& apply, const std::function<void()>& applied = {}) {
    navigator.Apply(&mode, apply, applied);
}

// Numbers show in the culture of the texts with their digits grouped, and read back from what
// that culture or the invariant form writes.
TEST(NumberBox, ShowsAndReadsNumbersInTheCultureOfTheTexts) {
    testing::EnsureApplication();
    const common::CultureInfo& previous = common::Cultures::Current();
    // French groups digits with U+202F, the narrow no-break space. The Japanese number is typed
    // without grouping marks, which shows that reading does not need them.
    struct Case {
        const char* Culture;
        const char* Large;    // 4000000
        const char* Decimal;  // 1.5 with as many decimals as it needs
        const char* Typed;    // read as 3000000.25
    } cases[] = {
        {"en-US", "4,000,000", "1.5", "3,000,000.25"},
        {"de", "4.000.000", "1,5", "3.000.000,25"},
        {"fr", "4\u202F000\u202F000", "1,5", "3\u202F000\u202F000,25"},
        {"ja", "4,000,000", "1.5", "3000000.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Culture);
        common::Cultures::SetCurrent(*common::Cultures::Find(c.Culture));
        NumberBox box;
        // With -1 the value decides: 4000000 shows no decimals and 1.5 shows one.
        box.SetDecimals(-1);
        box.SetValue(4000000);
        EXPECT_EQ(box.text().toStdString(), c.Large);
        box.SetValue(1.5);
        EXPECT_EQ(box.text().toStdString(), c.Decimal);
        EXPECT_EQ(NumberBox::Parse(QString::fromUtf8(c.Typed)), 3000000.25);
        // German is the telling case: the point groups digits there, yet "2.5" gives 2.5 and not
        // 25.
        EXPECT_EQ(NumberBox::Parse("2.5"), 2.5);  // the invariant form is always understood
    }
    // A failed EXPECT does not leave the function, so the culture is put back even then. Without
    // this line later tests would run with the Japanese one.
    common::Cultures::SetCurrent(previous);
}

TEST(PreviewDefaultsNavigator, ShowsTheSettingsPageOnlyForPreviewDefaults) {
    FakeWindow window;
    PreviewDefaultsNavigator navigator(window.Target());
    int applied = 0;
    // The result tells the navigator whether this start brought preview defaults. The pointer is
    // used unchecked, so the mode without a command line further down relies on the navigator not
    // calling this for it.
    auto marker = [](const common::CommandLine* commandLine) { return commandLine->HasArgument("previewdefaults"); };

    // A first start with preview defaults waits for the window, then shows settings once.
    Apply(navigator, WithCommandLine({"/previewdefaults"}), marker, [&] { ++applied; });
    // The window is not loaded yet, so the request is kept. The first ShowPendingSettings uses it
    // up, which is why the second returns false and both counters stay at 1.
    EXPECT_TRUE(navigator.Pending());
    EXPECT_EQ(window.selected, 0);
    window.loaded = true;
    EXPECT_TRUE(navigator.ShowPendingSettings());
    EXPECT_FALSE(navigator.ShowPendingSettings());
    EXPECT_EQ(window.selected, 1);
    EXPECT_EQ(applied, 1);

    // Two starts in a row while the settings page shows: rebuilt each time.
    Apply(navigator, WithCommandLine({"/previewdefaults"}), marker);
    Apply(navigator, WithCommandLine({"/previewdefaults"}), marker);
    EXPECT_EQ(window.rebuilt, 2);

    // A plain start and a file activation without a command line: nothing.
    window.showingSettings = false;
    Apply(navigator, WithCommandLine({"/tmp/model.step"}), marker, [&] { ++applied; });
    Apply(navigator, AppActivationMode{}, marker, [&] { ++applied; });
    EXPECT_EQ(window.selected, 1);
    EXPECT_EQ(applied, 1);
    // The page is no longer showing, so this start selects it again, taking the count from 1 to 2,
    // rather than rebuilding it.
    Apply(navigator, WithCommandLine({"/previewdefaults"}), marker);
    EXPECT_EQ(window.selected, 2);

    EXPECT_THROW(navigator.Apply(nullptr, marker), ArgumentNullError);
    const AppActivationMode empty;
    EXPECT_THROW(navigator.Apply(&empty, {}), ArgumentNullError);
}

}  // namespace
}  // namespace tessaly::app
