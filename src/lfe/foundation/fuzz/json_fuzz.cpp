// Feeds arbitrary bytes to the JSON parser and, through the engine's JSON
// document, to every getter, setter, Serialize and Clone. Besides the
// sanitizers it checks that whatever the writer produces reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/json.h"
#include "lfe/foundation/json_parser.h"
#include "lfe/foundation/json_value.h"
#include "lfe/foundation/json_writer.h"

namespace {

using namespace LFE::JsonLib;

// A failed write is accepted; only text the writer reported as good must parse again, and the
// values themselves are not compared.
void CheckWrittenTextReadsBack(const JsonValue* root) {
  JsonBuffer buffer{};
  JsonOutputOptions options;
  options.indentation = 2;
  if (JsonWriteBuffer(root, &buffer, &options) == kJsonOK) {
    JsonValue* again = nullptr;
    JsonParseOptions deep;
    // ParseRaw admits a depth of at most 200, so this limit stays well above it and the text
    // cannot be refused merely for its nesting.
    deep.maxDepth = 1000;
    if (JsonParseBuffer(&again, &buffer, &deep, nullptr) != kJsonOK) std::abort();
    JsonValueRelease(again);
  }
  JsonBufferReserve(&buffer, 0);
}

// The reader is given the end of the bytes, so the input needs no terminator and zero bytes inside
// it reach the parser.
void ParseRaw(const std::uint8_t* data, std::size_t size, bool comments) {
  JsonMemoryReader reader{reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data),
                          reinterpret_cast<const char*>(data) + size};
  JsonParseOptions options;
  options.allowComments = comments ? 1 : 0;
  options.maxDepth = comments ? 200 : 25;
  JsonParseInfo info{1, 0, 0, 0, 0, 0};
  JsonValue* root = nullptr;
  if (JsonParse(&root, JsonMemoryRead, &reader, &options, &info) != kJsonOK) {
    // A failed parse must leave the caller's pointer null, or a partly built tree would have no
    // clear owner.
    if (root != nullptr) std::abort();
    return;
  }
  CheckWrittenTextReadsBack(root);
  JsonValue* copy = JsonValueDeepCopy(root);
  JsonValueRelease(copy);
  JsonValueRelease(root);
}

// Swallows only the engine's own exception; anything else, such as std::bad_alloc, escapes and
// ends the run.
template <typename Call>
void Try(Call call) {
  try {
    call();
  } catch (const LFE::LightfieldException&) {
  }
}

// Each getter has its own Try, so that one that throws does not keep the following ones from
// running.
void Query(LFE::Json& document, const std::string& path) {
  for (const bool required : {false, true}) {
    Try([&] { document.GetInt(path, required, 0); });
    Try([&] { document.GetDouble(path, required, 0.0); });
    Try([&] { document.GetString(path, required, ""); });
    Try([&] { document.GetBool(path, required, false); });
    Try([&] { document.GetStringArray(path, required); });
    Try([&] { document.GetBinary(path, required); });
    Try([&] { document.GetShortArray(path, required); });
    Try([&] { document.GetIntArray(path, required); });
    Try([&] { document.GetDoubleArray(path, required); });
    Try([&] { document.GetIntPointArray(path, required); });
    Try([&] { document.GetShortArray2D(path, required); });
    Try([&] { document.GetIntArray2D(path, required); });
    Try([&] { document.GetDoubleArray2D(path, required); });
    Try([&] {
      if (auto objects = document.GetObjectArray(path, required)) {
        for (void* element : *objects) {
          LFE::Json wrapped(element);
          Try([&] { wrapped.GetInt("x", true, 0); });
          Try([&] { wrapped.Serialize(); });
        }
      }
    });
  }
  document.HasKey(path);
}

// The paths worth asking for: the root's own keys, one level of nested keys
// and a few combinations of them as alternatives.
std::vector<std::string> PathsOf(const JsonValue* root) {
  std::vector<std::string> paths;
  const JsonObject* object = JsonValueGetObject(root);
  // The limit is tested before each root key and a key adds up to four paths, so 11 can still
  // become 15, and the two combinations below make 17.
  for (std::uint32_t i = 0; object != nullptr && i < object->count && paths.size() < 12; ++i) {
    const std::string key = JsonStringText(object->members[i]->key);
    paths.push_back(key);
    const JsonObject* inner = JsonValueGetObject(static_cast<const JsonValue*>(object->members[i]->value));
    for (std::uint32_t j = 0; inner != nullptr && j < inner->count && j < 3; ++j) {
      paths.push_back(key + "." + JsonStringText(inner->members[j]->key));
    }
  }
  // For {"a":{"b":1},"c":2} the list is a, a.b and c; this adds "a,a.b" and the next line
  // "missing,a,a.b".
  if (paths.size() >= 2) paths.push_back(paths[0] + "," + paths[1]);
  paths.push_back("missing," + (paths.empty() ? std::string() : paths.back()));
  return paths;
}

void UseDocument(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<LFE::Json> document;
  try {
    document = std::make_unique<LFE::Json>(text.c_str());
  } catch (const LFE::LightfieldException&) {
    return;
  }
  JsonValue* root = nullptr;
  // The document got this text as a C string, which ends at the first zero byte, while this parse
  // covers the full size. Its result is ignored: after a failure root stays null.
  JsonParseText(&root, text.c_str(), text.size(), nullptr, nullptr);
  const std::vector<std::string> paths = PathsOf(root);
  JsonValueRelease(root);

  for (const std::string& path : paths) Query(*document, path);
  document->SetSeparator('/');
  if (!paths.empty()) Query(*document, paths.front());
  // The nested paths were joined with dots, so the setters below need that separator back.
  document->SetSeparator('.');
  Try([&] { document->Serialize(); });
  std::unique_ptr<LFE::Json> clone(document->Clone());
  Try([&] { clone->Serialize(); });
  // Changes come last, so that the getters and the clone saw the document as parsed. Each path is
  // set to an integer, then to a string, and is then asked for as an object.
  for (const std::string& path : paths) {
    Try([&] { document->SetInt(path, 1); });
    Try([&] { document->SetString(path, path); });
    Try([&] { document->GetSetObject(path)->SetDouble("d", 0.5); });
  }
  Try([&] { document->Serialize(); });
  document->dumpMap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParseRaw(data, size, false);
  ParseRaw(data, size, true);
  UseDocument(data, size);
  return 0;
}
