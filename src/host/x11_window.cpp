/*
 * Asks the X server about a window through the display and window handles that SDL holds for it.
 * Each query first gets those handles from one helper and gives up early when SDL runs on another
 * video driver; builds without X11 give the same fallback answers. The two geometry queries then
 * fail, while the window manager query answers true.
 */
#include "host/x11_window.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
bool x11_of(SDL_Window* window, Display** display, Window* xwindow) {
    SDL_SysWMinfo info;
    // SDL fills the structure only when the caller has first put its version in.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return *display != nullptr;
}
#endif

}  // namespace

bool x11_window_size(SDL_Window* window, int* width, int* height) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display;
    Window xwindow;
    if (!x11_of(window, &display, &xwindow)) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xwindow, &attributes)) return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
#else
    (void)window;
    (void)width;
    (void)height;
    return false;
#endif
}

bool x11_window_frame(SDL_Window* window, int* x, int* y, int* width, int* height) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display;
    Window xwindow, child;
    if (!x11_of(window, &display, &xwindow)) return false;
    XWindowAttributes attributes;
    // The attributes' own x and y are relative to the parent, which can be a manager's frame.
    // Translating the window's corner (0, 0) to its root gives the screen position.
    if (!XGetWindowAttributes(display, xwindow, &attributes) ||
        !XTranslateCoordinates(display, xwindow, attributes.root, 0, 0, x, y, &child))
        return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
#else
    (void)window;
    (void)x;
    (void)y;
    (void)width;
    (void)height;
    return false;
#endif
}

bool x11_window_manager_running(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display;
    Window xwindow;
    if (!x11_of(window, &display, &xwindow)) return true;
    // An extended-hints window manager names a check window on the root, and
    // the check window names itself; a manager that has gone leaves the
    // root's property behind, naming a window that no longer exists.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    // With only-if-exists set, None means no client has interned the name, so no manager can have
    // set the property.
    if (check == None) return false;
    auto window_property = [&](Window of, Window* out) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool ok = XGetWindowProperty(display, of, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                                     &data) == Success &&
                  type == XA_WINDOW && format == 32 && items == 1 && data;
        // Xlib hands over format-32 items as longs, even where a long has 64 bits.
        if (ok) *out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return ok;
    };
    Window named = None, self = None;
    if (!window_property(DefaultRootWindow(display), &named)) return false;
    // Errors of earlier requests must reach the old handler, so they are flushed out before the
    // swap. The temporary handler then swallows the BadWindow of a vanished check window, which
    // Xlib's default handler would answer by ending the process.
    XSync(display, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    bool alive = window_property(named, &self);
    XSync(display, False);
    XSetErrorHandler(previous);
    // An id reused by an unrelated window fails here, as that window does not name itself.
    return alive && self == named;
#else
    (void)window;
    return true;
#endif
}
