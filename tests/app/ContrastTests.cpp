// Every page in each theme, sampled where it is drawn: each text reaches 4.5:1 against what is
// behind it and the edge of each box to tick or field to type in 3:1 (WCAG AA). Disabled
// controls are exempt, as WCAG has them.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QToolButton>

#include <cmath>
#include <map>
#include <sstream>

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/Pages/Mesh3DAppHost.h"
#include "app/Pages/Mesh3DAppState.h"
#include "app/Utilities/ThemeExtensions.h"
#include "common/History.h"
#include "scene/loading/LoadReport.h"

namespace tessaly::app {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

// Relative luminance from 0 for black to 1 for white; alpha is ignored. Each channel is turned
// from its sRGB byte into linear light before weighting. Grey 128 gives c = 0.502 and a luminance
// of about 0.216, far below half.
double Luminance(QRgb colour) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

// The order of the arguments does not matter. Equal colours give 1 and black on white gives 1.05 /
// 0.05 = 21, so results lie between 1 and 21.
double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of the area have.
QRgb MostFrequent(const QImage& image, const QRect& area) {
    // Alpha is forced to opaque so that pixels of one colour share one entry. The area must hold
    // at least one pixel, because the largest entry is dereferenced; on a tie the smallest colour
    // value wins.
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// The strongest contrast any pixel of the area has against the ground.
double Strongest(const QImage& image, const QRect& area, QRgb ground, QRgb* ink = nullptr) {
    // 1 is the lowest contrast possible, so an area in the ground's own colour returns 1 and
    // leaves ink untouched. Callers therefore set ink beforehand.
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double c = Contrast(image.pixel(x, y), ground);
            if (c > best) {
                best = c;
                if (ink) *ink = image.pixel(x, y);
            }
        }
    return best;
}

// The pixels of a one-pixel ring around the rectangle, as one colour: the most frequent.
QRgb Around(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    // The ring lies two pixels out and skips the pixel next to the area, where a smoothed edge may
    // blend in. For an area covering 20 to 29 both ways, it takes the outline of 18 to 31 and
    // leaves out 19 to 30, which makes 52 pixels.
    const QRect ring = area.adjusted(-2, -2, 2, 2).intersected(image.rect());
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        for (int x = ring.left(); x <= ring.right(); ++x)
            if (!area.adjusted(-1, -1, 1, 1).contains(x, y)) ++counts[image.pixel(x, y) | 0xFF000000u];
    // An area that fills the image leaves no ring, so its own corner pixel stands in for the
    // ground.
    if (counts.empty()) return image.pixel(area.topLeft());
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Names a widget in failure messages by class, object name and the first 40 characters of its
// text; kinds not listed here get an empty text.
QString Describe(const QWidget* widget) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    else if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        text = edit->text();
    return QString("%1 '%2' \"%3\"").arg(widget->metaObject()->className(), widget->objectName(), text.left(40));
}

// Text of spaces alone counts as none, since it has no ink to measure. Check boxes and tool
// buttons are covered by the abstract button.
bool HasText(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return !label->text().trimmed().isEmpty();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return !button->text().trimmed().isEmpty();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return !edit->text().trimmed().isEmpty();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return !combo->currentText().trimmed().isEmpty();
    return false;
}

// A field with a frame of its own: a framed line edit that is not part of a spin or combo box,
// a spin box, an editable combo box.
bool IsFramedField(const QWidget* widget) {
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        const QWidget* parent = edit->parentWidget();
        // The editor inside a spin or combo box is left out because the outer control draws the
        // frame, and that control is judged instead.
        return edit->hasFrame() && !qobject_cast<const QAbstractSpinBox*>(parent) &&
               !qobject_cast<const QComboBox*>(parent);
    }
    if (qobject_cast<const QAbstractSpinBox*>(widget)) return true;
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

// Runs each test once per theme. The host and the application state are shared by the whole
// process, so the fixture remembers the theme it found and puts back theme, loader and document
// afterwards.
class ContrastTest : public ::testing::TestWithParam<ElementTheme> {
protected:
    void SetUp() override {
        testing::EnsureApplication();
        host_ = Mesh3DAppHost::Current();
        ASSERT_TRUE(host_);
        storedTheme_ = host_->AppTheme();
        // Chosen before the window exists, as after a restart in that theme.
        host_->SetAppTheme(GetParam());
        // A document chosen by an earlier test must not open in this test's window.
        Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
    }
    void TearDown() override {
        // The test's own loader is taken away first, then the document, and only then does the
        // wait give a running load up to five seconds to end.
        Mesh3DAppState::Current().SetLoader({});
        Mesh3DAppState::Current().SetDocumentParsingName(std::nullopt);
        WaitUntil([] { return !Mesh3DAppState::Current().IsLoading(); }, 5s);
        // googletest calls TearDown even after a fatal failure in SetUp, so the host may be null
        // here.
        if (host_) host_->SetAppTheme(storedTheme_);
        if (MainWindow::Instance()) ThemeExtensions::ApplyTheme(MainWindow::Instance(), storedTheme_);
    }

