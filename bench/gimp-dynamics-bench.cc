// GIMP dynamics and tool presets from presets' dynamics: reading a preset's
// dynamics from its descriptor, mapping them, and the text of a .gdyn
// (every output with all its curves, about 210 KB) and of a .gtp, with the
// bytes each makes.
#include <benchmark/benchmark.h>

#include "abr-builder.h"
#include "abr-dynamics.h"
#include "abr-presets.h"
#include "output/gimp-dynamics.h"
#include "output/gimp-tool-preset.h"

namespace {

namespace desc = abr_builder::desc;

desc::Item brvr(const std::string &key, int control, double jitter) {
  return {key, desc::object(u"", "brVr",
                            {{"bVTy", desc::integer(control)},
                             {"fStp", desc::integer(25)},
                             {"jitter", desc::unit_float("#Prc", jitter)},
                             {"Mnm ", desc::unit_float("#Prc", 0)}})};
}

// A pack of 64 presets, each sized by pressure with its own minimum, its
// angle jittered, scattered.
abr_presets::Presets pack() {
  std::vector<abr_builder::Bytes> presets;
  for (int i = 0; i < 64; i++)
    presets.push_back(desc::preset(u"Preset", "sampledBrush", desc::tip(30, 25, 0, 100, "id"),
                                   {{"useTipDynamics", desc::boolean(true)},
                                    brvr("szVr", 2, 0),
                                    {"minimumDiameter", desc::unit_float("#Prc", i)},
                                    brvr("angleDynamics", 0, 20),
                                    {"useScatter", desc::boolean(true)},
                                    brvr("scatterDynamics", 0, 120)}));
  return abr_presets::read_desc(desc::presets_section(presets));
}

void BM_ReadAndMap(benchmark::State &state) {
  const abr_presets::Presets p = pack();
  for (auto _ : state)
    for (size_t i = 0; i < p.size(); i++)
      benchmark::DoNotOptimize(abrlayers::gimp_dynamics::from(abr_dynamics::read(p.entry(i))));
  state.SetItemsProcessed(int64_t(state.iterations() * p.size()));
}
BENCHMARK(BM_ReadAndMap);

void BM_GdynText(benchmark::State &state) {
  const abr_presets::Presets p = pack();
  const abrlayers::gimp_dynamics::Dynamics g = abrlayers::gimp_dynamics::from(abr_dynamics::read(p.entry(10)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string t = abrlayers::gimp_dynamics::text(g, "Pack: Preset");
    bytes = t.size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["file_bytes"] = double(bytes);
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_GdynText);

void BM_GtpText(benchmark::State &state) {
  const abr_presets::Presets p = pack();
  const abr_dynamics::Dynamics d = abr_dynamics::read(p.entry(10));
  const abrlayers::gimp_tool_preset::Fields f =
      abrlayers::gimp_tool_preset::fields(d, "Preset", "Brush", "Pack: Preset", 120);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string t = abrlayers::gimp_tool_preset::text(f);
    bytes = t.size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["file_bytes"] = double(bytes);
}
BENCHMARK(BM_GtpText);

}  // namespace

BENCHMARK_MAIN();
