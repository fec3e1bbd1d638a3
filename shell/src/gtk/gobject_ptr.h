#pragma once
// Ownership of GObjects and other GLib values by RAII: one reference, dropped
// when the pointer goes.

#include <glib-object.h>

#include <memory>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (a *_new() result, a "transfer full").
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of its own to an object the caller does not own.
template <class T>
GObjectPtr<T> share(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

struct GFree {
    void operator()(gpointer data) const { g_free(data); }
};

// A GLib-allocated text, freed with g_free.
using GText = std::unique_ptr<char, GFree>;

}  // namespace shell::gtk
