/*
 * Opens SDL2 and then SDL2_image at most once each, binding every listed function into a static
 * table whose address is handed out for the process's life, or null when a library or a function
 * is missing. SdlImage asks Sdl first, so SDL2_image is never opened without SDL2.
 */
#include "ui/sdl_library.h"

#include "base/log.h"
#include "platform/core/system_library.h"

namespace ui {

const SdlFunctions* Sdl() {
  // The lambda runs once under C++'s thread-safe static initialisation, so a failure is logged
  // once and every later call returns the same null.
  static const SdlFunctions* functions = [] () -> const SdlFunctions* {
    // Loaded for the process's life: SDL keeps threads and handlers of its own.
    static platform::SystemLibrary sdl("libSDL2-2.0.so.0");
    static SdlFunctions bound;
#define TESSARO_SDL_BIND(name) sdl.Bind(bound.name, #name);
    TESSARO_SDL_FUNCTIONS(TESSARO_SDL_BIND)
#undef TESSARO_SDL_BIND
    if (!sdl.complete()) {
      TLOG("SDL2 not usable ({}); windows stay headless and only PNG pictures are read", sdl.error());
      return nullptr;
    }
    return &bound;
  }();
  return functions;
}

const SdlImageDecoders* SdlImage() {
  static const SdlImageDecoders* decoders = []() -> const SdlImageDecoders* {
    if (Sdl() == nullptr) return nullptr;
    static platform::SystemLibrary image("libSDL2_image-2.0.so.0");
    static SdlImageDecoders bound;
    image.Bind(bound.jpeg, "IMG_LoadJPG_RW");
    image.Bind(bound.bmp, "IMG_LoadBMP_RW");
    image.Bind(bound.ico, "IMG_LoadICO_RW");
    if (!image.complete()) {
      TLOG("SDL2_image not usable ({}); only PNG pictures are read", image.error());
      return nullptr;
    }
    return &bound;
  }();
  return decoders;
}

}  // namespace ui
