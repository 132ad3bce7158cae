// The 3D view's exploded model: the pieces found and the ground shadow cast on pool threads, and
// the box the model takes as drawn.
#include "app/Controls/MeshView3D.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <mutex>

#include "app/Controls/MeshView3DSupport.h"
#include "common/Diagnostics.h"
#include "platform/ThreadPool.h"
#include "platform/gl/GlContext.h"
#include "scene/presentation/GroundShadowMap.h"
#include "scene/presentation/Mesh3DAppearance.h"

namespace tessaly::app {

// Gives the box at rest when the explode amount is zero, negative or NaN, and when there is no
// renderer, mesh or reach to move the parts by.
scene::Bounds3 MeshView3D::ShownBounds(float explode) const {
    if (!shown_.Scene) return {};
    const scene::Bounds3& rest = shown_.Scene->Bounds();
    if (!(explode > 0) || !drawing_.Renderer || !shown_.HasMesh || rest.IsEmpty()) return rest;
    const float reach = drawing_.Renderer->Reach();
    if (!(reach > 0)) return rest;
    // The renderer moves whole parts until it holds the pieces, then every piece on its own.
    const scene::MeshPieces* pieces =
        explosion_.AppliedPiecesScene == shown_.Scene.get() ? explosion_.Pieces.get() : nullptr;
    // The box at full explode is kept and computed again only when the pieces or the reach differ.
    // A showcase asks for the bounds on every frame, and this leaves it just the blend below.
    if (!explosion_.FullyExploded || explosion_.FullyExploded->Pieces != pieces ||
        explosion_.FullyExploded->Reach != reach) {
        const auto offsets = pieces ? pieces->PartOffsets : scene::MeshPieces::ComputePartOffsets(*shown_.Scene);
        explosion_.FullyExploded = ExplodedBox{
            pieces, reach, scene::GroundShadowMap::ExplodedBounds(*shown_.Scene, reach, &offsets, pieces, false)};
    }
    // Every point moves along a straight line as explode grows, so the box at an amount lies
    // within the blend of the boxes at 0 and at 1.
    const float e = std::min(explode, 1.0f);
    const scene::Bounds3& full = explosion_.FullyExploded->Box;
    return {rest.Min + (full.Min - rest.Min) * e, rest.Max + (full.Max - rest.Max) * e};
}

// ---- workers ----

void MeshView3D::Post(std::function<void()> work) {
    // The call is queued on the application object rather than the view, because the view may be
    // gone before it runs. The weak pointer then tells whether the work may still be done, and
    // otherwise it is dropped.
    std::weak_ptr<MeshView3D*> alive = alive_;
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [alive, work = std::move(work)]() {
            if (alive.lock()) work();
        },
        Qt::QueuedConnection);
}

// The worker holds the scene by shared pointer, so the scene outlives a change of model during the
// split. A failure is only traced: the pieces stay as they were and no redraw follows.
void MeshView3D::BuildPiecesAsync(std::shared_ptr<scene::MeshScene> scene) {
    std::weak_ptr<MeshView3D*> alive = alive_;
    platform::ThreadPool::Instance().Post([alive, scene]() {
        std::shared_ptr<const scene::MeshPieces> pieces;
        try {
            pieces = scene::MeshPieces::Build(std::shared_ptr<const scene::MeshScene>(scene));
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR(std::string("Failed to split the model into pieces: ") + e.what());
            return;
        }
        auto* app = QCoreApplication::instance();
        // This check merely saves a useless call. The one that decides is the lock() inside the
        // queued call, since the view can still end between the two.
        if (!app || alive.expired()) return;
        QMetaObject::invokeMethod(
            app,
            [alive, scene, pieces]() {
                auto self = alive.lock();
                if (!self) return;
                MeshView3D* view = *self;
                // Another model may have been loaded while the worker ran, and these pieces would
                // not fit its parts.
                if (view->shown_.Scene != scene || !view->drawing_.Renderer) return;
                view->explosion_.Pieces = pieces;
                view->UpdateChrome();
                // The renderer must hold the pieces before the redraw. The shadow is scheduled
                // again because an earlier one was cast without these pieces.
                view->EnsurePieces();
                view->ScheduleShadow();
                view->Render();
            },
            Qt::QueuedConnection);
    });
}

