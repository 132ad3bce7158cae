#pragma once
#include <QColor>
#include <QWidget>
#include <functional>

class QPushButton;

namespace tessaly::app {

// A colour setting: a swatch that shows the stored colour (checked when transparent) and a
// button that opens the colour dialog at the picker's colour.
class ColorChooser : public QWidget {
public:
    explicit ColorChooser(QWidget* parent = nullptr, bool allowAlpha = false);

    QColor PickerColor() const { return picker_; }
    void SetPickerColor(const QColor& colour) { picker_ = colour; }
    QColor SwatchColor() const { return swatchColor_; }
    void SetSwatchColor(const QColor& colour);
    QPushButton* Button() const { return button_; }

    // What the dialog does when the user picks: the picker takes the colour and ColorChanged is
    // raised.
    void Pick(const QColor& colour);
    std::function<void(const QColor&)> ColorChanged;

private:
    void OpenDialog();

    QWidget* swatch_;
    QPushButton* button_;
    QColor picker_;
    QColor swatchColor_;
    bool allowAlpha_;
};

}  // namespace tessaly::app
