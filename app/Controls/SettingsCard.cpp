/*
 * Lays out a settings panel and paints its rounded background. The constructor nests the layouts:
 * the two labels and content_ share the top line, and rows_ lies below. It calls SetHeader and
 * SetDescription last, when their labels exist. AddContent and AddRow then append to content_ and
 * rows_, and each control becomes a child of the card or of a row inside it.
 */
#include "app/Controls/SettingsCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tessaly::app {

SettingsCard::SettingsCard(QWidget* parent, const std::string& header, const std::string& description)
    : QFrame(parent) {
    setProperty("settingsCard", true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 12);
    outer->setSpacing(8);
    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    header_ = new QLabel(this);
    header_->setObjectName("CardHeader");
    header_->setWordWrap(true);
    description_ = new QLabel(this);
    description_->setObjectName("CardDescription");
    description_->setWordWrap(true);
    QFont small = description_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    description_->setFont(small);
    // A palette role rather than a fixed colour, so the text follows a change of theme.
    description_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(header_);
    texts->addWidget(description_);
    // The texts take the spare width, which pushes the controls to the right edge.
    top->addLayout(texts, 1);
    content_ = new QHBoxLayout();
    content_->setSpacing(8);
    top->addLayout(content_);
    outer->addLayout(top);
    rows_ = new QVBoxLayout();
    rows_->setSpacing(6);
    rows_->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(rows_);
    SetHeader(header);
    SetDescription(description);
}

void SettingsCard::SetHeader(const std::string& header) {
    header_->setText(QString::fromStdString(header));
    // A hidden label takes no room in the layout, so an empty header leaves no gap.
    header_->setVisible(!header.empty());
}

void SettingsCard::SetDescription(const std::string& description) {
    description_->setText(QString::fromStdString(description));
    description_->setVisible(!description.empty());
}

QString SettingsCard::Header() const {
    return header_->text();
}

QString SettingsCard::Description() const {
    return description_->text();
}

void SettingsCard::AddContent(QWidget* control) {
    control->setParent(this);
    content_->addWidget(control, 0, Qt::AlignVCenter);
}

QWidget* SettingsCard::AddRow(const std::string& label, QWidget* control) {
    // Label and control share one parent widget, so hiding the returned row hides both.
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 0, 0, 0);
    if (!label.empty()) {
        auto* text = new QLabel(QString::fromStdString(label), row);
        text->setWordWrap(true);
        layout->addWidget(text, 1);
    } else {
        // Without a label the stretch takes its place and keeps the control on the right.
        layout->addStretch(1);
    }
    control->setParent(row);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    rows_->addWidget(row);
    return row;
}

QLabel* SettingsCard::MakeSectionTitle(const std::string& text, QWidget* parent) {
    auto* title = new QLabel(QString::fromStdString(text), parent);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    title->setContentsMargins(2, 14, 0, 2);
    return title;
}

void SettingsCard::paintEvent(QPaintEvent* event) {
    // Drawn from the palette, so the card follows a change of theme.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and
    // inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(path, palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Midlight));
    painter.drawPath(path);
    // The base class paints last, so a frame style set on the card would lie over the background.
    QFrame::paintEvent(event);
}

}  // namespace tessaly::app
