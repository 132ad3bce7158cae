/*
 * Pairs a swatch showing one colour with a button whose dialog starts at another. The two colours
 * are stored apart and neither updates the other: a choice goes through Pick to the picker and
 * ColorChanged, and the swatch changes only through SetSwatchColor.
 */
#include "app/Controls/ColorChooser.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "common/Localization.h"

namespace tessaly::app {

namespace {

// A square of the colour over a checkerboard, so that transparency shows.
class Swatch : public QWidget {
public:
    Swatch(QWidget* parent, const QColor& colour) : QWidget(parent), colour_(colour) { setFixedSize(28, 28); }
    void SetColor(const QColor& colour) {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Four cells of 7 fill the side of 28. The parity of column plus row picks the shade: (7,
        // 0) gives 1, grey, and (7, 7) gives 2, white.
        const int cell = 7;
        for (int y = 0; y < height(); y += cell)
            for (int x = 0; x < width(); x += cell)
                painter.fillRect(x, y, cell, cell, ((x + y) / cell) % 2 ? QColor(204, 204, 204) : Qt::white);
        painter.fillRect(rect(), colour_);
        painter.setPen(palette().color(QPalette::Mid));
        // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
        // hence the -1.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor colour_;
};

}  // namespace

ColorChooser::ColorChooser(QWidget* parent, bool allowAlpha)
    : QWidget(parent), picker_(Qt::white), swatchColor_(Qt::transparent), allowAlpha_(allowAlpha) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    swatch_ = new Swatch(this, swatchColor_);
    swatch_->setObjectName("Swatch");
    button_ = new QPushButton(QString::fromStdString(common::Localization::GetString("SettingsChooseColor")), this);
    button_->setObjectName("ChooseColor");
    layout->addWidget(swatch_);
    layout->addWidget(button_);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { OpenDialog(); });
}

void ColorChooser::SetSwatchColor(const QColor& colour) {
    swatchColor_ = colour;
    // The cast holds because the constructor stores nothing but a Swatch here.
    static_cast<Swatch*>(swatch_)->SetColor(colour);
}

void ColorChooser::Pick(const QColor& colour) {
    picker_ = colour;
    if (ColorChanged) ColorChanged(colour);
}

void ColorChooser::OpenDialog() {
    QColorDialog::ColorDialogOptions options;
    if (allowAlpha_) options |= QColorDialog::ShowAlphaChannel;
    const QColor chosen = QColorDialog::getColor(picker_, this, QString(), options);
    // A cancelled dialog returns an invalid colour; the picker then stays and nothing is raised.
    if (chosen.isValid()) Pick(chosen);
}

}  // namespace tessaly::app
