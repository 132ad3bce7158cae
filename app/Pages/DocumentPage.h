#pragma once
// The document page: the loaded model, or the loading text, or the error. The main window makes
// it once and shows it in its page stack; it follows Mesh3DAppState::Current() by itself.
#include <QWidget>

#include "common/NotifyPropertyChanged.h"

class QLabel;
class QStackedLayout;

namespace tessaly::app {

class ScenePictureView;

class DocumentPage : public QWidget {
public:
    explicit DocumentPage(QWidget* parent = nullptr);
    ~DocumentPage() override;

    ScenePictureView* View() const { return view_; }
    // The text shown instead of a model (empty while the model shows).
    QString MessageText() const;

private:
    void Refresh();

    QStackedLayout* stack_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* notice_ = nullptr;
    ScenePictureView* view_ = nullptr;
    common::NotifyPropertyChanged::Token token_ = 0;
};

}  // namespace tessaly::app
