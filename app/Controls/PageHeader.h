#pragma once
// The title line of a page.
#include <QLabel>
#include <string>

namespace tessaly::app {

class PageHeader : public QLabel {
public:
    explicit PageHeader(QWidget* parent = nullptr, const std::string& title = {});

    std::string Title() const { return text().toStdString(); }
    // Shown at once; an empty title keeps an empty line.
    void SetTitle(const std::string& title);
};

}  // namespace tessaly::app
