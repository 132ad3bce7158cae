#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: does nothing when all of them are present.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # general libraries
  zlib1g-dev libzip-dev libssl-dev nlohmann-json3-dev libpcre2-dev libtbb-dev
  # the programs' allocator
  libjemalloc-dev
  # graphics: OpenGL through EGL (llvmpipe), overlay through cairo and pango
  libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0 libx11-dev
  libcairo2-dev libpango1.0-dev fonts-dejavu-core
  # coarser levels of large meshes for the renderer
  libmeshoptimizer-dev
  # polygon clipping for the visible surfaces of the vector drawings
  libpolyclipping-dev
  # picture encoders
  libpng-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libheif-dev libjxl-dev
  # desktop application
  qt6-base-dev libqt6opengl6-dev qt6-translations-l10n xvfb xauth
  # the desktop's side of the file-manager integration: MIME and desktop databases, and a real
  # thumbnail service on a private session bus for its end-to-end test
  shared-mime-info desktop-file-utils tumbler dbus-daemon libglib2.0-bin
  # an independent RAR extractor that checks the test encoders' archives
  unar
  # readers that check the exported meshes in the tests (assimp info, xmllint, node for the glTF validator)
  assimp-utils libxml2-utils nodejs
  # readers that check and rasterise the exported drawings (qpdf, pdfinfo and pdftoppm, rsvg-convert)
  qpdf poppler-utils librsvg2-bin
  # readers that check the exported CAD drawings (ezdxf's auditor; LibreCAD on a virtual screen,
  # with ImageMagick's import for its screenshot)
  python3-ezdxf librecad imagemagick
  # DWG readers of the exported drawings: GDAL's CAD driver (ogrinfo), and xdotool to answer
  # LibreCAD's notice about DWG files and zoom to the drawing
  gdal-bin xdotool
)

root="$(cd "$(dirname "$0")/.." && pwd)"

# The Khronos glTF validator from the npm registry, kept in the tree's .deps folder for the tests.
install_gltf_validator() {
  local prefix="$root/.deps/node"
  if [ -d "$prefix/node_modules/gltf-validator" ]; then
    return 0
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is missing, so the glTF validator is not installed and the tests will skip its check." >&2
    return 0
  fi
  npm install --silent --no-audit --no-fund --prefix "$prefix" gltf-validator@2.0.0-dev.3.10 ||
    echo "The glTF validator could not be installed; the tests will skip its check." >&2
}

# Debian's nodejs brings no npm, so Debian's npm comes with it. A nodejs from elsewhere that brings
# its own npm is left alone: Debian's npm package conflicts with it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  install_gltf_validator
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_gltf_validator
