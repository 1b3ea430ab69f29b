// The hot paths of every page call and every page request: recognising a command name and
// answering a request on the internal origin. Compare names against a std::unordered_map lookup
// of the same set, which allocates nothing either but hashes the whole name.
#include "app/content.hpp"
#include "host/commands.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>

static void BM_CommandIndex(benchmark::State& state) {
  const std::string names[] = {"receiver_regenerate_code", "warmup_ack", "no_such_command_here", "Sniff_page"};
  for (auto _ : state)
    for (const auto& n : names) benchmark::DoNotOptimize(host::command_index(n));
}
BENCHMARK(BM_CommandIndex);

static void BM_HashSetReference(benchmark::State& state) {
  std::unordered_set<std::string_view> set(host::kCommandNames.begin(), host::kCommandNames.end());
  const std::string names[] = {"receiver_regenerate_code", "warmup_ack", "no_such_command_here", "Sniff_page"};
  for (auto _ : state)
    for (const auto& n : names) benchmark::DoNotOptimize(set.count(n));
}
BENCHMARK(BM_HashSetReference);

static void BM_ContentLookupHome(benchmark::State& state) {
  auto table = app::ContentTable::from_resources("/web");
  for (auto _ : state) benchmark::DoNotOptimize(app::lookup_content(table, "tamo://localhost/", "tamo://localhost"));
}
BENCHMARK(BM_ContentLookupHome);

static void BM_ContentLookupFallback(benchmark::State& state) {
  auto table = app::ContentTable::from_resources("/web");
  for (auto _ : state)
    benchmark::DoNotOptimize(app::lookup_content(table, "tamo://localhost/no/such/route?x=1", "tamo://localhost"));
}
BENCHMARK(BM_ContentLookupFallback);
