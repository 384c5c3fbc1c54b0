// A brush file as the loader can read it: by its name, which it opens and
// seeks in. Standard input ("-") and pipes or sockets given by name cannot
// be sought in, so they are first read to their end into a file of a private
// temporary folder, named as the given file is named (standard input as
// "stdin"), and the loader reads that copy. Texts the loader makes name the
// copy; renamed() turns them back into texts that name the file as given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/interrupt.h"
#include "base/limits.h"
#include "status.h"

namespace abrlayers::input_file {

class Input {
 public:
  Input() = default;
  ~Input();  // removes the copy and its folder (on an interruption too)
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;

  // Prepares `given` for the loader, with `max_bytes` for a copy; a copy
  // that would not fit into the free space of its file system is refused
  // as well, before that space is filled, and one from a file whose size
  // is known before anything is copied. A failure is the tool's own
  // message saying what went wrong (nothing is then loaded).
  abrlayers::Status prepare(const std::string &given, uint64_t max_bytes = abrlayers::kToolLimits.max_input_bytes);

  // The name to give the loader.
  const std::string &path() const { return path_; }
  bool copied() const { return !folder_.empty(); }
  // `text` with every mention of the copy made a mention of the given file.
  std::string renamed(const std::string &text) const;

 private:
  void remove();
  std::string path_;
  std::string folder_;      // the temporary folder, when copied
  std::string copy_name_;   // how texts name the copy (its path)
  std::string given_name_;  // what they should say instead
  std::unique_ptr<interrupt::Cleanup> cleanup_;
};

// True when `given` is "-" or names a pipe or socket.
bool needs_copy(const std::string &given);

}  // namespace abrlayers::input_file
