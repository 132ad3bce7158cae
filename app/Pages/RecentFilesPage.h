#pragma once
// The recent files, newest first; activating one opens it.
#include <QWidget>
#include <functional>
#include <string>

class QListWidget;

namespace tessaly::app {

class RecentFilesPage : public QWidget {
public:
    using OpenFileCallback = std::function<void(const std::string& path)>;

    explicit RecentFilesPage(QWidget* parent = nullptr);
    // Set at start-up by the application.
    static void SetOpenFile(OpenFileCallback callback);
    // Reads the history again.
    void Reload();
    QListWidget* List() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QListWidget* list_ = nullptr;
};

}  // namespace tessaly::app
