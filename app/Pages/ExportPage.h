#pragma once
// The export page's place in the main window; the export choices come with the export page's own work.
#include <QWidget>

namespace tessaly::app {

class ExportPage : public QWidget {
public:
    explicit ExportPage(QWidget* parent = nullptr);
};

}  // namespace tessaly::app
