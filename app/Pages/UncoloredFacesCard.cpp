/*
 * Offers the uncoloured-face modes in a combo box and keeps the chosen one in the settings. The
 * constructor selects the stored mode; a later change reaches OnModeChanged through an exception
 * guard, which stores the mode, saves it and then signals the previews.
 */
#include "app/Pages/UncoloredFacesCard.h"

#include <QComboBox>

#include "app/Utilities/EnumStringConverter.h"
#include "app/Utilities/ExceptionGuard.h"
#include "common/PreviewRefreshSignal.h"
#include "product/Settings.h"

namespace tessaly::app {

using Converter = EnumStringConverter<brep::UncoloredFaceMode>;

UncoloredFacesCard::UncoloredFacesCard(QWidget* parent)
    : SettingsCard(parent, common::Localization::GetString("UncoloredFacesTitle"),
                   common::Localization::GetString("UncoloredFacesDescription")) {
    setObjectName("UncoloredFacesCard");
    combo_ = new QComboBox();
    combo_->setObjectName("UncoloredFacesCombo");
    // The item index is the enum value itself, so the values must run from 0 without gaps, in step
    // with Names.
    for (std::size_t i = 0; i < EnumNames<brep::UncoloredFaceMode>::Names.size(); ++i) {
        combo_->addItem(QString::fromStdString(Converter::Convert(static_cast<brep::UncoloredFaceMode>(i))));
    }
    AddContent(combo_);
    combo_->setCurrentIndex(static_cast<int>(product::Settings::Current().GetUncoloredFaceMode()));
    // Connected after the stored mode is selected, so filling the box does not write the settings
    // back.
    QObject::connect(combo_, &QComboBox::currentIndexChanged, this,
                     [this] { ExceptionGuard::Run("Uncoloured faces", [this] { OnModeChanged(); }); });
    loading_ = false;
}

void UncoloredFacesCard::OnModeChanged() {
    const int index = combo_->currentIndex();
    // An index of -1 means no selection, so there is no mode to store.
    if (loading_ || index < 0) return;
    auto& settings = product::Settings::Current();
    settings.SetUncoloredFaces(Converter::Name(static_cast<brep::UncoloredFaceMode>(index)));
    settings.ApplyLimits();
    settings.Serialize(false, 300);
    // The file manager's previews read the mode too: they reload on the signal.
    common::PreviewRefreshSignal::SignalAfterSave();
}

}  // namespace tessaly::app
