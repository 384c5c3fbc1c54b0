// File names as text, as gimp_filename_to_utf8 gives them.
#include "display-name.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace memory_host {

const char *display_name(DisplayNames &names, const char *filename) {
  if (!filename) return nullptr;
  std::list<DisplayName> &recent = names.recent;
  auto it = std::find_if(recent.begin(), recent.end(), [&](const DisplayName &n) { return n.filename == filename; });
  if (it == recent.end()) {
    std::unique_ptr<gchar, decltype(&g_free)> text(g_filename_display_name(filename), &g_free);
    if (recent.size() >= DisplayNames::kept) recent.pop_back();
    recent.push_front({filename, text.get()});
  } else if (it != recent.begin()) {
    recent.splice(recent.begin(), recent, it);  // moves the link, not the entry
  }
  return recent.front().text.c_str();
}

}  // namespace memory_host
