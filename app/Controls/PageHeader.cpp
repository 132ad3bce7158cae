#include "app/Controls/PageHeader.h"

namespace tessaly::app {

PageHeader::PageHeader(QWidget* parent, const std::string& title) : QLabel(parent) {
    setObjectName("PageHeader");
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    setFont(font);
    // The line keeps its height while the title is empty.
    setMinimumHeight(fontMetrics().height());
    SetTitle(title);
}

void PageHeader::SetTitle(const std::string& title) {
    setText(QString::fromStdString(title));
}

}  // namespace tessaly::app
