/*
 * Turns a scene into an image on a pool thread and paints the last finished image. A new scene
 * renders at once, while resizes and colour changes go through the debounce timer; both end in
 * RenderNow, which copies what the worker needs and numbers the request. The worker draws under
 * the lock of the shared state, then hands the image to the Dispatcher, whose callback stores it
 * and repaints.
 */
#include "app/Controls/ScenePictureView.h"

#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <mutex>

#include "app/Utilities/Dispatcher.h"
#include "common/Diagnostics.h"
#include "scene/presentation/Mesh3DCamera.h"
#include "scene/render/Mesh3DGpuRenderer.h"

namespace tessaly::app {

// The renderer lives on the workers; one frame at a time.
struct ScenePictureView::Shared {
    std::mutex Mutex;
    std::unique_ptr<render::Mesh3DGpuRenderer> Renderer;
    // The scene the renderer holds now, compared by pointer so that a resize does not upload it
    // again.
    std::shared_ptr<const scene::MeshScene> Uploaded;
    // Once set it stays set: after one failure, later requests return without drawing.
    bool Failed = false;
};

ScenePictureView::ScenePictureView(QWidget* parent) : QWidget(parent), shared_(std::make_shared<Shared>()) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(120);
    QObject::connect(&debounce_, &QTimer::timeout, this, [this] { RenderNow(); });
    setMinimumSize(64, 64);
}

ScenePictureView::~ScenePictureView() = default;

void ScenePictureView::SetScene(std::shared_ptr<const scene::MeshScene> scene) {
    if (scene_ == scene) return;
    scene_ = std::move(scene);
    picture_ = QImage();
    RenderNow();
    update();
}

void ScenePictureView::SetBackground(common::Color colour) {
    if (background_ == colour) return;
    background_ = colour;
    RequestFrame();
}

void ScenePictureView::resizeEvent(QResizeEvent*) {
    RequestFrame();
}

void ScenePictureView::RequestFrame() {
    // Starting a running timer restarts it, so a burst of resizes renders once, 120 ms after the
    // last.
    debounce_.start();
}

void ScenePictureView::RenderNow() {
    debounce_.stop();
    if (!scene_ || scene_->Nodes().empty()) return;
    const std::uint64_t generation = ++generation_;
    const qreal ratio = devicePixelRatioF();
    // Device pixels, not widget units: 400 wide at a ratio of 1.5 gives 600. The lower bound keeps
    // an empty widget from asking for a zero-sized picture.
    const int width = std::clamp(static_cast<int>(this->width() * ratio), 1, 8192);
    const int height = std::clamp(static_cast<int>(this->height() * ratio), 1, 8192);
    const scene::Vector4 background{background_.R / 255.0f, background_.G / 255.0f, background_.B / 255.0f, 1.0f};
    // The worker holds its own references, so the renderer and the scene outlive a widget
    // destroyed in mid-frame.
    auto shared = shared_;
    auto sceneToDraw = scene_;
    QPointer<ScenePictureView> self(this);
    QThreadPool::globalInstance()->start([=] {
        QImage image;
        {
            std::lock_guard lock(shared->Mutex);
            if (shared->Failed) return;
            try {
                if (!shared->Renderer) shared->Renderer = std::make_unique<render::Mesh3DGpuRenderer>(4, false);
                if (shared->Uploaded != sceneToDraw) {
                    shared->Renderer->SetScene(sceneToDraw);
                    shared->Uploaded = sceneToDraw;
                }
                auto camera =
                    std::make_shared<const scene::Mesh3DCamera>(scene::Mesh3DCamera::ForScene(sceneToDraw.get()));
                render::Mesh3DBitmap bitmap = shared->Renderer->RenderToBitmap(width, height, camera, background);
                // QImage only wraps the bitmap's pixels here; the copy is needed because the
                // bitmap dies at the end of this block.
                image = QImage(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, static_cast<qsizetype>(bitmap.Stride),
                               QImage::Format_ARGB32)
                            .copy();
            } catch (const std::exception& e) {
                shared->Failed = true;
                TESSALY_TRACE_ERROR(std::string("Cannot draw the model: ") + e.what());
                return;
            }
        }
        image.setDevicePixelRatio(ratio);
        Dispatcher::TryEnqueue([self, generation, image] {
            // If request 5 finishes after request 6 was made, 5 no longer equals generation_ and
            // its image is dropped.
            if (!self || generation != self->generation_) return;
            self->picture_ = image;
            ++self->framesShown_;
            self->update();
        });
    });
}

void ScenePictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(background_.R, background_.G, background_.B));
    if (picture_.isNull()) return;
    // A stale size is stretched until the new frame arrives.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
}

}  // namespace tessaly::app
