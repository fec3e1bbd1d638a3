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

// A GLib-allocated text as a string, which it frees; empty for none.
inline std::string take_text(char* text) {
    GText owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// A value of a type with its own release function (boxed and reference-counted
// GLib types that are not GObjects).
template <auto Release>
struct CallRelease {
    template <class T>
    void operator()(T* value) const {
        Release(value);
    }
};
template <class T, auto Release>
using GPtr = std::unique_ptr<T, CallRelease<Release>>;

using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GUriPtr = GPtr<GUri, g_uri_unref>;
using GVariantPtr = GPtr<GVariant, g_variant_unref>;

// The message of a GError, which it frees; `fallback` without one.
inline std::string take_error_text(GError*& error, std::string_view fallback) {
    std::string text(error != nullptr && error->message != nullptr ? error->message : fallback);
    g_clear_error(&error);
    return text;
}

}  // namespace shell
