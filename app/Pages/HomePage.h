#pragma once
// The page shown when no model is open: one action (open a model), what the application does,
// and a pointer to the settings page where the file-manager integration is installed.
#include <QWidget>
#include <string>

class QLabel;
class QPushButton;

namespace tessaly::app {

class HomePage : public QWidget {
public:
    explicit HomePage(QWidget* parent = nullptr);

    // "HomeDetails1.Text" without trailing white space.
    static std::string HomeDetails1Text();
    // "ShellIntegrationPromo" with the product's short name.
    static std::string ShellIntegrationPromoText();

    QPushButton* OpenButton() const { return open_; }
    QPushButton* ShellIntegrationLink() const { return link_; }

private:
    void OnOpen();
    void OnShellIntegrationLinkClick();

    QPushButton* open_ = nullptr;
    QPushButton* link_ = nullptr;
};

}  // namespace tessaly::app
