// tessaro-skin-art RESOURCES: paints the skins' pictures into RESOURCES/skin/img/ and the window
// icon into RESOURCES/icons/ (PNG per size and one .ico). The same bytes on every run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/skin_art/canvas.h"
#include "tools/skin_art/ico.h"
#include "tools/skin_art/logo.h"
#include "tools/skin_art/painters.h"
#include "tools/skin_art/pictures.h"

namespace fs = std::filesystem;
using namespace skin_art;

namespace {

// Returns false so callers can write `return ok || Fail(...)` and report and fail in one step.
bool Fail(const std::string& what) {
  std::fprintf(stderr, "tessaro-skin-art: %s\n", what.c_str());
  return false;
}

bool Write(const Canvas& canvas, const fs::path& path) {
  std::error_code error;
  // Existing folders are not an error for create_directories, so every picture can ask for its
  // folder.
  fs::create_directories(path.parent_path(), error);
  if (error) return Fail(path.parent_path().string() + ": " + error.message());
  const std::string failure = canvas.WritePng(path);
  return failure.empty() || Fail(path.string() + ": " + failure);
}

// Stops at the first picture that cannot be written; the pictures before it stay on disk.
bool WriteSkinPictures(const fs::path& resources) {
  for (const Picture& picture : SkinPictures()) {
    Canvas canvas(picture.width, picture.height);
    picture.paint(canvas.cr(), picture.width, picture.height);
    if (!Write(canvas, resources / picture.path)) return false;
  }
  return true;
}

bool WriteIcon(const fs::path& resources) {
  const fs::path folder = resources / kIconFolder;
  // The canvases live in `images` because `entries` holds raw pointers that IcoBytes reads after
  // the loop.
  std::vector<std::unique_ptr<Canvas>> images;
  std::vector<const Canvas*> entries;
  for (int size : kIconSizes) {
    auto canvas = std::make_unique<Canvas>(size, size);
    PaintAppIcon(canvas->cr(), size);
    if (!Write(*canvas, folder / (std::string(kIconName) + "_" + std::to_string(size) + ".png"))) return false;
    entries.push_back(canvas.get());
    images.push_back(std::move(canvas));
  }
  const fs::path ico = folder / (std::string(kIconName) + ".ico");
  const std::string bytes = IcoBytes(entries);
  // The folder exists by now because each PNG's Write created it.
  std::ofstream out(ico, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is checked after close, so failures in opening, writing or the final flush all
  // count.
  return out || Fail("cannot write " + ico.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessaro-skin-art RESOURCES_FOLDER\n");
    return 2;
  }
  // The face is checked before any file is written, so a substituted font never leaves pictures on
  // disk.
  if (const std::string face = CheckWordmarkFace(); !face.empty()) {
    Fail(face);
    return 1;
  }
  const fs::path resources = argv[1];
  // The && stops early: no icon is written when a skin picture fails.
  return WriteSkinPictures(resources) && WriteIcon(resources) ? 0 : 1;
}
