// SDL2 and SDL2_image, opened when the kit first needs them: SDL2 for a window on a display or a
// picture that is no PNG, SDL2_image (with its many codecs) only for such a picture. A run that shows
// no window, as a silent install, maps neither, nor what they depend on.
#pragma once

#include <SDL.h>
#include <SDL_image.h>

namespace ui {

#define TESSARO_SDL_FUNCTIONS(F)                                                                    \
  F(SDL_ConvertSurfaceFormat) F(SDL_CreateRGBSurfaceWithFormat) F(SDL_CreateRenderer)               \
  F(SDL_CreateTexture) F(SDL_CreateWindow) F(SDL_DestroyRenderer) F(SDL_DestroyTexture)             \
  F(SDL_DestroyWindow) F(SDL_FreeSurface) F(SDL_GetDisplayUsableBounds) F(SDL_GetError)             \
  F(SDL_GetWindowID) F(SDL_HideWindow) F(SDL_InitSubSystem) F(SDL_LockSurface) F(SDL_LockTexture)   \
  F(SDL_MinimizeWindow) F(SDL_PollEvent) F(SDL_PushEvent) F(SDL_RWFromConstMem)                     \
  F(SDL_RaiseWindow) F(SDL_RegisterEvents) F(SDL_RenderClear) F(SDL_RenderCopy)                     \
  F(SDL_RenderPresent) F(SDL_RenderReadPixels) F(SDL_RestoreWindow) F(SDL_SetHint)                  \
  F(SDL_SetTextureBlendMode) F(SDL_SetWindowAlwaysOnTop) F(SDL_SetWindowHitTest)                    \
  F(SDL_SetWindowIcon) F(SDL_SetWindowPosition) F(SDL_SetWindowSize) F(SDL_SetWindowTitle)          \
  F(SDL_ShowWindow) F(SDL_UnlockSurface) F(SDL_UnlockTexture) F(SDL_WaitEvent)                      \
  F(SDL_WaitEventTimeout)

// The functions the kit calls, under their own names: Sdl()->SDL_CreateWindow(...).
struct SdlFunctions {
#define TESSARO_SDL_MEMBER(name) decltype(&::name) name;
  TESSARO_SDL_FUNCTIONS(TESSARO_SDL_MEMBER)
#undef TESSARO_SDL_MEMBER
};

// Null when the library or one of the functions is missing (logged once).
const SdlFunctions* Sdl();
// The decoders of SDL2_image for the formats the kit reads besides PNG, each called only for its own
// format (a guessing loader would try others, some of which have no header to judge).
struct SdlImageDecoders {
  decltype(&::IMG_LoadJPG_RW) jpeg;
  decltype(&::IMG_LoadBMP_RW) bmp;
  decltype(&::IMG_LoadICO_RW) ico;
};
// With SDL2 opened first; null when either library or a decoder is missing (logged once).
const SdlImageDecoders* SdlImage();

}  // namespace ui
