/*
 * Tests a list widget that shows name/value rows by group, and the dialog built around it. The
 * same grouping feeds both the tree on screen and the text that copying falls back on. The
 * clipboard is shared by the whole application, so the dialog test reads it after each successful
 * copy and plants its own text before the case that must leave it alone. The last test measures
 * real pixels and therefore needs a shown dialog.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "AppTestSupport.h"
#include "app/Controls/PropertySheetDialog.h"
#include "platform/Exceptions.h"

namespace tessaly::app {
namespace {

TEST(PropertyListView, GroupsByFirstAppearanceAndSerializes) {
    testing::EnsureApplication();
    PropertyListView list;
    list.SetItems({{"A", "one", "1"}, {"B", "two", "2"}, {"A", "three", "3"}});
    ASSERT_EQ(list.Groups().size(), 2u);
    EXPECT_EQ(list.Groups()[0].Key, "A");
    ASSERT_EQ(list.Groups()[0].Items.size(), 2u);
    // The second "A" row follows "B" in the input, yet it joins the first group as item 1: groups
    // keep the order in which their keys first appear.
    EXPECT_EQ(list.Groups()[0].Items[1].Name, "three");
    EXPECT_EQ(list.topLevelItemCount(), 2);

    list.SetItems({{"Geometry", "Nodes", "12"}, {"Geometry", "Format", "STEP"}});
    EXPECT_EQ(list.Serialize(), "Geometry:\r\n Nodes: 12\r\n Format: STEP\r\n\r\n");
    list.SetItems({});
    EXPECT_EQ(list.Serialize(), "");
}

TEST(PropertySheetDialog, CopiesTheSerializerTextOrTheListAndCloseLeavesTheClipboard) {
    testing::EnsureApplication();
    QWidget parent;
    EXPECT_THROW(PropertySheetDialog(nullptr, "t", {}), ArgumentNullError);
    const std::vector<PropertyRow> rows{{"Geometry", "Nodes", "12"}};

    PropertySheetDialog withText(&parent, "Title", rows, [] { return std::optional<std::string>("support block"); });
    EXPECT_TRUE(withText.CopyAndClose());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "support block");

    // An empty optional means there is no special text, so the copy falls back to the list's own
    // text and still succeeds.
    PropertySheetDialog noText(&parent, "Title", rows, [] { return std::optional<std::string>(); });
    EXPECT_TRUE(noText.CopyAndClose());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Geometry:\r\n Nodes: 12\r\n\r\n");

    PropertySheetDialog failing(&parent, "Title", rows,
                                []() -> std::optional<std::string> { throw InvalidOperationError("no text"); });
    EXPECT_FALSE(failing.CopyAndClose());

    QGuiApplication::clipboard()->setText("untouched");
    // Show runs until its dialog closes, so the rejection is queued before the call and fires
    // while it waits. The visibility test skips the earlier dialogs, which were given the same
    // parent.
    QTimer::singleShot(50, &parent, [&parent] {
        for (auto* dialog : parent.findChildren<QDialog*>())
            if (dialog->isVisible()) dialog->reject();
    });
    EXPECT_FALSE(PropertySheetDialog::Show(&parent, "Title", rows));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "untouched");
}

// A long problem text wraps within its row instead of being cut with an ellipsis, and the dialog
// grows with its values up to most of the screen.
TEST(PropertySheetDialog, LongValuesWrapAndTheDialogGrows) {
    testing::EnsureApplication();
    QWidget parent;
    std::string text;
    // Each entry has 32 characters, so the text is 120 * 32 = 3840 characters long, far too much
    // for one line.
    for (int i = 0; i < 120; ++i) text += "entity #" + std::to_string(1000 + i) + " could not be read; ";
    const std::vector<PropertyRow> rows{{"Warnings", "STEP", text}, {"Warnings", "STEP", "short"}};
    PropertySheetDialog dialog(&parent, "Problems", rows);
    dialog.show();
    QApplication::processEvents();
    const QRect room = dialog.screen()->availableGeometry();
    EXPECT_GT(dialog.width(), 600);
    EXPECT_LE(dialog.width(), room.width() * 9 / 10);

    PropertyListView* list = dialog.List();
    QTreeWidgetItem* item = list->topLevelItem(0)->child(0);
    const int row = list->visualItemRect(item).height();
    // Works out the wrapped height independently, from the value column's width less 8 pixels. The
    // height of 1 << 20 only leaves the text enough room to grow downwards.
    const QRect needed = list->fontMetrics().boundingRect(QRect(0, 0, list->columnWidth(1) - 8, 1 << 20),
                                                          Qt::TextWordWrap, QString::fromStdString(text));
    EXPECT_GE(row, needed.height()) << "the row holds every line of the value";
    EXPECT_GE(row, 3 * list->fontMetrics().height());
    testing::SavePicture(dialog.grab().toImage(), "dialog-long-problem");
}

}  // namespace
}  // namespace tessaly::app
