// The preview host: a window of its own that stands in for a file manager's preview pane. It
// loads the shell library, creates the preview handler through DllGetClassObject, gives it the
// window, drives the handler's windows from its event loop, and presents the handler's context
// menu and clipboard requests.
//   tessaly-preview [--size WxH] FILE [ACTION...]
//   tessaly-preview --probe
// Actions run in order once the preview shows, then the host quits (tests and scripts):
//   --shot PNG       save what the window shows once nothing is due
//   --menu TXT       right-click the middle of the preview and write the menu it offers
//   --choose ID      right-click the middle of the preview and choose the command
//   --wait MS        keep the preview running for a while
//   --touch FILE     create a file (tells a waiting script where the host is)
//   --wait-file FILE keep running until the file exists (at most 20 s)
// --probe creates the registered preview handler class through the library's class factory,
// asks for the preview handler, releases it and prints the result as one line (see
// PreviewHostProbe); it needs no display.
// Exit codes: 0 done; 2 usage; 3 the library or the handler failed; 4 an action failed.
#include "common/Hosting/PreviewHostProbe.h"
#include "common/Hosting/ShellIntegrationInstaller.h"
#include "platform/Interprocess.h"
#include "shell/Com/PreviewInterfaces.h"
#include "shell/Com/ShellInterfaces.h"
#include "tools/ShellHost.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>

using namespace tessaly::shell;

namespace {

struct Action {
    QString Name;
    QString Value;
};

// Writes a menu model as indented lines: "<id> <text> [checked] [greyed]".
void WriteMenu(QTextStream& out, const std::vector<PreviewMenuItem>& items, int depth) {
    for (const auto& item : items) {
        QString line(depth * 2, ' ');
        switch (item.Type) {
            case PreviewMenuItem::Kind::Separator:
                line += "-";
                break;
            case PreviewMenuItem::Kind::Submenu:
                line += ">";
                break;
            case PreviewMenuItem::Kind::Command:
                line += QString::number(item.Id);
                break;
        }
        if (!item.Text.empty()) line += " " + QString::fromStdString(item.Text);
        if (item.Checked) line += " [checked]";
        if (item.Greyed) line += " [greyed]";
        out << line << "\n";
        if (item.Type == PreviewMenuItem::Kind::Submenu) WriteMenu(out, item.Items, depth + 1);
    }
}

void AddToMenu(QMenu& menu, const std::vector<PreviewMenuItem>& items) {
    for (const auto& item : items) {
        switch (item.Type) {
            case PreviewMenuItem::Kind::Separator:
                menu.addSeparator();
                break;
            case PreviewMenuItem::Kind::Submenu: {
                auto* sub = menu.addMenu(QString::fromStdString(item.Text));
                sub->setEnabled(!item.Greyed);
                AddToMenu(*sub, item.Items);
                break;
            }
            case PreviewMenuItem::Kind::Command: {
                auto* action = menu.addAction(QString::fromStdString(item.Text));
                action->setData(item.Id);
                action->setCheckable(item.Checked);
                action->setChecked(item.Checked);
                action->setEnabled(!item.Greyed);
                break;
            }
        }
    }
}

class PreviewWindow;

// The host's side of the handler's site: the frame and the menu and clipboard services.
class HostSite final : public ComObject<IPreviewHandlerFrame, IPreviewHostUi> {
public:
    explicit HostSite(PreviewWindow& window) : window_(&window) {}
    void Detach() { window_ = nullptr; }

    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO* info) override {
        if (info == nullptr) return tessaly::hresults::E_POINTER;
        *info = {};
        return S_OK;
    }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    HRESULT ShowContextMenu(const std::vector<PreviewMenuItem>* menu, POINT point, std::int32_t* chosen) override;
    HRESULT SetClipboardText(const char* text) override;

private:
    PreviewWindow* window_;
};

