// Plain models for the tool's fuzz target to compare against: a caption
// fitted by walking over every cut, a tip drawn pixel by pixel, and the
// layout nlohmann gives a JSON document. Built without the fuzzer's
// coverage instrumentation, as reference-loader.h is: their loops are no
// paths of the tool's to explore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/computed-tip.h"

namespace reference_tool {

// The width of a text in a made-up font: each code point 0 to 12 pixels
// wide, some of them 0.
double text_width(const std::string &text);

// Characters (code points) of UTF-8 text.
size_t characters(const std::string &text);

// The caption of `name` in `room` pixels of that font, found by walking
// over every cut of the name cut to a caption's length, from the most
// characters kept.
std::string walked_caption(const std::string &name, double room);

// The pixels of a tip of `shape`, each worked out on its own.
std::vector<uint8_t> plain_tip(const abrlayers::computed_tip::Shape &shape);

// Whether `text` is a JSON document laid out exactly as nlohmann lays out
// the same document with `indent`, with DEL, the C1 controls and the
// bidirectional overrides and isolates written as \u escapes.
bool laid_out_as_nlohmann(const std::string &text, int indent);

}  // namespace reference_tool
