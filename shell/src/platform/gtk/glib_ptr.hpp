// Owning handles for GLib, GObject and WebKit values, and the one way a GError becomes an error
// value. Nothing in the GTK backend unrefs or frees by hand.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::gtk {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* value) const {
    if (value) Release(value);
  }
};

// A reference to a GObject (widgets excepted: their toplevels belong to GTK).
template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<g_object_unref>>;

// Takes over a reference the caller already holds (a "transfer full" return value).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Runs `release(object)` on the main thread: at once when the calling thread iterates the main
// loop, queued to it otherwise.
void release_on_main(gpointer object, void (*release)(gpointer));

// A reference of its own that copies of a callback can share. The copies may end anywhere (a
// responder's last copy often goes on a worker or the transfer thread), but WebKit and
// JavaScriptCore objects may only be let go of on the main thread: the last copy hands the
// reference back to it.
template <class T>
std::shared_ptr<T> share_among_copies(T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)),
                            [](T* held) { release_on_main(held, g_object_unref); });
}

// As above for a boxed type with its own reference functions.
template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
std::shared_ptr<T> share_boxed_among_copies(T* boxed) {
  return std::shared_ptr<T>(Ref(boxed), [](T* held) {
    release_on_main(held, [](gpointer object) { Unref(static_cast<T*>(object)); });
  });
}

// Memory GLib hands over to be freed with g_free.
template <class T>
using GMemoryPtr = std::unique_ptr<T, ReleaseWith<g_free>>;
using GCharPtr = GMemoryPtr<gchar>;
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, ReleaseWith<g_variant_unref>>;

// The text of an owned C string, empty for none.
inline std::string text_of(const GCharPtr& text) { return text ? std::string(text.get()) : ""; }

// Receives a GError from a GLib call and frees it.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { g_clear_error(&error_); }

  GError** out() { return &error_; }
  const char* message(const char* fallback = "unknown error") const {
    return error_ && error_->message ? error_->message : fallback;
  }
  // "<failed step>: <GLib's message>"
  Error to_error(std::string_view failed_step, const char* fallback = "unknown error") const;

 private:
  GError* error_ = nullptr;
};

}  // namespace shell::gtk
