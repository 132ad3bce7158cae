#pragma once
// A settings card: a rounded panel with a header, a description, controls on the right and,
// below them, optional rows of further controls (what an expander holds).
#include <QFrame>
#include <string>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tessaly::app {

class SettingsCard : public QFrame {
public:
    explicit SettingsCard(QWidget* parent = nullptr, const std::string& header = {},
                          const std::string& description = {});

    void SetHeader(const std::string& header);
    void SetDescription(const std::string& description);
    QString Header() const;
    QString Description() const;

    // A control on the right of the header; the card takes it.
    void AddContent(QWidget* control);
    // A row below the header: a label on the left (none: the control alone) and the control on
    // the right. Returns the row widget, to show or hide it.
    QWidget* AddRow(const std::string& label, QWidget* control);

    // A section title between cards.
    static QLabel* MakeSectionTitle(const std::string& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* header_;
    QLabel* description_;
    QHBoxLayout* content_;
    QVBoxLayout* rows_;
};

}  // namespace tessaly::app
