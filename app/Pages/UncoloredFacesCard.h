#pragma once
// The card that chooses what the tessellator does with faces that carry no colour of their own.
#include "app/Controls/SettingsCard.h"

class QComboBox;

namespace tessaly::app {

class UncoloredFacesCard : public SettingsCard {
public:
    explicit UncoloredFacesCard(QWidget* parent = nullptr);

    QComboBox* Combo() const { return combo_; }
    void OnModeChanged();

private:
    QComboBox* combo_;
    bool loading_ = true;
};

}  // namespace tessaly::app
