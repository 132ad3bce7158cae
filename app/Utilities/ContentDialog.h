#pragma once
// Modal questions and messages of the pages: a title, a text and up to three buttons. Tests
// install a presenter that answers instead of a person.
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tessaly::app {

class ContentDialog {
public:
    enum class Result { None, Primary, Secondary };

    struct Request {
        QWidget* Parent = nullptr;
        std::string Title;
        std::string Content;
        // Blank: no such button. The close button answers None.
        std::string PrimaryButton;
        std::string SecondaryButton;
        std::string CloseButton;
    };

    using Presenter = std::function<Result(const Request&)>;

    static Result Show(const Request& request);
    // None: back to the message box.
    static void SetPresenter(Presenter presenter);

    // Title "Confirm", the text of the key, "Yes" and "Cancel": true when the user chose "Yes".
    static bool Confirm(QWidget* parent, std::string_view contentKey);
    // A message with a title key and the "CloseButton" button.
    static void Message(QWidget* parent, std::string_view titleKey, const std::string& message);
};

}  // namespace tessaly::app
