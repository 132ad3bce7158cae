#pragma once
// A flat button that reads as a link: its text in the palette's link colour, underlined, with a
// pointing hand; so it follows a change of theme.
#include <QPushButton>

namespace tessaly::app {

class LinkButton : public QPushButton {
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessaly::app
