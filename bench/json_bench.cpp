// The JSON readers over one object of many keys, which a reader must take in time linear in its
// length: the strict reader (files, command arguments), the record document, the peers' wire
// reader, and a command argument through the dispatcher; and a session message of 1 MiB that
// repeats a few hundred keys over and over. Each figure is per key, so a linear reader keeps it flat
// from 10,000 to 80,000 keys.
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "core/json_document.h"
#include "core/json_wire.h"
#include "shell/command.h"

namespace {

using namespace quorvant;

// {"k0":0,"k1":1,...}: `keys` distinct keys, in the order written.
std::string object_text(size_t keys) {
  std::string text = "{";
  for (size_t i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  return text;
}

// About 1 MiB of members that go round `distinct` keys again and again, as a peer may send.
std::string repeated_keys_text(size_t distinct) {
  std::string text = "{";
  for (size_t i = 0; text.size() < (1u << 20); ++i) text += "\"k" + std::to_string(i % distinct) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  return text;
}

// Runs `read` over `text` and checks that it gave an object of `members` members.
template <class Read>
void read_object(benchmark::State& state, const std::string& text, size_t members, Read read) {
  for (auto _ : state) {
    size_t got = read(text);
    if (got != members) {
      state.SkipWithError("the reader did not give the whole object");
      return;
    }
  }
  state.counters["ns_per_key"] =
      benchmark::Counter(static_cast<double>(state.iterations() * members) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

size_t size_or_zero(const std::expected<Json, std::string>& value) { return value && value->is_object() ? value->size() : 0; }

void BM_StrictReader(benchmark::State& state) {
  const size_t keys = static_cast<size_t>(state.range(0));
  read_object(state, object_text(keys), keys, [](const std::string& text) { return size_or_zero(core::parse_json_strict(text, "bench")); });
}

void BM_StrictReaderKeepLast(benchmark::State& state) {
  const size_t keys = static_cast<size_t>(state.range(0));
  read_object(state, object_text(keys), keys, [](const std::string& text) {
    return size_or_zero(core::parse_json_strict(text, "bench", {core::DuplicateKeys::keep_last}));
  });
}

void BM_DocumentReader(benchmark::State& state) {
  const size_t keys = static_cast<size_t>(state.range(0));
  read_object(state, object_text(keys), keys, [](const std::string& text) {
    auto doc = core::JsonDocument::parse(text, core::DuplicateKeys::reject);
    return doc ? doc->root().to_json().size() : 0;
  });
}

void BM_WireReader(benchmark::State& state) {
  const size_t keys = static_cast<size_t>(state.range(0));
  read_object(state, object_text(keys), keys, [](const std::string& text) { return size_or_zero(core::parse_json_wire(text, 64)); });
}

// A page's call whose argument object has `keys` members, the last one "n": the number of keys
// before it, which the command answers, through the dispatcher's own reader.
void BM_PageArgument(benchmark::State& state) {
  static std::once_flag once;
  std::call_once(once, [] {
    shell::register_command({"bench_args", shell::RunMode::sync, false,
                             [](const shell::CommandArgs& args) -> shell::CommandResult { return Json(args.u64("n").value_or(0)); }});
  });
  const size_t keys = static_cast<size_t>(state.range(0));
  std::string text = object_text(keys - 1);
  text.back() = ',';
  text += "\"n\":" + std::to_string(keys - 1) + "}";
  read_object(state, text, keys, [keys](const std::string& text) -> size_t {
    auto reply = shell::invoke_command_payload("bench_args", shell::Payload::text(text));
    return reply && *reply == keys - 1 ? keys : 0;
  });
}

// 1 MiB of a session message whose members repeat 500 keys: the last value of each stays.
void BM_WireReaderRepeatedKeys(benchmark::State& state) {
  const size_t distinct = static_cast<size_t>(state.range(0));
  read_object(state, repeated_keys_text(distinct), distinct, [](const std::string& text) { return size_or_zero(core::parse_json_wire(text, 64)); });
}

#define KEY_COUNTS Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->MinTime(0.5)
BENCHMARK(BM_StrictReader)->KEY_COUNTS;
BENCHMARK(BM_StrictReaderKeepLast)->KEY_COUNTS;
BENCHMARK(BM_DocumentReader)->KEY_COUNTS;
BENCHMARK(BM_WireReader)->KEY_COUNTS;
BENCHMARK(BM_PageArgument)->KEY_COUNTS;
BENCHMARK(BM_WireReaderRepeatedKeys)->Arg(500)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
