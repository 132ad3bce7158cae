#pragma once
// In-window toasts: short messages that slide in at the bottom right of a page, stack upwards and
// go after their time or when closed. A page owns one ToastHost over its own widget.
#include <QFrame>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QTimer;
class QVariantAnimation;

namespace tessaly::app {

enum class ToastSeverity : std::int32_t { Information = 0, Success = 1, Warning = 2, Error = 3 };

class Toast : public QFrame {
public:
    explicit Toast(QWidget* parent = nullptr);

    // Glyph and colours; values above 3 look like information.
    void ApplySeverity(ToastSeverity severity);
    void SetTexts(const std::string& title, const std::string& message);

    QString Glyph() const;
    QColor Background() const { return background_; }
    QColor Border() const { return border_; }
    QString Title() const;
    QString Message() const;
    // Raised by the close button.
    std::function<void()> CloseRequested;

    // Animated state: opacity of the card and its downward offset in pixels.
    void SetMotion(double opacity, double translateY);
    double Opacity() const { return opacity_; }
    double TranslateY() const { return translateY_; }

private:
    QLabel* glyph_;
    QLabel* title_;
    QLabel* message_;
    QGraphicsOpacityEffect* effect_;
    QColor background_, border_;
    double opacity_ = 1, translateY_ = 0;
};

class ToastPopupService : public QObject {
public:
    static constexpr int MaxVisibleToasts = 5;
    static constexpr int Margin = 24;
    static constexpr int Gap = 12;
    static constexpr int InMs = 180;
    static constexpr int OutMs = 140;

    // The host is the widget whose area the toasts cover; it must outlive nothing here: the
    // service drops every toast when the host goes.
    explicit ToastPopupService(QWidget* host);
    ~ToastPopupService() override;

    // Shows a toast; done runs once it has been hidden. A host that is not shown: an
    // invalid-operation error "The host element must be loaded before showing a toast.".
    Toast* Show(const std::string& title, const std::string& message, ToastSeverity severity, int milliseconds,
                std::function<void()> done = nullptr);
    // Hides one toast with its out-animation; nothing when it is already gone.
    void Hide(Toast* toast);
    // Every toast, oldest first.
    std::vector<Toast*> Active() const;
    void Position();
    // Drops every toast at once (the host went away).
    void Clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ActiveToast;
    void EnforceLimit();
    void Drop(ActiveToast& active);
    ActiveToast* Find(const Toast* toast);

    QWidget* host_;
    std::vector<std::unique_ptr<ActiveToast>> active_;
};

class ToastHost {
public:
    explicit ToastHost(QWidget* host) : host_(host) {}
    // Title keys "Information", "Success" and "Warning"; 3000 ms, 3000 ms and 4000 ms are usual.
    Toast* ShowInfo(const std::string& message, const std::string& titleKey = "Information", int ms = 3000);
    Toast* ShowSuccess(const std::string& message, const std::string& titleKey = "Success", int ms = 3000);
    Toast* ShowWarning(const std::string& message, const std::string& titleKey = "Warning", int ms = 4000);
    ToastPopupService& Service();

private:
    QWidget* host_;
    std::unique_ptr<ToastPopupService> service_;
};

}  // namespace tessaly::app
