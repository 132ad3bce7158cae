#pragma once
// The settings card with which the user picks the display language: the system's language first,
// then the offered languages by their own names. A new choice is stored, the restart question is
// asked, the language applied, and the application restarted when the user says so.
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;

namespace tessaly::app {

class LanguageCard : public QWidget {
public:
    // Asks whether to restart now; the default shows the restart question.
    using RestartQuestion = std::function<bool(QWidget* parent)>;

    explicit LanguageCard(QWidget* parent = nullptr);
    QComboBox* Combo() const { return combo_; }
    // A card that carries its own header hides the card's label.
    void SetLabelVisible(bool visible);

    static void SetRestartQuestion(RestartQuestion question);

private:
    void Load();
    void OnLanguageChanged();

    QComboBox* combo_ = nullptr;
    QLabel* label_ = nullptr;
    bool loading_ = false;
};

}  // namespace tessaly::app
