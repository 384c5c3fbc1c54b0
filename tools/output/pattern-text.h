// Patterns as the tool writes them: their mode, depth and compression as
// text, a pattern's JSON, and its pixels for the PNG writer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "abr-patterns.h"

namespace abrlayers {

// "raw", "packbits", "zip", "zip-predicted".
std::string compression_name(int compression);

// The distinct values of the pattern's planes, in plane order, joined with
// ",": "8", "8,16"; "raw", "raw,packbits"; "-" for a pattern not read.
std::string depth_text(const abr_patterns::Pattern &p);
std::string compression_text(const abr_patterns::Pattern &p);

// {"index", "name" (as shown), "stored_name", "id", "mode", "width",
// "height"}, then for a pattern that was read "channels", "depth" (of its
// first colour plane), "compression" (compression_text) and "planes"
// ([{"slot", "depth", "compression", "mask"}]), or else "not_read" (the
// reason).
nlohmann::ordered_json pattern_json(const abr_patterns::Pattern &p);

}  // namespace abrlayers
