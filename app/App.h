#pragma once
// The application object: every event handler runs under the exception guard, the wheel changes
// a value control only while it has the focus, and activations that other instances redirect are
// queued until the main window exists.
#include <QApplication>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "app/Utilities/Activation.h"

namespace tessaly::app {

class App : public QApplication {
public:
    App(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // A redirected activation (the wire form of ActivationArguments): carried out now when the
    // main window exists, else kept for FlushPendingActivations. Unreadable payloads are traced.
    static void OnMainInstanceActivated(const std::string& payload);
    // Carries out the activations that arrived before the main window existed.
    static void FlushPendingActivations();
    static std::size_t PendingActivations();

private:
    // Qt's own texts (standard buttons, the colour and file dialogs) in the application's language.
    std::unique_ptr<QTranslator> qtTexts_;
};

}  // namespace tessaly::app
