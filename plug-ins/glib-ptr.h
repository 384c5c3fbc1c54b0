// Owning pointers for memory from GLib's allocator.
#pragma once

#include <glib.h>

#include <memory>

struct GFreeDeleter {
  void operator()(void *p) const { g_free(p); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GBytePtr = std::unique_ptr<guint8, GFreeDeleter>;
