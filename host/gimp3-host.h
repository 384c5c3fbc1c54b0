// The host of the brush loader on libgimp-3.0: the libgimp 2 calls the loader
// makes (gimp2-api.h) carried out through GimpImage, GimpLayer and a
// GeglBuffer for each drawable, and the registration the loader's query()
// makes, kept so that the GIMP 3 procedure is registered with the same texts.
#pragma once

#include <string>

namespace gimp3_host {

// What the loader's query() registered: its procedure's name and texts, its
// MIME type and its extensions, prefixes and magics.
struct Registration {
  std::string name, blurb, help, author, copyright, date, menu_label;
  std::string mime_types;
  std::string extensions, prefixes, magics;
};

// Runs the loader's query() once and gives what it registered.
const Registration &registration();

}  // namespace gimp3_host
