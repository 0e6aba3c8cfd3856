// The test's and benchmarks' way to the window under test on their private
// X server: no window manager, so the program's window is a child of the root.
#pragma once

#include <X11/Xlib.h>

#include <cstring>

// The mapped top-level window with this title, or 0.
inline Window find_window(Display* display, const char* title) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; i++) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name && std::strcmp(name, title) == 0 &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}
