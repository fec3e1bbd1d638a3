#pragma once
// Ownership of GObjects and other GLib values by RAII: one reference, dropped
// when the pointer goes.

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>

namespace shell {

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

// The message of a GError, which it frees; `fallback` without one.
inline std::string take_error_text(GError*& error, std::string_view fallback) {
    std::string text(error != nullptr && error->message != nullptr ? error->message : fallback);
    g_clear_error(&error);
    return text;
}

}  // namespace shell