    // Grabs the page (and the whole content of each scroll area in it) and checks every shown,
    // enabled widget.
    void Check(QWidget* page, const std::string& name) {
        // Pending layout and paint events must run before the grab, or the pictures would show an
        // unfinished page.
        QApplication::processEvents();
        testing::Pump(100ms);
        // Each root pairs a widget with a picture of it, the page first. Scroll contents get
        // pictures of their own because the page's picture holds only what their viewports show.
        std::vector<std::pair<QWidget*, QImage>> roots{{page, page->grab().toImage()}};
        for (QScrollArea* scroll : page->findChildren<QScrollArea*>())
            if (scroll->isVisibleTo(page) && scroll->widget())
                roots.emplace_back(scroll->widget(), scroll->widget()->grab().toImage());
        const std::string theme = GetParam() == ElementTheme::Dark ? "dark" : "light";
        for (std::size_t i = 0; i < roots.size(); ++i)
            testing::SavePicture(roots[i].second, "contrast-" + theme + "-" + name + "-" + std::to_string(i));

        int checked = 0;
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(page) || !widget->isEnabled() || widget->width() < 4 || widget->height() < 4)
                continue;
            // The deepest root that holds the widget is where it is drawn in full.
            const std::pair<QWidget*, QImage>* root = &roots.front();
            // The last match wins. findChildren lists a parent before its descendants, so for
            // nested scroll areas that is the innermost one.
            for (const auto& candidate : roots)
                if (candidate.first->isAncestorOf(widget)) root = &candidate;
            if (!root->first->isAncestorOf(widget) || !widget->isVisibleTo(root->first)) continue;
            const QImage& image = root->second;
            // The widget's rectangle in the coordinates of the root's picture, clipped so that no
            // pixel outside the image is read.
            const QRect area =
                QRect(widget->mapTo(root->first, QPoint(0, 0)), widget->size()).intersected(image.rect());
            if (area.width() < 4 || area.height() < 4) continue;
            // A page shows only the part of a scroll area's content that its viewport holds.
            if (root == &roots.front() && roots.size() > 1) {
                bool inScroll = false;
                for (std::size_t i = 1; i < roots.size(); ++i)
                    inScroll = inScroll || roots[i].first->isAncestorOf(widget);
                if (inScroll) continue;
            }

            // A check box is judged in two parts, its box against 3 and its label against 4.5.
            // Measured as a whole, a strong box could hide a faint label.
            if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                QStyleOptionButton option;
                // The style needs the widget's state and rectangle to place the parts; it answers
                // in widget coordinates, which are then moved to the picture's.
                option.initFrom(box);
                const QRect indicator =
                    box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(area.topLeft());
                const QRgb ground = Around(image, indicator);
                // The strongest pixel anywhere in the box counts, so a ticked box may pass by its
                // fill as well as by its outline.
                const double edge = Strongest(image, indicator.intersected(image.rect()), ground);
                EXPECT_GE(edge, 3.0) << name << ": the box of " << Describe(widget).toStdString();
                ++checked;
                if (!box->text().isEmpty()) {
                    const QRect text = box->style()
                                           ->subElementRect(QStyle::SE_CheckBoxContents, &option, box)
                                           .translated(area.topLeft());
                    const QRect clipped = text.intersected(image.rect());
                    QRgb ink = 0;
                    // The most frequent colour is taken as the background, since letters cover
                    // less of the area than what lies behind them.
                    const double contrast = Strongest(image, clipped, MostFrequent(image, clipped), &ink);
                    EXPECT_GE(contrast, 4.5) << name << ": " << Describe(widget).toStdString();
                }
                continue;
            }
            if (IsFramedField(widget)) {
                const QRgb ground = Around(image, area);
                // Four strips, each one pixel thick, along the outermost pixels of the field.
                const QRect ring[] = {{area.left(), area.top(), area.width(), 1},
                                      {area.left(), area.bottom(), area.width(), 1},
                                      {area.left(), area.top(), 1, area.height()},
                                      {area.right(), area.top(), 1, area.height()}};
                // Every side of the frame shows.
                double weakest = 100;
                // Each side counts with its best pixel and the worst side decides: sides of 5, 5,
                // 5 and 1.2 give 1.2 and fail. The start value of 100 is above any possible
                // contrast.
                for (const QRect& side : ring) weakest = std::min(weakest, Strongest(image, side, ground));
                EXPECT_GE(weakest, 3.0) << name << ": the frame of " << Describe(widget).toStdString();
                // No continue here: a field that also shows text goes on to the text check and is
                // then counted twice.
                ++checked;
            }
            // A spin box is not measured for text itself; its inner line edit is a child widget
            // and comes up in this loop on its own.
            const bool text =
                HasText(widget) && (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                                    qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget));
            if (!text) continue;
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->pixmap().isNull()) continue;
            // Two pixels are cut from each side of fields so that a strong frame cannot pass for
            // readable text.
            const QRect inner = qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)
                                    ? area.adjusted(2, 2, -2, -2)
                                    : area;
            QRgb ink = 0;
            const QRgb ground = MostFrequent(image, inner);
            const double contrast = Strongest(image, inner, ground, &ink);
            EXPECT_GE(contrast, 4.5) << name << ": " << Describe(widget).toStdString() << " ink "
                                     << QColor(ink).name().toStdString() << " on "
                                     << QColor(ground).name().toStdString();
            ++checked;
        }
        // Guards against a page that is empty or hidden, which would otherwise pass because
        // nothing was measured.
        EXPECT_GT(checked, 3) << name;
    }

    std::shared_ptr<Mesh3DAppHost> host_;
    ElementTheme storedTheme_ = ElementTheme::Default;
};

