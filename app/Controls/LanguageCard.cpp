/*
 * Keeps a combo box in step with the stored language override. Each entry carries its language tag
 * as item data, and the system entry carries an empty one. Load fills the box and selects the
 * stored tag while loading_ is up; OnLanguageChanged acts only on a tag that differs from the
 * stored one. The restart question sits in a slot shared by all cards, with a message box as the
 * fallback.
 */
#include "app/Controls/LanguageCard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/Utilities/AppLanguage.h"
#include "app/Utilities/GuardedSlot.h"
#include "common/Localization.h"
#include "platform/AsciiText.h"

namespace tessaly::app {

namespace {

QString Text(std::string_view key) {
    return QString::fromStdString(common::Localization::GetString(key));
}

GuardedSlot<LanguageCard::RestartQuestion>& Question() {
    static GuardedSlot<LanguageCard::RestartQuestion> question;
    return question;
}

bool AskRestart(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(Text("LanguageRestartTitle"));
    box.setText(Text("LanguageRestartMessage"));
    QPushButton* now = box.addButton(Text("LanguageRestartNow"), QMessageBox::AcceptRole);
    box.addButton(Text("LanguageRestartLater"), QMessageBox::RejectRole);
    box.setDefaultButton(now);
    box.exec();
    // Closing the box in any way other than the restart button counts as later.
    return box.clickedButton() == now;
}

}  // namespace

void LanguageCard::SetRestartQuestion(RestartQuestion question) {
    Question().Set(std::move(question));
}

LanguageCard::LanguageCard(QWidget* parent) : QWidget(parent) {
    setObjectName("LanguageCard");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(Text("SettingsLanguage"), this);
    layout->addWidget(label_, 1);
    combo_ = new QComboBox(this);
    combo_->setObjectName("LanguageCombo");
    layout->addWidget(combo_);
    Load();
    QObject::connect(combo_, &QComboBox::currentIndexChanged, this, [this] { OnLanguageChanged(); });
}

void LanguageCard::SetLabelVisible(bool visible) {
    label_->setVisible(visible);
}

void LanguageCard::Load() {
    // Clearing, filling and selecting all move the current index; the flag keeps OnLanguageChanged
    // from taking that for a choice.
    loading_ = true;
    combo_->clear();
    combo_->addItem(Text("LanguageSystemDefault"), QString());
    for (const std::string& name : AppLanguage::Languages()) {
        const common::CultureInfo* culture = common::Localization::ToCulture(name);
        // A language without a known culture is left out of the list.
        if (culture == nullptr) continue;
        combo_->addItem(QString::fromStdString(AppLanguage::DisplayName(name)), QString::fromStdString(name));
    }
    // No override becomes an empty tag, which matches the system entry. A stored tag that is not
    // in the list falls back to that entry as well, as selected stays 0.
    const std::string stored = AppLanguage::Override().value_or("");
    int selected = 0;
    for (int i = 0; i < combo_->count(); ++i) {
        if (platform::ascii::EqualsIgnoreCase(combo_->itemData(i).toString().toStdString(), stored)) {
            selected = i;
            break;
        }
    }
    combo_->setCurrentIndex(selected);
    loading_ = false;
}

void LanguageCard::OnLanguageChanged() {
    // The index is -1 while the box has no entry.
    if (loading_ || combo_->currentIndex() < 0) return;
    const std::string tag = combo_->currentData().toString().toStdString();
    const std::optional<std::string> chosen = tag.empty() ? std::nullopt : std::optional<std::string>(tag);
    const std::string stored = AppLanguage::Override().value_or("");
    // Case does not count: with "DE-de" stored, picking "de-DE" changes nothing and asks nothing.
    if (platform::ascii::EqualsIgnoreCase(stored, tag)) return;
    AppLanguage::SetOverride(chosen);
    const RestartQuestion question = Question().Get();
    const bool restart = question ? question(this) : AskRestart(this);
    // Applied whatever the answer was; only the restart depends on it.
    AppLanguage::Apply();
    if (restart) AppLanguage::Restart();
}

}  // namespace tessaly::app
