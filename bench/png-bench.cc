// PNG settings for `abrlayers export`, measured on real-shaped tips: the
// first brushes of a corpus file, loaded through the memory host, encoded
// with each zlib level, strategy and PNG filter. Reports the time per tip
// and the bytes written (counter "ratio": PNG bytes / pixels).
//
// Usage: abr-png-bench --corpus=DIR [--file=v6-packbits-1000.abr] [benchmark flags]
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abr.h"
#include "memory-host.h"
#include "output/png-writer.h"

namespace {

// Both settings are read once, when the first benchmark calls tips(), so main has to fill them
// from the flags before it runs the benchmarks. Each run then encodes the tips held in memory, and
// file loading stays out of the timed loop.
std::string corpus_dir = "build-bench/corpus";
std::string corpus_file = "v6-packbits-1000.abr";

struct Tip {
  int width, height;
  std::vector<guint8> pixels;
};

// The static is initialised on the first call and shared by all settings, so they are compared on
// the same tips, at most eight. It stays empty when no layer completes, which encode() checks
// before its modulo.
const std::vector<Tip> &tips() {
  static std::vector<Tip> loaded = [] {
    std::vector<Tip> out;
    memory_host::Host &h = memory_host::host();
    memory_host::capture_messages();
    h.keep_logs = false;
    h.store_pixels = true;
    h.on_layer_complete = [&](memory_host::Layer &l) {
      if (out.size() < 8) out.push_back({l.width, l.height, std::move(l.pixels)});
      // Swapping with a temporary frees the buffer at once, where clear() would keep its capacity;
      // layers past the eighth thus don't pile up in memory.
      std::vector<guint8>().swap(l.pixels);
    };
    abr_load_image((corpus_dir + "/" + corpus_file).c_str());
    // The callback refers to the local `out`, so it must be gone before this lambda returns.
    h.on_layer_complete = nullptr;
    memory_host::reset();
    return out;
  }();
  return loaded;
}

void encode(benchmark::State &state) {
  abrlayers::png_writer::Compression c;
  c.level = static_cast<int>(state.range(0));
  c.strategy = static_cast<int>(state.range(1));
  c.filters = static_cast<int>(state.range(2));
  const std::vector<Tip> &t = tips();
  if (t.empty()) {
    state.SkipWithError("no tips: give --corpus=DIR");
    return;
  }
  size_t bytes = 0, pixels = 0, i = 0;
  for (auto _ : state) {
    const Tip &tip = t[i++ % t.size()];
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    abrlayers::Status s =
        abrlayers::png_writer::write(f, tip.pixels.data(), tip.width, tip.height, abrlayers::png_writer::Form::gray, c);
    // Closing flushes the stream and settles `buf` and `len`; the buffer is then the caller's to
    // free.
    fclose(f);
    free(buf);
    if (!s.ok()) state.SkipWithError(s.message().c_str());
    bytes += len;
    pixels += tip.pixels.size();
  }
  state.counters["ratio"] = double(bytes) / double(pixels);
  state.counters["Mpixel/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void settings(benchmark::internal::Benchmark *b) {
  b->ArgNames({"level", "strategy", "filter"});
  // Run-length and Huffman-only coding skip the match search that levels tune, so they get level 1
  // alone: 5 filters x (2 x 3 + 2) = 40 settings.
  for (int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_PAETH, PNG_ALL_FILTERS})
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY})
      for (int level : {1, 3, 6})
        if (strategy == Z_DEFAULT_STRATEGY || strategy == Z_FILTERED || level == 1) b->Args({level, strategy, filter});
  // Level 0 stores without compressing, as a baseline.
  b->Args({0, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE});
}

BENCHMARK(encode)->Apply(settings)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> rest;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "--corpus=", 9) == 0)
      corpus_dir = argv[i] + 9;
    else if (strncmp(argv[i], "--file=", 7) == 0)
      corpus_file = argv[i] + 7;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