void MeshView3D::EnsurePieces() {
    if (!explosion_.Pieces || !drawing_.Renderer || !shown_.HasMesh) return;
    // The renderer drops its pieces with every new scene; hand them over once.
    if (explosion_.AppliedPiecesScene == shown_.Scene.get()) return;
    drawing_.Device->MakeCurrent();
    // A shadow worker may be using the renderer on a pool thread, so the pieces are not swapped
    // until its cast is done.
    std::lock_guard guard(gate_->Lock);
    drawing_.Renderer->SetPieces(explosion_.Pieces);
    // PartAt and ShownBounds compare this mark with the shown scene to decide between pieces and
    // whole parts, so it is set only after the renderer has the pieces.
    explosion_.AppliedPiecesScene = shown_.Scene.get();
}

void MeshView3D::ScheduleShadow() {
    if (shown_.Explode <= 0 || !scene::Mesh3DAppearance::Current().GroundShadow || !shown_.HasMesh) return;
    if (!explosion_.ShadowTimer) {
        explosion_.ShadowTimer = new QTimer(this);
        explosion_.ShadowTimer->setSingleShot(true);
        explosion_.ShadowTimer->setInterval(ShadowDelayMs);
        connect(explosion_.ShadowTimer, &QTimer::timeout, this, [this] { CastShadowAsync(); });
    }
    // Unlike the hover timer, this one is restarted by each call, so a run of calls leads to a
    // single cast, ShadowDelayMs after the last.
    explosion_.ShadowTimer->start();
}

void MeshView3D::CastShadowAsync() {
    if (!drawing_.Renderer || !shown_.Scene || !(shown_.Explode > 0)) return;
    // The scene and the explode amount are captured now, both for the worker to use and for the
    // result to be compared with what the view shows when it arrives.
    auto scene = shown_.Scene;
    const float explode = shown_.Explode;
    // A plain pointer that does not keep the renderer alive. The worker may follow it only under
    // the gate's lock and after seeing Alive still true.
    render::Mesh3DRenderer* renderer = drawing_.Renderer.get();
    auto gate = gate_;
    std::weak_ptr<MeshView3D*> alive = alive_;
    // Counts casts started, including those whose result is later dropped.
    ++explosion_.ShadowsCast;
    platform::ThreadPool::Instance().Post([alive, gate, renderer, scene, explode]() {
        std::shared_ptr<const scene::GroundShadowMap> map;
        try {
            // The lock is held for the whole cast, so EnsurePieces waits until it is finished.
            std::lock_guard guard(gate->Lock);
            // Alive has to be tested first, as the second test already reads through the renderer
            // pointer.
            if (!gate->Alive || renderer->Scene() != scene) return;
            map = renderer->CreateShadowMap(explode);
        } catch (const std::exception& e) {
            TESSALY_TRACE_ERROR(std::string("Failed to cast the exploded model's shadow: ") + e.what());
            return;
        }
        auto* app = QCoreApplication::instance();
        if (!app || !map) return;
        QMetaObject::invokeMethod(
            app,
            [alive, scene, explode, map]() {
                auto self = alive.lock();
                if (!self) return;
                MeshView3D* view = *self;
                // The amounts are compared exactly: a map cast for 0.4 is dropped if the view has
                // moved on to 0.5 meanwhile.
                if (view->shown_.Scene != scene || view->shown_.Explode != explode || !view->drawing_.Renderer) return;
                view->drawing_.Device->MakeCurrent();
                view->drawing_.Renderer->SetShadow(map, explode);
                view->explosion_.AppliedShadowExplode = explode;
                view->Render();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tessaly::app
