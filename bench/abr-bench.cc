// In-process benchmarks of the brush loader against the memory host.
//
//   Load/<file>     abr_load_image on a corpus file with a host that keeps
//                   no pixels and no call log (as `abrlayers list` runs it)
//   LoadPixels/<file> the same, the host writing and inverting every layer,
//                   each layer's pixels dropped once complete (as `export`)
//   LoadReport/<file> Load/<file> filling a load report (AbrLoadReport), as
//                   the tool loads
//   RleDecode       rle_decode of one grain tip's coded data from the stream
//   RawRead         a raw 1024 x 1024 brush read into its raster
//
// Usage: abr-bench --corpus=DIR [benchmark flags]; DIR holds the files made
// by abr-make-corpus and its corpus.txt.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "abr-builder.h"
#include "abr.h"
#include "memory-host.h"

namespace {

struct CorpusFile {
  std::string name;
  long long brushes = 0, pixels = 0, runs = 0, largest = 0;
};

std::string corpus_dir = ".";

std::vector<CorpusFile> read_manifest() {
  std::vector<CorpusFile> files;
  std::ifstream in(corpus_dir + "/corpus.txt");
  CorpusFile f;
  while (in >> f.name >> f.brushes >> f.pixels >> f.runs >> f.largest) files.push_back(f);
  return files;
}

void quiet_host(bool store_pixels) {
  memory_host::host().store_pixels = store_pixels;
  memory_host::host().keep_logs = false;
  memory_host::reset();
  memory_host::host().on_layer_complete = [](memory_host::Layer &layer) { std::vector<guint8>().swap(layer.pixels); };
  memory_host::capture_messages();
}

void BM_Load(benchmark::State &state, const CorpusFile &file, bool store_pixels, bool report) {
  std::string path = corpus_dir + "/" + file.name;
  quiet_host(store_pixels);
  AbrLoadReport filled;
  AbrLoadSettings settings;
  if (report) settings.report = &filled;
  for (auto _ : state) {
    memory_host::reset();
    gint32 image = abr_load_image_with(path.c_str(), settings);
    if (image == -1) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image);
  }
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(file.pixels), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["brushes"] = static_cast<double>(file.brushes);
}

// A file holding just the coded data of one brush.
struct CodedFile {
  std::string path;
  size_t rows = 0, size = 0;
};

CodedFile write_coded(const std::string &name, const abr_builder::Bytes &data, size_t rows, size_t size) {
  CodedFile f{corpus_dir + "/" + name, rows, size};
  abr_builder::write_file(f.path, data);
  return f;
}

void BM_RleDecode(benchmark::State &state) {
  // Grain: segments of 1 to 4 equal bytes, as in the corpus' tips.
  const int w = 1000, h = 1000;
  abr_builder::Bytes px(size_t(w) * h);
  uint32_t x = 12345;
  for (size_t i = 0; i < px.size();) {
    x = x * 1103515245u + 12345u;
    size_t len = 1 + ((x >> 16) % 4);
    for (size_t k = 0; k < len && i < px.size(); k++) px[i++] = static_cast<uint8_t>(x >> 24);
  }
  CodedFile f = write_coded("rle-decode.bin", abr_builder::packbits_data(px, w, h), h, px.size());

  AbrStreamPtr abr = abr_stream_open(f.path.c_str());
  std::vector<guint8> raster(f.size);
  for (auto _ : state) {
    abr_stream_seek(abr.get(), 0, SEEK_SET);
    rle_decode(abr.get(), raster.data(), raster.size(), static_cast<gint32>(f.rows));
    benchmark::DoNotOptimize(raster.data());
  }
  if (memcmp(raster.data(), px.data(), px.size()) != 0) state.SkipWithError("decoded pixels differ");
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(px.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RawRead(benchmark::State &state) {
  const size_t size = 1024 * 1024;
  CodedFile f = write_coded("raw-read.bin", abr_builder::pattern(size), 1024, size);
  AbrStreamPtr abr = abr_stream_open(f.path.c_str());
  std::vector<guint8> raster(size);
  for (auto _ : state) {
    abr_stream_seek(abr.get(), 0, SEEK_SET);
    abr_stream_read(abr.get(), raster.data(), size);
    benchmark::DoNotOptimize(raster.data());
  }
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args;
  for (int i = 0; i < argc; i++) {
    if (strncmp(argv[i], "--corpus=", 9) == 0)
      corpus_dir = argv[i] + 9;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  std::vector<CorpusFile> files = read_manifest();
  if (files.empty()) {
    fprintf(stderr, "abr-bench: no corpus in %s (run abr-make-corpus %s first)\n", corpus_dir.c_str(),
            corpus_dir.c_str());
    return 1;
  }
  for (const CorpusFile &f : files)
    benchmark::RegisterBenchmark(("Load/" + f.name).c_str(), BM_Load, f, false, false)->Unit(benchmark::kMillisecond);
  for (const CorpusFile &f : files)
    benchmark::RegisterBenchmark(("LoadReport/" + f.name).c_str(), BM_Load, f, false, true)
        ->Unit(benchmark::kMillisecond);
  for (const CorpusFile &f : files)
    benchmark::RegisterBenchmark(("LoadPixels/" + f.name).c_str(), BM_Load, f, true, false)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RleDecode", BM_RleDecode)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("RawRead", BM_RawRead)->Unit(benchmark::kMicrosecond);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
