#pragma once
// A still picture of a scene, rendered off-screen on a worker at the widget's size and shown
// when ready. The document page shows the loaded model with it until the interactive view exists.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "common/ValueTypes.h"
#include "scene/model/MeshScene.h"

namespace tessaly::app {

class ScenePictureView : public QWidget {
public:
    explicit ScenePictureView(QWidget* parent = nullptr);
    ~ScenePictureView() override;

    void SetScene(std::shared_ptr<const scene::MeshScene> scene);
    const std::shared_ptr<const scene::MeshScene>& Scene() const { return scene_; }
    void SetBackground(common::Color colour);
    // The last picture shown (null before the first frame).
    const QImage& Picture() const { return picture_; }
    // Frames finished, for tests that wait for one.
    std::uint64_t FramesShown() const { return framesShown_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Shared;
    void RequestFrame();
    void RenderNow();

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const scene::MeshScene> scene_;
    common::Color background_{255, 243, 243, 246};
    QImage picture_;
    QTimer debounce_;
    std::uint64_t generation_ = 0;
    std::uint64_t framesShown_ = 0;
};

}  // namespace tessaly::app