class PreviewWindow final : public QWidget {
public:
    PreviewWindow(ComPtr<IPreviewHandler> handler, std::deque<Action> actions)
        : handler_(std::move(handler)), actions_(std::move(actions)) {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);  // the handler's windows paint this one
        setWindowTitle("Tessaly preview");
        handler_->QueryInterface(IPreviewEventSource::Iid, events_.Put());
        site_ = ComPtr<HostSite>::Attach(new HostSite(*this));
        ComPtr<IObjectWithSite> withSite;
        if (handler_->QueryInterface(IObjectWithSite::Iid, withSite.Put()) >= 0) {
            withSite->SetSite(static_cast<IPreviewHandlerFrame*>(site_.Get()));
        }
        pump_.setSingleShot(true);
        connect(&pump_, &QTimer::timeout, this, [this] { Pump(); });
    }

    ~PreviewWindow() override {
        handler_->Unload();
        ComPtr<IObjectWithSite> withSite;
        if (handler_->QueryInterface(IObjectWithSite::Iid, withSite.Put()) >= 0) withSite->SetSite(nullptr);
        site_->Detach();
        if (display_) XCloseDisplay(display_);
    }

    int ExitCode() const { return exitCode_; }

    // Hands the window to the handler and starts the preview.
    bool Start() {
        ComPtr<IPreviewHandlerVisuals> visuals;
        if (handler_->QueryInterface(IPreviewHandlerVisuals::Iid, visuals.Put()) >= 0) {
            auto colour = palette().color(QPalette::Window);
            visuals->SetBackgroundColor(
                static_cast<COLORREF>(colour.red() | colour.green() << 8 | colour.blue() << 16));
            auto text = palette().color(QPalette::WindowText);
            visuals->SetTextColor(static_cast<COLORREF>(text.red() | text.green() << 8 | text.blue() << 16));
        }
        RECT rect{0, 0, width(), height()};
        HRESULT result = handler_->SetWindow(static_cast<HWND>(winId()), &rect);
        if (result >= 0) result = handler_->DoPreview();
        if (result < 0) return false;
        if (events_ && events_->FileDescriptor() >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(events_->FileDescriptor(), QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Pump(); });
        }
        Pump();
        if (!actions_.empty()) QTimer::singleShot(0, this, [this] { RunNext(); });
        return true;
    }

    HRESULT PresentMenu(const std::vector<PreviewMenuItem>& menu, POINT point, std::int32_t& chosen) {
        chosen = 0;
        if (menuRequest_) {
            auto request = std::exchange(menuRequest_, {});
            chosen = request(menu);
            return S_OK;
        }
        QMenu popup(this);
        AddToMenu(popup, menu);
        inMenu_ = true;
        QAction* picked = popup.exec(QPoint(point.x, point.y));
        inMenu_ = false;
        if (picked != nullptr) chosen = picked->data().toInt();
        SchedulePump(0);
        return S_OK;
    }

    HRESULT CopyText(const char* text) {
        QApplication::clipboard()->setText(QString::fromUtf8(text));
        if (!actions_.empty() || scripted_) std::printf("clipboard: %zu bytes\n", std::strlen(text));
        return S_OK;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        RECT rect{0, 0, event->size().width(), event->size().height()};
        handler_->SetRect(&rect);
        SchedulePump(0);
    }
    QPaintEngine* paintEngine() const override { return nullptr; }

