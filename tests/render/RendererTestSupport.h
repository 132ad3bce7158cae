#pragma once
// A GL context, cube scenes and pixel probes for the renderer tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/GlContext.h"
#include "scene/model/MeshScene.h"
#include "scene/presentation/MeshViews.h"
#include "scene/render/Mesh3DFrameTarget.h"
#include "scene/render/Mesh3DRenderer.h"

namespace tessaly::render::testing {

using scene::Vector3;
using scene::Vector4;

// A cube of 24 vertices (flat faces, 6 surfaces) centred on centre with half side half.
std::shared_ptr<scene::MeshGeometry> MakeCube(Vector3 centre, float half);
// Nodes placing cubes, one part each (placement keys 1, 2, ...).
std::shared_ptr<scene::MeshScene> MakeScene(const std::vector<std::pair<Vector3, float>>& cubes);

struct Picture {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Rgba;
    Vector4 At(int x, int y) const;  // 0..1 channels
    void Save(const std::string& name) const;
    // Pixels whose colour differs from background by more than 3/255 in any channel.
    int CountNot(Vector4 background) const;
};

// Pixel position of a world point in a viewport, top-left origin.
scene::Vector2 Project(const scene::MeshViewport& viewport, Vector3 world);

class RendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    Picture Draw(const std::vector<scene::MeshViewport>& viewports, Vector4 background = {1, 1, 1, 1});
    Picture Draw(Vector4 background = {1, 1, 1, 1}) { return Draw({View()}, background); }
    scene::MeshViewport View() const;

    static constexpr int Size = 256;
    static std::unique_ptr<platform::GlContext> context_;
    std::unique_ptr<Mesh3DRenderer> renderer_;
    std::unique_ptr<Mesh3DFrameTarget> target_;
    std::shared_ptr<scene::Mesh3DCamera> camera_;
    scene::Mesh3DAppearanceValues savedAppearance_;
};

}  // namespace tessaly::render::testing
