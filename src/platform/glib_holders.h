#pragma once
// Owning holders for GLib's reference rules, so that no early return leaks an object and no path
// frees one twice. Each holder owns exactly one reference (or one allocation) and drops it when it
// goes; `take` adopts a reference the caller already owns, `share` adds one. Same thread rules as
// the object held.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace velmo::glib {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct Free {
  void operator()(gpointer p) const { g_free(p); }
};
struct StrvFree {
  void operator()(gchar** p) const { g_strfreev(p); }
};
struct BytesUnref {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};

// A GObject of type T (GFile, GdkPixbuf, GDBusConnection, ...).
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;
// A string allocated by GLib (g_strdup, g_file_get_path, ...).
using Chars = std::unique_ptr<gchar, Free>;
// A NULL-terminated string vector (g_strsplit, g_application_command_line_get_arguments, ...).
using Strv = std::unique_ptr<gchar*, StrvFree>;
using Bytes = std::unique_ptr<GBytes, BytesUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Adopts the reference the caller owns (a constructor's "transfer full" result). Null stays null.
template <class T>
Object<T> take(T* object) {
  return Object<T>(object);
}

// Takes a reference of its own to an object someone else owns ("transfer none"). Null stays null.
template <class T>
Object<T> share(T* object) {
  if (object) g_object_ref(object);
  return Object<T>(object);
}

// Adopts a GLib string; null stays null.
inline Chars take_chars(gchar* text) { return Chars(text); }

// An owning GError slot: pass out() where GLib asks for a GError**; it is freed with the holder.
class OwnedError {
 public:
  OwnedError() = default;
  ~OwnedError() { g_clear_error(&error_); }
  OwnedError(const OwnedError&) = delete;
  OwnedError& operator=(const OwnedError&) = delete;
  OwnedError(OwnedError&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  OwnedError& operator=(OwnedError&& other) noexcept {
    if (this != &other) {
      g_clear_error(&error_);
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }

  // The slot to fill; any error it held before is freed first, so one holder can serve many calls.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or `fallback` when no error was set.
  std::string message_or(const char* fallback) const { return error_ ? error_->message : fallback; }

 private:
  GError* error_ = nullptr;
};

}  // namespace velmo::glib
