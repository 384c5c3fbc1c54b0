// The files of list, presets and patterns, one after another.
#include "commands/file-listing.h"

#include <cstdio>

#include "base/escaped.h"
#include "base/exit-status.h"
#include "output/manifest.h"

namespace abrlayers {

namespace {

// The documents of several files as one JSON array: indented ones in the
// array as the writer lays it out, one-line ones a line each.
class Documents {
 public:
  Documents(const Listing &listing) : listing_(listing), several_(listing.files.size() > 1) {
    if (!listing_.json || !several_) return;
    if (listing_.compact)
      fputs("[", stdout);
    else
      indented_.begin_array();
  }
  ~Documents() = default;

  // The writer for the next file's document.
  json_stream::Writer &next() {
    if (!listing_.compact) return indented_;
    if (several_) fputs(count_++ == 0 ? "\n" : ",\n", stdout);
    return compact_;
  }
  // After each document.
  void done() {
    json_stream::Writer &w = listing_.compact ? compact_ : indented_;
    w.flush();
    if (!several_) printf("\n");
    fflush(stdout);
  }
  void end() {
    if (!listing_.json || !several_) return;
    if (listing_.compact) {
      fputs(count_ == 0 ? "]\n" : "\n]\n", stdout);
    } else {
      indented_.end_array();
      indented_.flush();
      printf("\n");
    }
    fflush(stdout);
  }

 private:
  const Listing &listing_;
  const bool several_;
  size_t count_ = 0;
  json_stream::Writer indented_{stdout, 2};
  json_stream::Writer compact_{stdout, -1};
};

}  // namespace

int list_files(Session &session, const Listing &listing, const ShowFile &show) {
  const bool several = listing.files.size() > 1;
  int status = kExitOk;
  Documents documents(listing);
  for (const std::string &file : listing.files) {
    if (several && !listing.json) {
      printf("file %s\n", escaped(file).c_str());
      fflush(stdout);
    }
    // The loader runs, its messages printed as ever: it tells which samples
    // become layers, and its walk finds the sections; a file without sampled
    // brushes still has its presets and patterns.
    LoadRequest how = listing.how;
    how.file = file;
    how.several = several;
    LoadedFile l = load_with_presets(session, how);
    const bool gave_it = gave_what_is_asked(listing.asks, l);
    if (gave_it) {
      if (show(file, l, listing.json ? &documents.next() : nullptr) != kExitOk) status = kExitFailed;
      if (listing.json) documents.done();
      fflush(stdout);
    } else if (listing.json) {
      // A file that gave nothing has the same document in every command.
      manifest::write_failed(documents.next(), file, l.result);
      documents.done();
    }
    if (session.end_file(how, Session::ended(gave_it)) != kExitOk) status = kExitFailed;
  }
  documents.end();
  return status;
}

}  // namespace abrlayers
