// Lookup, load and protocol timings; load and protocol are set against a bare libbrotli decode
// of the same stream in the same run, and the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/bundle.hpp"
#include "assets/packer/pack.hpp"
#include "assets/protocol.hpp"
#include "tolvara_page_bundle.hpp"

namespace {

using tolvara::AssetBundle;
using tolvara::AssetEntry;

// Serves both as the prefix of the request URL and as the origin handed to serveAssetRequest, so
// the two match.
constexpr std::string_view origin = "tolvara://localhost";

// A deterministic script the size of the page's script chunk: code around an embedded JSON
// dictionary in a string literal, with words from a fixed pseudo-random sequence.
std::string syntheticScript(std::size_t size) {
  // The index in word() is taken modulo 16, so the table must keep 16 entries.
  static const char* const syllables[] = {"ka",  "lo",  "ther", "mi", "sa", "wa",  "ble", "tion",
                                          "pre", "ing", "ro",   "en", "ta", "dor", "qui", "ly"};
  // The generator only shifts and XORs, so a zero state would stay zero for good; the seed must
  // not be zero. A fixed seed gives the same script on every run.
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Joins one to three syllables, so words repeat often enough to compress, as dictionary text
  // does.
  auto word = [&]() {
    std::string w;
    const int parts = 1 + static_cast<int>(next() % 3);
    for (int p = 0; p < parts; ++p) w += syllables[next() % 16];
    return w;
  };
  std::string out =
      "\"use strict\";(self.webpackChunk=self.webpackChunk||[]).push([[42],{1234:(e,t,n)=>{"
      "n.d(t,{default:()=>r});const r=JSON.parse('[";
  // The length is checked only between entries, so the result ends near `size`, not exactly at it.
  for (int i = 0; out.size() < size - 64; ++i) {
    out += "{\"Karen\":\"\\u10" + std::to_string(10 + next() % 80) + word() +
           "\",\"Word Class\":" + (next() % 8 == 0 ? "\"(n.)\"" : "null") + ",\"English\":\"" + word() + " " + word() +
           "\",\"Burmese\":" + (next() % 3 == 0 ? "\"" + word() + "\"" : std::string("null")) +
           ",\"Karen Example\":null,\"English Example\":null,\"Burmese Example\":null},";
  }
  out += "]')}}]);\n";
  return out;
}

// The bundle the stream benchmarks read: the page's largest script if the page has a big one,
// else a bundle of one synthetic script.
struct ScriptBundle {
  std::string key;
  std::string label;
  // Size after decoding, or 0 if the trial load failed. It sizes the bare decode's buffer and
  // scales the throughput of the three stream benchmarks.
  std::size_t decodedSize = 0;
  AssetBundle bundle;
  std::vector<AssetEntry> entries;
  // This and the next two members, like `entries`, are filled only for the synthetic script. They
  // are kept beside the bundle made from them so that they live as long as it does.
  std::vector<std::uint8_t> ownStream;
  std::vector<std::string> ownKeys;
  std::vector<tolvara::Displacement> ownDisplacements;
};

// Made on the first call and then shared, so the stream benchmarks all work on the same bytes and
// their times can be divided by each other.
const ScriptBundle& scriptBundle() {
  static const std::unique_ptr<ScriptBundle> made = [] {
    auto s = std::make_unique<ScriptBundle>();
    const AssetBundle& page = tolvara::pageBundle();
    const AssetEntry* largest = nullptr;
    for (const AssetEntry& e : page.slots) {
      // Compares stored sizes, not decoded ones; on a tie the earlier slot stays.
      if (e.key.ends_with(".js") && (largest == nullptr || e.data.size() > largest->data.size())) {
        largest = &e;
      }
    }
    // The limit is in stored bytes: a largest script of 90,000 bytes is passed over for the
    // synthetic one.
    if (largest != nullptr && largest->data.size() > 100'000) {
      s->key = std::string(largest->key);
      s->label = "page script " + s->key;
      s->bundle = page;
    } else {
      const std::string script = syntheticScript(2'641'275);
      s->ownStream = tolvara::packer::compressFile({reinterpret_cast<const std::uint8_t*>(script.data()), script.size()});
      s->ownKeys = {"/_static/chunks/page.js"};
      const auto hash = tolvara::packer::buildPerfectHash(s->ownKeys);
      s->ownDisplacements = hash.displacements;
      s->entries = {{s->ownKeys[0], s->ownStream}};
      s->bundle = {hash.hashKey, s->ownDisplacements, s->entries};
      s->key = s->ownKeys[0];
      s->label = "synthetic script";
    }
    // A trial load finds the decoded size, which the stored entry is not asked for here.
    const auto loaded = s->bundle.load(s->key);
    s->decodedSize = loaded ? loaded->size() : 0;
    std::printf("stream benchmarks use the %s: %zu bytes stored, %zu decoded\n", s->label.c_str(),
                s->bundle.find(s->key)->data.size(), s->decodedSize);
    return s;
  }();
  return *made;
}

// Times lookups that hit. The keys are copied to strings before the loop, so the copying is not
// timed.
void findPageKeys(benchmark::State& state) {
  const AssetBundle& page = tolvara::pageBundle();
  std::vector<std::string> keys;
  for (const AssetEntry& e : page.slots) keys.emplace_back(e.key);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(page.find(keys[i]));
    // Wraps by comparison, which keeps a division out of the timed loop.
    if (++i == keys.size()) i = 0;
  }
  state.SetLabel(std::to_string(keys.size()) + " page keys in turn");
}
BENCHMARK(findPageKeys);

