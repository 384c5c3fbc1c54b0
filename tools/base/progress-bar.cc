// Progress on a terminal: "label [#####.....]  42%  12 / 30", and with
// several files "  file 3/300, 2 min left".
#include "base/progress-bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/escaped.h"

namespace abrlayers::progress_bar {

int terminal_columns(FILE *out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

ProgressBar::ProgressBar(FILE *out, bool enabled) : out_(out), enabled_(enabled) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::init(const std::string &text) {
  if (!enabled_) return;
  // The file's name, as every line of the tool shows it.
  label_ = abrlayers::escaped(text);
  fraction_ = 0;
  count_.clear();
  draw(true);
}

void ProgressBar::update(double fraction) {
  if (!enabled_) return;
  // Drawn as whole percents and bar cells: a fraction that is no number
  // would convert to no int.
  fraction_ = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
}

void ProgressBar::set_text(const std::string &text) {
  if (!enabled_) return;
  count_ = text;
  draw(fraction_ >= 1.0);
}

void ProgressBar::text(const std::string &t, bool whole_line) {
  bool was_shown = shown_;
  clear();
  // One write a message: standard error is unbuffered, and a run of many
  // small files says a line or two for each.
  if (whole_line && (t.empty() || t.back() != '\n'))
    fputs((t + '\n').c_str(), out_);
  else
    fputs(t.c_str(), out_);
  fflush(out_);
  if (was_shown) draw(true);
}

void ProgressBar::file(size_t number, size_t count) {
  if (number <= 1) started_ = std::chrono::steady_clock::now();
  file_ = number;
  files_ = count;
}

std::string time_left_text(double seconds) {
  const long s = std::lround(std::ceil(std::max(seconds, 0.0)));
  if (s < 60) return std::to_string(std::max(s, 1L)) + " s";
  const long minutes = (s + 59) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h" + (minutes % 60 ? " " + std::to_string(minutes % 60) + " min" : "");
}

std::string ProgressBar::files_text() const {
  if (files_ < 2 || file_ == 0) return "";
  std::string text = "  file " + std::to_string(file_) + "/" + std::to_string(files_);
  // The files done, and the part of this one, by the time they took.
  const double done = double(file_ - 1) + fraction_;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (file_ > 1 && done > 0 && elapsed >= 1)
    text += ", " + time_left_text(elapsed / done * (double(files_) - done)) + " left";
  return text;
}

void ProgressBar::clear() {
  if (!shown_) return;
  fputs("\r\033[K", out_);
  fflush(out_);
  shown_ = false;
}

void ProgressBar::draw(bool force) {
  auto now = std::chrono::steady_clock::now();
  // Thousands of small brushes must not flood the terminal.
  if (!force && shown_ && now - last_draw_ < std::chrono::milliseconds(50)) return;
  last_draw_ = now;

  int columns = terminal_columns(out_);
  char tail[128];
  snprintf(tail, sizeof tail, " %3d%%  %s%s", static_cast<int>(std::floor(fraction_ * 100 + 0.5)), count_.c_str(),
           files_text().c_str());
  std::string label = label_;
  int room = columns - 1 - static_cast<int>(strlen(tail));
  int bar = std::clamp(room / 3, 10, 40);
  int label_room = room - bar - 3;
  if (label_room < 0) {
    label.clear();
    bar = std::max(0, room - 2);
  } else if (static_cast<int>(label.size()) > label_room) {
    // Keep the end of the label; never cut a UTF-8 sequence in half.
    size_t start = label.size() - static_cast<size_t>(std::max(0, label_room - 3));
    while (start < label.size() && (static_cast<unsigned char>(label[start]) & 0xC0) == 0x80) start++;
    label = "..." + label.substr(start);
  }
  int filled = static_cast<int>(std::floor(fraction_ * bar));
  std::string line = "\r";
  if (!label.empty()) line += label + " ";
  if (bar > 0) line += "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]";
  line += tail;
  line += "\033[K";
  fputs(line.c_str(), out_);
  fflush(out_);
  shown_ = true;
}

}  // namespace abrlayers::progress_bar
