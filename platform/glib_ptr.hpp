#pragma once
// Ownership of GLib objects for the implementations built on GLib (gtk,
// secret); the core never includes this.

#include <glib-object.h>

#include <memory>

namespace platform {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Holds one reference of a GObject.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace platform
