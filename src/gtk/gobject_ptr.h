/*
 * Deleters that let std::unique_ptr own GLib resources: one GObject reference, a GError, or memory
 * freed with g_free.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace corvanta::shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        // A null pointer is skipped, so an empty pointer is released without a call.
        if (object) g_object_unref(object);
    }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    // g_free accepts null, so no check is needed.
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

}  // namespace corvanta::shell::gtk