// Times lookups of 64 texts shaped like the page's chunk paths, which differ only in their number.
void findAbsentTexts(benchmark::State& state) {
  const AssetBundle& page = tolvara::pageBundle();
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back("/_static/chunks/missing-" + std::to_string(i) + ".js");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(page.find(texts[i]));
    if (++i == texts.size()) i = 0;
  }
}
BENCHMARK(findAbsentTexts);

// What any caller of libbrotli would do knowing the decoded size: one buffer, one call.
void bareBrotliDecode(benchmark::State& state) {
  const ScriptBundle& s = scriptBundle();
  // Looked up once outside the loop, so the baseline holds no lookup cost.
  const auto stream = s.bundle.find(s.key)->data;
  for (auto _ : state) {
    // Allocated and zero-filled on each pass, so the baseline pays for a fresh buffer too.
    std::vector<std::uint8_t> out(s.decodedSize);
    // In and out: the buffer's capacity before the call, the bytes written after it. It therefore
    // has to be set anew on each pass.
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.decodedSize));
}
BENCHMARK(bareBrotliDecode)->Unit(benchmark::kMillisecond);

// Times the whole load by key, lookup included, and frees the result within each pass.
void loadScript(benchmark::State& state) {
  const ScriptBundle& s = scriptBundle();
  for (auto _ : state) {
    auto loaded = s.bundle.load(s.key);
    if (!loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.decodedSize));
}
BENCHMARK(loadScript)->Unit(benchmark::kMillisecond);

void serveScript(benchmark::State& state) {
  const ScriptBundle& s = scriptBundle();
  tolvara::HttpRequest request;
  request.url = std::string(origin) + s.key;
  for (auto _ : state) {
    auto response = tolvara::serveAssetRequest(s.bundle, origin, request);
    // The size is the only check on the answer; an error response would normally differ in length.
    if (response.body.size() != s.decodedSize) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.decodedSize));
}
BENCHMARK(serveScript)->Unit(benchmark::kMillisecond);

// Keeps the console output and remembers each benchmark's median (or only) real time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  // With repetitions the single runs are stored first and the median then replaces them; without,
  // the first run stays. The bare function name is the key, so it must match the names main passes
  // to printRatio.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || run.run_type == Run::RT_Iteration) {
        const std::string name = run.run_name.function_name;
        if (median || times_.count(name) == 0) {
          // Adjusted times are in the benchmark's own unit, so two entries compare only if their
          // units agree; the three stream benchmarks all use milliseconds.
          times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
      }
    }
  }

  // Prints nothing if either benchmark was filtered out or the divisor is not positive. Times of
  // 5.5 over 5.0 print as 1.100x; the target is shown beside it, not enforced.
  void printRatio(const char* what, const char* over, const char* under, double target) const {
    const auto a = times_.find(over);
    const auto b = times_.find(under);
    if (a == times_.end() || b == times_.end() || b->second.real <= 0 || b->second.cpu <= 0) return;
    std::printf("%-44s %.3fx real time, %.3fx CPU time (target within %.2fx)\n", what, a->second.real / b->second.real,
                a->second.cpu / b->second.cpu, target);
  }

private:
  struct Times {
    double real;
    double cpu;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

// Builds the script bundle before the run so that compressing it falls in no timing, and prints
// the ratios after it, when the reporter has its times. The exit code does not depend on the
// ratios.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)scriptBundle();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.printRatio("load / bare libbrotli decode:", "loadScript", "bareBrotliDecode", 1.10);
  reporter.printRatio("serveAssetRequest / bare libbrotli decode:", "serveScript", "bareBrotliDecode", 1.15);
  benchmark::Shutdown();
  return 0;
}
