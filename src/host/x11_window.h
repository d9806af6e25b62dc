// What the X server says of a window, where SDL's own record can be stale:
// a window manager may size a window otherwise than asked without SDL
// hearing of it, and without one a full-screen request changes nothing.
#pragma once

#include <SDL.h>

// The window's size as the X server has it; false on another video driver.
bool x11_window_size(SDL_Window* window, int* width, int* height);

// The window's client area on the screen, as the X server has it.
bool x11_window_frame(SDL_Window* window, int* x, int* y, int* width, int* height);

// True when a window manager that follows the extended hints runs (a
// full-screen request needs one).
bool x11_window_manager_running(SDL_Window* window);