private:
    // Dispatches what is due for the handler's windows and waits for the next.
    void Pump() {
        if (!events_ || inMenu_) return;
        events_->Dispatch();
        SchedulePump(events_->NextTimeout());
    }
    void SchedulePump(int timeoutMs) {
        if (timeoutMs >= 0) pump_.start(timeoutMs);
    }
    // Keeps the preview running until the condition holds or the time is up.
    bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            Pump();
        }
        return true;
    }
    // Whether the handler's windows have work due soon: events waiting on the descriptor, or
    // something scheduled within 300 ms (a repaint after a covered frame comes after 250 ms).
    bool Busy() {
        if (!events_) return false;
        if (tessaly::platform::HasInputWaiting(events_->FileDescriptor())) return true;
        auto next = events_->NextTimeout();
        return next >= 0 && next <= 300;
    }
    // Lets everything be drawn: settled once the windows were idle for 400 ms (at most 10 s).
    void Settle() {
        QElapsedTimer idle;
        idle.start();
        RunUntil(
            [&] {
                if (Busy()) idle.restart();
                return idle.elapsed() >= 400;
            },
            10000);
    }

    // A right-button click in the middle of the deepest window under it, as a user would.
    bool RightClick() {
        if (display_ == nullptr) display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return false;
        Window root = DefaultRootWindow(display_);
        int x = width() / 2, y = height() / 2, rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display_, static_cast<Window>(winId()), root, x, y, &rootX, &rootY, &child);
        Window target = static_cast<Window>(winId());
        int tx = x, ty = y;
        for (int depth = 0; depth < 16; ++depth) {
            int cx = 0, cy = 0;
            Window inner = 0;
            if (!XTranslateCoordinates(display_, root, target, rootX, rootY, &cx, &cy, &inner)) break;
            tx = cx;
            ty = cy;
            if (inner == 0) break;
            target = inner;
        }
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.display = display_;
            event.xbutton.window = target;
            event.xbutton.root = root;
            event.xbutton.x = tx;
            event.xbutton.y = ty;
            event.xbutton.x_root = rootX;
            event.xbutton.y_root = rootY;
            event.xbutton.button = Button3;
            event.xbutton.state = type == ButtonRelease ? Button3Mask : 0;
            event.xbutton.same_screen = True;
            XSendEvent(display_, target, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XFlush(display_);
        return true;
    }
    // Right-clicks and answers the menu request with the function's choice.
    bool RequestMenu(std::function<std::int32_t(const std::vector<PreviewMenuItem>&)> answer) {
        bool answered = false;
        menuRequest_ = [&answered, answer = std::move(answer)](const std::vector<PreviewMenuItem>& menu) {
            answered = true;
            return answer(menu);
        };
        if (!RightClick() || !RunUntil([&] { return answered; }, 10000)) {
            menuRequest_ = {};
            return false;
        }
        return true;
    }

    bool Run(const Action& action) {
        if (action.Name == "--shot") {
            Settle();
            // From the screen: the handler's windows may have another depth than this one, and
            // a window's own image leaves such inferiors undefined.
            const QPoint origin = mapToGlobal(QPoint(0, 0));
            QPixmap picture = screen()->grabWindow(0, origin.x(), origin.y(), width(), height());
            return !picture.isNull() && picture.save(action.Value, "PNG");
        }
        if (action.Name == "--menu") {
            return RequestMenu([path = action.Value](const std::vector<PreviewMenuItem>& menu) {
                QFile file(path);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    QTextStream out(&file);
                    WriteMenu(out, menu, 0);
                }
                return 0;
            });
        }
        if (action.Name == "--choose") {
            int id = action.Value.toInt();
            if (!RequestMenu([id](const std::vector<PreviewMenuItem>&) { return id; })) return false;
            RunUntil([] { return false; }, 50);
            return true;
        }
        if (action.Name == "--wait") {
            RunUntil([] { return false; }, action.Value.toInt());
            return true;
        }
        if (action.Name == "--touch") {
            QFile file(action.Value);
            return file.open(QIODevice::WriteOnly);
        }
        if (action.Name == "--wait-file") {
            return RunUntil([path = action.Value] { return QFileInfo::exists(path); }, 20000);
        }
        return false;
    }

    void RunNext() {
        scripted_ = true;
        while (!actions_.empty()) {
            auto action = actions_.front();
            actions_.pop_front();
            if (!Run(action)) {
                std::fprintf(stderr, "The action %s %s failed.\n", qPrintable(action.Name), qPrintable(action.Value));
                exitCode_ = 4;
                break;
            }
        }
        QApplication::quit();
    }

    ComPtr<IPreviewHandler> handler_;
    ComPtr<IPreviewEventSource> events_;
    ComPtr<HostSite> site_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer pump_;
    std::deque<Action> actions_;
    std::function<std::int32_t(const std::vector<PreviewMenuItem>&)> menuRequest_;
    Display* display_ = nullptr;
    bool inMenu_ = false;
    bool scripted_ = false;
    int exitCode_ = 0;
};

