// Writes the seeds of the stack fuzz target into the folder given: stacks
// saved by our own code in both forms, as a master text whose blob
// references are "@N" followed by the blobs, each after a line "@@blob".

#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "json/json.h"
#include "lfe/lfp/edof_parallax_stack.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/refocus_stack.h"

namespace {

// Each channel follows another direction of the picture, and `phase` shifts only red, so two
// phases give different pixels. With the sizes and phases used here no channel exceeds 255: red
// peaks at 5 * 9 + 40 = 85.
QImage Picture(int width, int height, int phase) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 9 + phase, y * 13, (x + y) * 5));
  }
  return image;
}

// The values cover both signs: a 6 by 5 map runs from -4 at (0, 4) to 5 at (5, 0).
std::shared_ptr<LFE::Image<LFE::Color1<float>>> Depth(int width, int height) {
  auto depth = std::make_shared<LFE::Image<LFE::Color1<float>>>(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) (*depth)(x, y).v = static_cast<float>(x - y);
  }
  return depth;
}

// Only a string equal to a whole reference is replaced. The recursion visits the values of objects
// and arrays, so member names stay as they are.
void Replace(json::Value& value, const std::map<std::string, std::string>& names) {
  if (value.is_string()) {
    const auto found = names.find(value.get<std::string>());
    if (found != names.end()) value = found->second;
  } else if (value.is_structured()) {
    for (auto& child : value) Replace(child, names);
  }
}

void WriteSeed(const std::string& file, LFEIO::Lfp& lfp) {
  // A copy, so the container's own document keeps its real references.
  json::Value master = *lfp.ReadMaster();
  std::map<std::string, std::string> names;
  std::string blobs;
  for (const LFEIO::ChunkId& id : lfp.Pending()) {
    const std::string ref = LFEIO::ChunkIdText(id);
    // Blobs with equal payloads share an id, which Pending lists once per insertion; the first
    // occurrence alone gets a number and a payload.
    if (names.count(ref)) continue;
    // The right side is evaluated before the new key is inserted, so numbering starts at "@0",
    // matching the order in which the blobs are appended.
    names[ref] = "@" + std::to_string(names.size());
    const auto& buffer = lfp.GetBlob(ref)->Buffer();
    blobs += "\n@@blob\n" + std::string(buffer.begin(), buffer.begin() + lfp.GetBlob(ref)->Size());
  }
  Replace(master, names);
  std::ofstream(file, std::ios::binary) << json::Write(master) << blobs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: stack_seeds FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  for (const bool useBlock : {false, true}) {
    LFEIO::Lfp lfp(folder + "/scratch.lfp");
    // WriteSeed dereferences the master, and a container that was never loaded has none, so an
    // empty object is set first.
    lfp.SetMaster(std::make_unique<json::Value>(json::Value::object()));
    LFEIO::QRefocusStack refocus(6, 5, 0.5f, 50);
    refocus.depthImage = Depth(6, 5);
    refocus.images = {{0.0f, Picture(6, 5, 0)}, {1.0f, Picture(6, 5, 40)}};
    refocus.Save(lfp, useBlock);
    WriteSeed(folder + (useBlock ? "/refocus-block" : "/refocus-array"), lfp);

    // A separate container, so its pending list holds only the parallax blobs and their numbers
    // start again at 0.
    LFEIO::Lfp other(folder + "/scratch.lfp");
    other.SetMaster(std::make_unique<json::Value>(json::Value::object()));
    LFEIO::QEdofParallaxStack parallax(5, 3, 50);
    parallax.images = {{{0.1f, 0.0f}, Picture(5, 3, 0)}, {{0.0f, -0.1f}, Picture(5, 3, 40)}};
    if (useBlock) parallax.depthImage = Depth(5, 3);
    parallax.Save(other, useBlock);
    WriteSeed(folder + (useBlock ? "/parallax-block" : "/parallax-array"), other);
  }
  return 0;
}
