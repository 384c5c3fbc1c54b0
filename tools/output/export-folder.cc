// The export's folder and file names.
#include "output/export-folder.h"

#include <cctype>
#include <cstdio>
#include <functional>

namespace abrlayers {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  // The cast matters: tolower() is undefined for negative values, which bytes above 127 are where
  // char is signed.
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length of the valid UTF-8 sequence at the start of `s` (not empty),
// and its code point; 0 for a byte that begins none (a stray continuation
// byte, a sequence cut short, overlong, a surrogate or past U+10FFFF).
size_t utf8_length(std::string_view s, char32_t &c) {
  const unsigned char b = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  char32_t min = 0;
  if (b < 0x80) {
    c = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    const unsigned char k = static_cast<unsigned char>(s[i]);
    if ((k & 0xC0) != 0x80) return 0;
    c = (c << 6) | (k & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

// Removes the files of an earlier export from `dir`.
Status remove_export_files(const fs::path &dir) {
  std::error_code ec;
  // A folder that cannot be opened gives an empty loop and leaves the reason in ec, which is
  // reported after it.
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
    // A link of such a name goes too (the link, never what it points to).
    if ((!e.is_symlink(ec) && !e.is_regular_file(ec)) || !is_export_file(e.path().filename().string())) continue;
    // remove() returns false with ec clear when the file is already gone; that is no failure.
    if (!fs::remove(e.path(), ec) && ec)
      return Status::failure("cannot remove '" + e.path().string() + "': " + ec.message());
  }
  if (ec) return Status::failure("cannot read '" + dir.string() + "': " + ec.message());
  return {};
}

}  // namespace

std::string numbered_file(const char *stem, size_t index, const char *extension) {
  char name[64];
  snprintf(name, sizeof name, "%s-%03zu.%s", stem, index, extension);
  return name;
}

bool is_export_file(const std::string &name) {
  if (name == kManifest || name == kPipe || name == kPipePart) return true;
  const size_t dash = name.find('-');
  if (dash == std::string::npos) return false;
  const std::string stem = name.substr(0, dash);
  const size_t start = dash + 1;
  size_t dot = name.find('.', start);
  if (dot == std::string::npos || dot - start < 3) return false;
  for (size_t i = start; i < dot; i++)
    if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
  const std::string ext = name.substr(dot + 1);
  // A pattern's PNG, and its .pat where a format writes one.
  if (stem == kPatternStem) {
    if (ext == "png") return true;
    for (const FormatRow &r : format_rows())
      if (r.gimp_patterns && ext == "pat") return true;
    return false;
  }
  if (stem != kLayerStem && stem != kComputedStem && stem != kPresetStem) return false;
  for (const FormatRow &r : format_rows())
    if (ext == r.extension || (stem == kPresetStem && r.generated && ext == r.generated)) return true;
  return false;
}

std::string layer_file(size_t index, Format format) {
  return numbered_file(kLayerStem, index, format_row(format).extension);
}

std::string computed_file(size_t preset, Format format) {
  return numbered_file(kComputedStem, preset, format_row(format).extension);
}

std::string safe_file_name(std::string_view name) {
  std::string safe;
  while (!name.empty() && safe.size() < kMaxSafeName) {
    char32_t c = 0;
    const size_t n = utf8_length(name, c);
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    if (n == 0 || control || c == '/' || safe.size() + n > kMaxSafeName)
      safe += '_';
    else
      safe.append(name.substr(0, n));
    name.remove_prefix(n == 0 ? 1 : n);
  }
  if (!safe.empty() && safe[0] == '.') safe[0] = '_';
  return safe.empty() ? "brushes" : safe;
}

std::string file_base_name(const std::string &path) {
  std::string base = path == "-" ? "stdin" : fs::path(path).filename().string();
  if (size_t at = base.rfind(".abr"); at != std::string::npos) base.resize(at);
  return base;
}

std::string folder_name(const std::string &path, std::set<std::string> &taken) {
  const std::string safe = safe_file_name(file_base_name(path));
  // The names made from one base are tried in order, base, base-2,
  // base-3, ...; `taken` keeps the last number given to each base, under a
  // key no folder name can be (a folder name holds no '/'), so that the
  // next one starts after it: N files of one name take N steps, not N^2.
  const std::string key = "/" + lower(safe) + "/";
  size_t n = 1;
  auto last = taken.lower_bound(key);
  if (last != taken.end() && last->compare(0, key.size(), key) == 0) {
    n = std::stoul(last->substr(key.size())) + 1;
    taken.erase(last);
  }
  std::string name = n == 1 ? safe : safe + "-" + std::to_string(n);
  while (taken.count(lower(name))) name = safe + "-" + std::to_string(++n);
  taken.insert(lower(name));
  taken.insert(key + std::to_string(n));
  return name;
}

std::string pipe_name(const std::string &path) {
  std::string base = file_base_name(path);
  return base.empty() ? "brushes" : base;
}

Status EarlierExports::remove_rest() {
  std::error_code ec;
  for (const fs::path &f : folders) {
    if (Status s = remove_export_files(f); !s.ok()) return s;
    if (f != top && fs::is_empty(f, ec)) fs::remove(f, ec);
  }
  folders.clear();
  return {};
}

Status prepare_target(const fs::path &dir, bool force, std::set<std::string> &taken, EarlierExports &earlier) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {};
  if (!fs::is_directory(dir, ec)) return Status::failure("cannot write into '" + dir.string() + "': not a folder");
  if (fs::is_empty(dir, ec)) return {};
  if (!force)
    return Status::failure("'" + dir.string() +
                           "' is not empty; give --force to replace an earlier export there (only its files are "
                           "removed)");
  earlier.top = dir;
  earlier.folders.push_back(dir);
  std::set<std::string> reused;
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec) && fs::is_regular_file(e.path() / kManifest, ec)) {
      earlier.folders.push_back(e.path());
      reused.insert(lower(e.path().filename().string()));
    }
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
    if (!reused.count(lower(e.path().filename().string()))) taken.insert(lower(e.path().filename().string()));
  return {};
}

Status StagedOutput::commit(bool force) {
  return staging_.commit(
      {.is_export_file = is_export_file, .earlier = force, .last = kManifest, .placeholder = placeholder_});
}

// `path` is where the file is written; `shown` appears only in the failure message, so a staging
// path need not reach the user.
Status write_json(const std::string &path, const std::string &shown,
                  const std::function<void(json_stream::Writer &w)> &write) {
  safe_output::File f;
  Status s = f.open(path);
  if (s.ok()) {
    {
      // The writer is destroyed at the end of this block, before the line feed is written and the
      // stream closed.
      json_stream::Writer w(f.stream(), 2);
      write(w);
    }
    fputc('\n', f.stream());
    s = f.close();
  }
  if (!s.ok()) return Status::failure("cannot write '" + shown + "': " + s.message());
  return s;
}

}  // namespace abrlayers
