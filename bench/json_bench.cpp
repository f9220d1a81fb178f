/*
 * Times parsing and writing of JSON by JsonParseText and JsonWriteBuffer, and the same work by
 * nlohmann's ordered_json, on text generated here. The text is built once for each size and handed
 * out by reference, so its generation stays out of the timed loops. The plain benchmarks run one
 * library in the loop, while the two Vs benchmarks pass both operations as callables to
 * TimeAgainstPeer. The writing benchmarks parse once before timing starts and then write that same
 * tree again and again.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "lfe/foundation/json.h"
#include "lfe/foundation/json_parser.h"
#include "lfe/foundation/json_value.h"
#include "lfe/foundation/json_writer.h"
#include "peer.h"

namespace JsonBench {

using namespace LFE::JsonLib;

// About 100 KB shaped like picture metadata: nested camera, lens and sensor
// records with numbers, strings and flags, and a few long numeric arrays
// (calibration tables); with `frames` 8000 about 10 MB.
std::string MetadataTextOf(int frames) {
    std::string t = "{\"frames\": [";
    std::uint32_t seed = 12345;
    // A linear congruential generator whose modulus 2^32 comes from unsigned wraparound. The shift
    // drops the low 8 bits, which repeat with short periods in such a generator, and leaves values
    // from 0 to 16777215. The fixed seed gives each run of a build the same text, so its timings
    // can be compared.
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    for (int frame = 0; frame < frames; ++frame) {
      if (frame > 0) t += ", ";
      t += "{\"metadata\": {\"camera\": {\"make\": \"Kelvo\", \"model\": \"F01\", \"firmware\": \"1.1.3 (42)\"},";
      t += " \"devices\": {\"sensor\": {\"iso\": " + std::to_string(80 + next() % 3200) +
           ", \"analogGain\": {\"r\": " + std::to_string((next() % 100000) / 1000.0) +
           ", \"gr\": " + std::to_string((next() % 100000) / 1000.0) + ", \"b\": 1.25}},";
      t += " \"lens\": {\"zoomStep\": " + std::to_string(next() % 2000) +
           ", \"focusStep\": " + std::to_string(static_cast<int>(next() % 4000) - 2000) +
           ", \"macro\": false, \"infinityLambda\": " + std::to_string((next() % 10000) / 997.0) + "},";
      // The seconds run from 10 to 59 and so keep two digits without padding: frame 49 gives 59,
      // frame 50 gives 10 again.
      t += " \"clock\": {\"zuluTime\": \"2012-11-08T15:00:" + std::to_string(10 + frame % 50) + ".000Z\"}},";
      t += " \"image\": {\"width\": 3280, \"height\": 3280, \"orientation\": 1, \"rawDetails\": {\"pixelPacking\": "
           "{\"endianness\": \"big\", \"bitsPerPixel\": 12}, \"mosaic\": {\"tile\": \"r,gr:gb,b\", \"upperLeftPixel\": "
           "\"b\"}}},";
      t += " \"modes\": {\"macro\": false, \"creative\": \"none\", \"exposureLock\": true}},";
      t += " \"table\": [";
      for (int i = 0; i < 80; ++i) {
        if (i > 0) t += ", ";
        // Integers and decimals alternate, so a parser meets both number forms, 40 of each per
        // table. std::to_string prints six decimals: a draw of 123456 becomes 12.345600.
        t += i % 2 == 0 ? std::to_string(next() % 65536) : std::to_string((next() % 1000000) / 1e4);
      }
      t += "]}";
    }
    t += "]}";
    return t;
}

const std::string& MetadataText() {
  // Built by the first call and kept until the program ends, so the reference stays valid. Callers
  // fetch it before their loops to keep that first build untimed.
  static const std::string text = MetadataTextOf(80);
  return text;
}

const std::string& LargeMetadataText() {
  // A separate static, so the 8000 frames are generated only if a benchmark asks for the large
  // text.
  static const std::string text = MetadataTextOf(8000);
  return text;
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = MetadataText();
  for (auto _ : state) {
    JsonValue* root = nullptr;
    if (JsonParseText(&root, text.data(), text.size(), nullptr, nullptr) != kJsonOK) state.SkipWithError("parse");
    // The release belongs to the timed work and keeps the trees from piling up over the
    // iterations.
    JsonValueRelease(root);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(std::to_string(text.size() / 1024) + " KB");
}
BENCHMARK(BM_JsonParse);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = MetadataText();
  // The temporary document is destroyed at the end of each pass, so freeing it is timed here as
  // well, like the release in BM_JsonParse.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannParse);

// Writing in the document form LFE::Json::Serialize uses (indented by four).
void BM_JsonWrite(benchmark::State& state) {
  const std::string& text = MetadataText();
  JsonValue* root = nullptr;
  JsonParseText(&root, text.data(), text.size(), nullptr, nullptr);
  JsonOutputOptions options;
  options.indentation = 4;
  options.addSpaceAfterColon = 1;
  options.indentSingleMemberValues = 1;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // Each pass starts from a zeroed buffer, so the cost of growing the output is paid every time
    // and no text of an earlier pass remains.
    JsonBuffer buffer{};
    if (JsonWriteBuffer(root, &buffer, &options) != kJsonOK) state.SkipWithError("write");
    bytes += buffer.used;
    JsonBufferReserve(&buffer, 0);
  }
  JsonValueRelease(root);
  // Counts the bytes produced, not those parsed: the indented output differs in length from the
  // source text.
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_JsonWrite);

void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(MetadataText());
  std::int64_t bytes = 0;
  for (auto _ : state) {
    // The indentation of 4 matches the options in BM_JsonWrite. The string is new in each pass, so
    // its allocation and release are timed.
    const std::string text = document.dump(4);
    bytes += static_cast<std::int64_t>(text.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_NlohmannDump);

// The engine's own path: a document from text, then Serialize.
void BM_DocumentParseAndSerialize(benchmark::State& state) {
  const std::string& text = MetadataText();
  for (auto _ : state) {
    // Only a pointer is passed, without a length. That works because std::string ends its data
    // with a null and the generated text contains none.
    LFE::Json document(text.c_str());
    benchmark::DoNotOptimize(document.Serialize());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DocumentParseAndSerialize);

// Parsing and writing the 100 KB and the 10 MB documents against
// nlohmann-json on the same text (its order-keeping form, as the engine keeps
// members in order). Goal: at most 0.8 of its time (ratio at most 0.8).
const std::string& TextOfSize(benchmark::State& state) {
  return state.range(0) == 0 ? MetadataText() : LargeMetadataText();
}

void BM_JsonParseVsNlohmann(benchmark::State& state) {
  const std::string& text = TextOfSize(state);
  // The first callable is the code under test, the second its peer on the same text; 0.8 is the
  // goal for the ratio of their times.
  TimeAgainstPeer(
      state, 0.8,
      [&] {
        JsonValue* root = nullptr;
        if (JsonParseText(&root, text.data(), text.size(), nullptr, nullptr) != kJsonOK) state.SkipWithError("parse");
        JsonValueRelease(root);
      },
      [&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text)); });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(std::to_string(text.size() / 1024) + " KB");
}
// With UseManualTime the library takes each iteration's time from SetIterationTime. The function
// above never calls it and leaves that to TimeAgainstPeer.
BENCHMARK(BM_JsonParseVsNlohmann)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_JsonWriteVsNlohmann(benchmark::State& state) {
  const std::string& text = TextOfSize(state);
  JsonValue* root = nullptr;
  JsonParseText(&root, text.data(), text.size(), nullptr, nullptr);
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text);
  JsonOutputOptions options;
  options.indentation = 4;
  options.addSpaceAfterColon = 1;
  options.indentSingleMemberValues = 1;
  std::int64_t bytes = 0;
  TimeAgainstPeer(
      state, 0.8,
      [&] {
        JsonBuffer buffer{};
        if (JsonWriteBuffer(root, &buffer, &options) != kJsonOK) state.SkipWithError("write");
        // Only this callable adds to the count, so the throughput leaves out what nlohmann writes.
        bytes += buffer.used;
        JsonBufferReserve(&buffer, 0);
      },
      [&] {
        const std::string out = document.dump(4);
        benchmark::DoNotOptimize(out.data());
      });
  // The callable above uses root by reference, so the tree may go only after TimeAgainstPeer has
  // returned.
  JsonValueRelease(root);
  state.SetBytesProcessed(bytes);
  state.SetLabel(std::to_string(text.size() / 1024) + " KB");
}
BENCHMARK(BM_JsonWriteVsNlohmann)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace JsonBench
