// A one-line progress bar on standard error, fed by the loader's progress
// calls, that steps aside for messages so that they stay whole lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace abrlayers::progress_bar {

class ProgressBar {
 public:
  // `enabled`: draw the bar at all (usually: standard error is a terminal).
  ProgressBar(FILE *out, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // The loader's three progress calls: a new file's text (its name), the
  // fraction done, and the text beside it (the count of brushes).
  void init(const std::string &text);
  void update(double fraction);
  void set_text(const std::string &text);
  // Writes a message or printed text, bar cleared first. With `whole_line`
  // a line feed is added unless the text ends with one.
  void text(const std::string &t, bool whole_line);
  // Removes the bar (until the next progress call).
  void clear();
  // With several files, the one loaded next is file `number` (from 1) of
  // `count`: the bar shows "12/300" and, once a file is done, an estimate
  // of the time left by the time the files before it took.
  void file(size_t number, size_t count);

 private:
  void draw(bool force);
  std::string files_text() const;

  FILE *out_;
  bool enabled_;
  bool shown_ = false;
  std::string label_;
  std::string count_;
  double fraction_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  size_t file_ = 0, files_ = 0;  // no count of files: 0
  std::chrono::steady_clock::time_point started_{};
};

// "2 h 5 min", "3 min", "40 s": a time left, rounded up.
std::string time_left_text(double seconds);

// The terminal's width in columns, or 80.
int terminal_columns(FILE *out);

}  // namespace abrlayers::progress_bar