// Walks one window through its pages in the parameter's theme. The document page is checked twice,
// first with a partly loaded model and at the end with a failed load, because the two show
// different content.
TEST_P(ContrastTest, EveryTextAndControlEdgeOfEveryPage) {
    // A model loaded in part and with problems, so both notice bands show; then a file that fails.
    Mesh3DAppState::Current().SetLoader([](const std::string& path) {
        return scene::LoadReport::Run([&]() -> std::shared_ptr<scene::MeshScene> {
            // The loader goes by the end of the path alone and reads no file, so the paths opened
            // below need not exist.
            if (path.ends_with("broken.step")) {
                scene::LoadReport::Add(scene::LoadProblemCode::NotReadable, "the data section has no end");
                return nullptr;
            }
            scene::LoadReport::Add(scene::LoadProblemCode::Warning, "an unknown entity was skipped");
            auto scene = testing::MakeCubes(3);
            // The warning and this entry are there to bring up the two notice bands that the test
            // asserts before it checks the document page.
            scene->Metadata.Set("Truncated", "the load stopped early");
            return scene;
        });
    });
    MainWindow window;
    window.resize(1100, 800);
    window.Activate({});
    ASSERT_TRUE(WaitUntil([&] { return window.isVisible(); }));
    // Confirms that the theme really took effect; otherwise both runs could measure the same
    // colours and still pass.
    EXPECT_EQ(ThemeExtensions::IsDark(QApplication::palette()), GetParam() == ElementTheme::Dark);

    Check(window.PageWidget(MainWindow::Page::Home), "home");

    window.OpenModelFile("/contrast/cubes.step", true);
    auto& state = Mesh3DAppState::Current();
    // Loading finishes while events are processed, so the test waits for the document instead of
    // expecting it right after the call.
    ASSERT_TRUE(WaitUntil([&] { return !state.IsLoading() && state.HasDocument(); }, 30s));
    // Without both bands the document check would pass without having looked at them.
    ASSERT_TRUE(state.HasPartialProblems() && state.HasDocumentNotice());
    Check(window.PageWidget(MainWindow::Page::Document), "document");
    // The notice bands take the theme's shade too.
    for (const char* band : {"NoticeBar", "PartialProblemsBar"}) {
        auto* widget = window.findChild<QWidget*>(band);
        ASSERT_NE(widget, nullptr);
        // A pixel near the corner is taken as the band's fill. Lightness runs from 0 to 255, so
        // 128 splits dark from light.
        const QColor fill = widget->grab().toImage().pixelColor(2, 2);
        EXPECT_EQ(fill.lightness() < 128, GetParam() == ElementTheme::Dark) << band << " " << fill.name().toStdString();
    }

    // Each page is selected before its check so that it is the one on show when its picture is
    // taken.
    window.SelectPage(MainWindow::Page::Export);
    Check(window.PageWidget(MainWindow::Page::Export), "export");
    window.SelectPage(MainWindow::Page::RecentFiles);
    Check(window.PageWidget(MainWindow::Page::RecentFiles), "recent");
    window.SelectPage(MainWindow::Page::Settings);
    Check(window.PageWidget(MainWindow::Page::Settings), "settings");

    window.OpenModelFile("/contrast/broken.step", true);
    // The first model was already loaded, so the wait asks for failed problems; the end of loading
    // alone would not show that the second file was handled.
    ASSERT_TRUE(WaitUntil([&] { return !state.IsLoading() && state.HasFailedProblems(); }, 30s));
    Check(window.PageWidget(MainWindow::Page::Document), "failed");
    window.close();
}

// The name function ends the test names in "Light" or "Dark" instead of an index, so one theme can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Themes, ContrastTest, ::testing::Values(ElementTheme::Light, ElementTheme::Dark),
                         [](const auto& info) { return info.param == ElementTheme::Dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace tessaly::app
