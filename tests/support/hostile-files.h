// Small brush files that ask a lot of the code around the loader: each one
// is a few bytes to a few megabytes, and each aims at one thing the tool
// does with what it read (matching presets to layers, drawing computed
// tips, fitting captions, writing JSON, holding descriptors, decoding).
// Written with the builder; the amplification benchmark and the tool's fuzz
// seeds use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "abr-builder.h"

namespace abr_builder::hostile {

// Version 6 (subversion 1): `samples` raw one-pixel samples without an
// identifier, and a "desc" section of `presets` empty presets (17 bytes
// each: an object of one-character class and no items), which name no
// sample. 8 192 and 131 072 make 2.8 MB.
Bytes unmatched_presets(size_t samples, size_t presets);

// Version 6 (subversion 1): one raw one-pixel sample, and `presets`
// computed presets of `diameter` pixels (41 bytes each: an object whose
// only item is its diameter). 16 of 5000 pixels make 789 bytes.
Bytes computed_presets(size_t presets, double diameter);

// Version 6 (subversion 1): one raw one-pixel sample, and `presets`
// presets of that sample, each `diameter` pixels and turned by `angle`
// degrees (objects of three items).
Bytes sampled_presets(size_t presets, double diameter, double angle);

// Version 6 (subversion 1): one raw sample of width x height pixels, and
// `presets` presets of it, each `diameter` pixels at `roundness` percent,
// turned by `angle` degrees (with `packbits`, the sample PackBits-coded:
// a 2500 x 2500 one in about 100 KB). 4 096 presets of 1 px of a
// 1 x 12 000 sample make about 570 KB.
Bytes shaped_presets(size_t presets, double diameter, double roundness, double angle, int32_t width, int32_t height,
                     bool packbits = false);

// Version 6 (subversion 1): one raw one-pixel sample, and `presets`
// presets of it, all named `name` (with no other setting: each keeps the
// tip as it is). 40 000 named "a" make about 1.9 MB.
Bytes same_named_presets(size_t presets, const std::u16string &name);

// Version 6 (subversion 1): one raw 8 x 8 sample and one sampled preset
// naming it, whose name is `characters` UTF-16 units long (alternating
// letters, so that no two neighbours are alike).
Bytes long_preset_name(size_t characters);

// Version 6 (subversion 1), no "desc" section: one raw one-pixel sample,
// then `count` samples of length zero (4 bytes each).
Bytes zero_length_samples(size_t count);

// Version 6 (subversion 1): one raw one-pixel sample, and a "desc" section
// whose preset list holds `presets` empty presets (as above).
Bytes empty_presets(size_t presets);

// Version 6 (subversion 1): one raw one-pixel sample, and a "desc" section
// whose preset list holds `count` booleans (5 bytes each).
Bytes boolean_list(size_t count);

// Version 6 (subversion 2): `brushes` PackBits samples of side x side
// pixels of `depth` bits (8 or 16), each row coded as repeats of 128 bytes
// (2 coded bytes for 128 bytes of samples, the most PackBits expands).
// 8 192 x 8 192 8-bit pixels in one brush is a 64 MiB raster from about
// 1.1 MB; 5 792 x 5 792 16-bit ones almost as much.
Bytes packbits_expanders(size_t brushes, int32_t side, int16_t depth = 8);

// The same, of width x height 8-bit pixels: 65 536 x 1 024 is a 64 MiB
// raster from a little less than 8 192 x 8 192 needs: fewer rows, fewer
// of the row lengths PackBits stores.
Bytes wide_expanders(size_t brushes, int32_t width, int32_t height);

// Version 6 (subversion 1): one raw sample of side x side 8-bit pixels whose
// data the file does not hold: the loader fills it with zeros (120 bytes
// for a 64 MiB layer at 8 192).
Bytes blank_sample(int32_t side);

// Version 6 (subversion 2): a "patt" section holding one zip-coded RGB
// pattern of pattern_side x pattern_side with a user and a sheet mask,
// every plane flat (4096 x 4096: 64 MiB of pixels from about 70 KB), then
// the samples of packbits_expanders(brushes, side).
Bytes textured_expanders(size_t brushes, int32_t side, int32_t pattern_side);

// Version 6 (subversion 1): one raw one-pixel sample, and a "patt" section
// of `count` 1 x 1 CMYK patterns without name or identifier, which are
// listed but not read (24 bytes each).
Bytes unread_patterns(size_t count);

// Version 6 (subversion 1): one raw one-pixel sample, and a "patt" section
// of `count` 1 x 1 gray patterns stored raw in an image list of one
// channel slot, without name or identifier (92 bytes each).
Bytes pixel_patterns(size_t count);

// Version 6 (subversion 1): one raw one-pixel sample, `presets` computed
// presets of `diameter` pixels (as computed_presets), and `patterns`
// zip-coded RGB patterns of side x side with a user and a sheet mask, each
// plane all zeros: about 4 KB for a 2048 x 2048 pattern.
Bytes computed_and_patterns(size_t presets, double diameter, size_t patterns, int32_t side);

}  // namespace abr_builder::hostile
