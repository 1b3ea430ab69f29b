// The cost of masking learnt secrets in one log line as their number grows. The reference is
// the credential rules alone on the same line (what every line costs with no secret learnt);
// a naive search per secret would grow linearly with the count, the automaton should not.
#include "app/known_secrets.hpp"
#include "app/redact.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A typical provider line: a URL with credentials, some prose, a JSON fragment.
const std::string kLine =
    "[xt:catalog] get_live_streams failed for holdout at http://provider.example:8080/player_api.php?"
    "username=holdout&password=p%40ss&action=get_live_streams after 3 tries: {\"status\":503,\"message\":"
    "\"Service Unavailable\",\"retry\":true} (playlist 'Home', 21344 channels)";

void BM_RulesOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::redact_patterns(kLine));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(BM_RulesOnly);

void BM_LearntSecrets(benchmark::State& state) {
  app::KnownSecrets secrets;
  for (int64_t i = 0; i < state.range(0); ++i) secrets.learn("pw-" + std::to_string(i * 7919) + "-x");
  secrets.mask(kLine);  // builds the automaton outside the timed loop
  for (auto _ : state) benchmark::DoNotOptimize(app::redact_patterns(secrets.mask(kLine)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(BM_LearntSecrets)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// What one new secret costs: the next line rebuilds the automaton.
void BM_RebuildAfterLearning(benchmark::State& state) {
  app::KnownSecrets secrets;
  for (int64_t i = 0; i < state.range(0); ++i) secrets.learn("pw-" + std::to_string(i * 7919) + "-x");
  int64_t n = state.range(0);
  for (auto _ : state) {
    secrets.learn("pw-new-" + std::to_string(n++));
    benchmark::DoNotOptimize(secrets.mask(kLine));
  }
}
BENCHMARK(BM_RebuildAfterLearning)->Arg(100)->Arg(1000);

}  // namespace