HRESULT HostSite::ShowContextMenu(const std::vector<PreviewMenuItem>* menu, POINT point, std::int32_t* chosen) {
    if (menu == nullptr || chosen == nullptr) return tessaly::hresults::E_POINTER;
    *chosen = 0;
    if (window_ == nullptr) return tessaly::hresults::E_FAIL;
    return window_->PresentMenu(*menu, point, *chosen);
}

HRESULT HostSite::SetClipboardText(const char* text) {
    if (text == nullptr) return tessaly::hresults::E_POINTER;
    if (window_ == nullptr) return tessaly::hresults::E_FAIL;
    return window_->CopyText(text);
}

int Usage() {
    std::fprintf(stderr, "usage: tessaly-preview [--size WxH] FILE [ACTION...]\n       tessaly-preview --probe\n");
    return 2;
}

// Creates the registered preview handler as a file manager's preview host would.
int Probe() {
    using tessaly::common::PreviewHostProbe;
    const std::string clsid(tessaly::common::ShellIntegrationInstaller::PreviewHandlerClsid);
    HRESULT result = PreviewHostProbe::ClassNotRegistered;
    bool object = false;
    try {
        if (auto library = ShellHost::RegisteredLibrary(clsid)) {
            auto factory = ShellHost::FactoryOf(*library, clsid);
            ComPtr<IPreviewHandler> handler;
            result = factory->CreateInstance(nullptr, IPreviewHandler::Iid, handler.Put());
            object = static_cast<bool>(handler);
        }
    } catch (const tessaly::Exception& e) {
        std::fprintf(stderr, "%s\n", tessaly::PlainMessage(e).c_str());
        result = e.HResult() < 0 ? e.HResult() : tessaly::hresults::E_FAIL;
    }
    std::printf("%s\n", PreviewHostProbe::Answer(result, object).c_str());
    std::fflush(stdout);
    return result >= 0 && object ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && tessaly::common::PreviewHostProbe::Switch == argv[1]) return Probe();
    // The handler's windows are X11 windows inside this one.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QString file;
    int width = 640, height = 480;
    std::deque<Action> actions;
    auto arguments = QApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        bool hasValue = i + 1 < arguments.size();
        if (argument == "--size" && hasValue) {
            auto parts = arguments[++i].split('x');
            if (parts.size() != 2) return Usage();
            width = std::clamp(parts[0].toInt(), 1, 8192);
            height = std::clamp(parts[1].toInt(), 1, 8192);
        } else if (argument.startsWith("--") && file.isEmpty()) {
            return Usage();
        } else if (file.isEmpty()) {
            file = argument;
        } else if (argument.startsWith("--") && hasValue) {
            actions.push_back({argument, arguments[++i]});
        } else {
            return Usage();
        }
    }
    if (file.isEmpty()) return Usage();
    auto path = ShellHost::PathFromUri(file.toStdString());
    if (!path) return Usage();
    *path = std::filesystem::absolute(*path);
    ComPtr<IPreviewHandler> handler;
    try {
        auto instance = ShellHost::ForFile(*path, HandlerKind::Preview);
        if (!instance) throw tessaly::IoError("The preview handler could not read the file.");
        if (instance->QueryInterface(IPreviewHandler::Iid, handler.Put()) < 0)
            throw tessaly::NotSupportedError("No preview handler.");
    } catch (const tessaly::Exception& e) {
        std::fprintf(stderr, "tessaly-preview: %s: %s\n", path->string().c_str(), tessaly::PlainMessage(e).c_str());
        return 3;
    }
    int exitCode = 0;
    {
        PreviewWindow window(handler, std::move(actions));
        window.setWindowTitle(QString::fromStdString(path->filename().string()) + " - Tessaly preview");
        window.resize(width, height);
        window.show();
        // The handler's windows go into a window that is already on the screen, as into a
        // file manager's preview pane.
        QElapsedTimer clock;
        clock.start();
        while (!(window.windowHandle() && window.windowHandle()->isExposed()) && clock.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (!window.Start()) {
            std::fprintf(stderr, "tessaly-preview: %s: the preview could not be shown\n", path->string().c_str());
            return 3;
        }
        exitCode = QApplication::exec();
        if (exitCode == 0) exitCode = window.ExitCode();
    }
    // The library stays loaded: it never agrees to be unloaded.
    return exitCode;
}
