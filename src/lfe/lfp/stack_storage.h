#pragma once

// What the refocus and the parallax stack share in storing and loading: the
// acceleration entry around them, the reads of their image entries and the
// tasks that decode array images on a pool. A stack's images are keyed by a
// lambda (float) or a view coordinate (NormPoint2F); the key's reading and
// writing is the caller's. Only the stacks' sources and their tests include
// this.

#include <QImage>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/chunk_id.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/raw_image.h"
#include "lfe/lfp/stack_image_traits.h"

namespace LFEIO::StackStorage {

// Display sizes outside 1 .. kMaxDisplaySide fail a load before anything is
// decoded.
inline constexpr int kMaxDisplaySide = 16384;

// A new entry object: "type", then "generator" (the engine version text).
json::Value NewAccelerationEntry(std::string_view type);
// "displayDimensions" with "mode" "fixedToValue" and "value" {"width",
// "height"}.
json::Value DisplayParameters(int width, int height);
// Appends the entry to a copy of the master's "picture"."accelerationArray"
// (each created empty when missing or of another type) and stores it back.
// LfpError ("LfpError") without a master; json::Exception for a master that
// is no object.
void AppendAccelerationEntry(Lfp& lfp, json::Value entry);

// The first element of "picture"."accelerationArray" whose "type" is a
// string among `types`, or null. Raises json::Exception when "picture" or
// the array is missing or mistyped, or a visited element is no object with
// a "type".
const json::Value* FindAccelerationEntry(const json::Value& master, std::initializer_list<std::string_view> types);
// The vendor content's display size, truncated toward zero. False when a
// side is outside 1 .. kMaxDisplaySide; json::Exception when a member is
// missing or no number.
bool ReadDisplaySize(const json::Value& vendorContent, int& width, int& height);

// Defaulting reads of image entries: a member that is missing or of another
// type reads as "", 0 or an empty object (also when `object` is no object).
std::string StringOr(const json::Value& object, std::string_view name);
double NumberOr(const json::Value& object, std::string_view name);
const json::Value& ObjectOr(const json::Value& object, std::string_view name);

// A decoded block frame made the display size: kept when it has it, cropped
// when it is one pixel larger on an odd side (the encoder pads odd sides).
// False for any other size.
bool FitFrame(QImage& frame, int width, int height);

// Ascending order that stays a strict weak order for NaN (sorted last).
inline bool LessNanLast(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Where the decoding tasks of one image-array read put their images; it
// outlives them all. `mutex` guards `images` and `failures`.
template <class Key>
struct ImageSink {
  ImageSink(std::vector<std::pair<Key, QImage>>* images, int width, int height)
      : images(images), width(width), height(height) {}

  std::vector<std::pair<Key, QImage>>* images;
  int width;
  int height;
  std::mutex mutex;
  int failures = 0;
};

// Decodes one stored image on a pool thread and appends it with its key. An
// image that cannot be decoded or is not of the display size is counted as
// a failure instead; no exception leaves Run.
template <class Key>
class GenerateImage : public LFE::Task {
 public:
  GenerateImage(ImageSink<Key>* sink, const StackImageCoding* traits, std::shared_ptr<const std::vector<char>> data,
                int size, Key key)
      : sink(sink), traits(traits), data(std::move(data)), size(size), key(key) {}

  void Run(LFE::ThreadStatusBoolPtr&) override {
    bool decoded = false;
    QImage image;
    try {
      image = traits->DecodeImage(data->data(), size);
      decoded = image.width() == sink->width && image.height() == sink->height;
    } catch (const std::exception&) {
    }
    const std::lock_guard<std::mutex> lock(sink->mutex);
    if (decoded) {
      sink->images->emplace_back(key, std::move(image));
    } else {
      ++sink->failures;
    }
  }

  ImageSink<Key>* sink;
  const StackImageCoding* traits;
  std::shared_ptr<const std::vector<char>> data;  // the encoded bytes and one zero byte
  int size;                                       // encoded bytes, the zero not counted
  Key key;
};

// Waits for the tasks handed to the pool when a read leaves early, since
// they refer to its sink and stack.
class PoolWait {
 public:
  explicit PoolWait(LFE::ThreadPool* pool) : m_pool(pool) {}
  PoolWait(const PoolWait&) = delete;
  PoolWait& operator=(const PoolWait&) = delete;
  ~PoolWait() {
    if (!m_pending) return;
    try {
      m_pool->WaitForAll();
    } catch (...) {
      // The read fails anyway; the pool's stored error is not ours to report.
    }
  }
  void Handed() { m_pending = true; }
  // Waits now; a task error the pool stored is raised.
  void Wait() {
    m_pending = false;
    m_pool->WaitForAll();
  }

 private:
  LFE::ThreadPool* m_pool;
  bool m_pending = false;
};

// The image-array read of both stacks: every element checked against the
// display size and decoded, inline or on the pool. False on the first bad
// element, or (with a pool) when any image failed to decode; the images
// appended so far then stay in `images`. `readKey` reads an element's key.
template <class Key, class ReadKey>
bool ReadImageArray(const Lfp& lfp, const json::Value& array, LFE::ThreadPool* pool, int width, int height,
                    const StackImageCoding& traits, std::vector<std::pair<Key, QImage>>& images, ReadKey readKey) {
  ImageSink<Key> sink(&images, width, height);
  PoolWait wait(pool);
  for (const json::Value& element : json::AsArray(array)) {
    const json::Value& entry = json::AsObject(element);
    const std::string representation = StringOr(entry, "representation");
    const double entryWidth = NumberOr(entry, "width");
    const double entryHeight = NumberOr(entry, "height");
    const Key key = readKey(entry);
    const std::string ref = StringOr(entry, "imageRef");
    if (representation != "jpeg" || entryWidth != width || entryHeight != height) return false;
    std::shared_ptr<std::vector<char>> bytes = ReadBlobBytes(lfp, ref);
    if (!bytes || bytes->size() - 1 > std::size_t{INT_MAX}) return false;
    const int size = static_cast<int>(bytes->size() - 1);
    if (pool) {
      pool->AddTask(new GenerateImage<Key>(&sink, &traits, std::move(bytes), size, key), 0);
      wait.Handed();
      continue;
    }
    QImage image;
    try {
      image = traits.DecodeImage(bytes->data(), size);
    } catch (const std::exception&) {
      return false;
    }
    if (image.width() != width || image.height() != height) return false;
    images.emplace_back(key, std::move(image));
  }
  if (pool) {
    wait.Wait();
    if (sink.failures > 0) return false;
  }
  return true;
}

// The stream a stack's images were read from, and each frame as it came out
// of it: its key and its image's cache key (which every change to the
// image's pixels, and every other image, alters). A save of exactly these
// images writes the stream again rather than coding it a second time, which
// would lose detail with every save.
template <class Key>
struct StoredBlock {
  std::shared_ptr<const std::vector<char>> bytes;  // the stream, then one zero byte
  std::vector<std::pair<Key, qint64>> frames;
};

// Whether `images` are exactly the frames of `stored`, keys and order
// included (keys compared bit for bit).
template <class Key>
bool AreStoredFrames(const StoredBlock<Key>& stored, const std::vector<std::pair<Key, QImage>>& images) {
  if (!stored.bytes || stored.bytes->empty() || stored.frames.size() != images.size()) return false;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (std::memcmp(&stored.frames[i].first, &images[i].first, sizeof(Key)) != 0 ||
        stored.frames[i].second != images[i].second.cacheKey()) {
      return false;
    }
  }
  return true;
}

// The block read of both stacks: the metadata checked against the display
// size, then the stream decoded (no more frames than the metadata names) and
// frame i appended with key i. False when the stream yields fewer frames or
// a frame of another size. On success `stored` holds the stream and its
// frames as appended.
template <class Key, class ReadKey>
bool ReadBlockOfImages(const Lfp& lfp, const json::Value& block, int width, int height,
                       const StackImageCoding& traits, std::vector<std::pair<Key, QImage>>& images,
                       ReadKey readKey, std::shared_ptr<const StoredBlock<Key>>& stored) {
  if (json::AsString(json::Member(block, "representation")) != "h264") return false;
  const json::Value& metadata = json::AsArray(json::Member(block, "metadataArray"));
  std::vector<Key> keys;
  keys.reserve(metadata.size());
  for (const json::Value& element : metadata) {
    if (NumberOr(element, "width") != width || NumberOr(element, "height") != height) return false;
    keys.push_back(readKey(element));
  }
  const std::shared_ptr<std::vector<char>> bytes =
      ReadBlobBytes(lfp, json::AsString(json::Member(block, "blockOfImagesRef")));
  if (!bytes || bytes->size() - 1 > std::size_t{INT_MAX}) return false;
  std::vector<QImage> frames;
  try {
    // Never more frames than the metadata names (at least one, so that a
    // stream without any still fails): a crafted stream cannot fill memory.
    const int limit = static_cast<int>(std::clamp<std::size_t>(keys.size(), 1, INT_MAX));
    frames = traits.DecodeBlock(bytes->data(), static_cast<int>(bytes->size() - 1), limit);
  } catch (const std::exception&) {
    return false;
  }
  if (frames.size() < keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!FitFrame(frames[i], width, height)) return false;
  }
  auto kept = std::make_shared<StoredBlock<Key>>();
  kept->bytes = bytes;
  kept->frames.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    kept->frames.emplace_back(keys[i], frames[i].cacheKey());
    images.emplace_back(keys[i], std::move(frames[i]));
  }
  stored = std::move(kept);
  return true;
}

// The block form of Save: one metadata object per image in the stack's
// order ("width", "height", then what `writeKey` adds), the stream in a new
// blob added to the container: the bytes of `stored` when the images are
// exactly its frames, else the images coded. Returns the "blockOfImages"
// object.
template <class Key, class WriteKey>
json::Value SaveBlock(Lfp& lfp, const std::vector<std::pair<Key, QImage>>& images, const StackImageCoding& traits,
                      WriteKey writeKey, const StoredBlock<Key>* stored) {
  json::Value metadata = json::Value::array();
  std::vector<QImage> list;
  list.reserve(images.size());
  for (const auto& [key, image] : images) {
    json::Value object = json::Value::object();
    object["width"] = image.width();
    object["height"] = image.height();
    writeKey(object, key);
    metadata.push_back(std::move(object));
    list.push_back(image);
  }
  std::shared_ptr<LfpBlob> blob;
  if (stored && AreStoredFrames(*stored, images)) {
    blob = std::make_shared<LfpBlob>(std::vector<unsigned char>(stored->bytes->begin(), stored->bytes->end() - 1));
  } else {
    blob = std::make_shared<LfpBlob>(0);
    traits.EncodeBlock(blob, list);
  }
  json::Value block = json::Value::object();
  block["blockOfImagesRef"] = ChunkIdText(blob->ComputeId());
  block["representation"] = "h264";
  block["metadataArray"] = std::move(metadata);
  lfp.AddBlob(blob);
  return block;
}

// The load of both stacks: the file's first entry of one of `types`, its
// display size checked, then `make(vendorContent, width, height)` builds the
// stack and reads its depth image (null when that fails), and the images of
// "imageArray" or else "blockOfImages" are read. Any exception, a missing
// master or entry, or a failed read gives an empty pointer.
template <class Stack, class Make>
std::shared_ptr<Stack> Load(const std::wstring& path, std::initializer_list<std::string_view> types,
                            LFE::ThreadPool* pool, Make&& make) noexcept {
  try {
    Lfp lfp(path);
    lfp.Load();
    const json::Value* master = lfp.ReadMaster();
    const json::Value* entry = master ? FindAccelerationEntry(*master, types) : nullptr;
    if (!entry) return nullptr;
    const json::Value& vendor = json::AsObject(json::Member(*entry, "vendorContent"));
    int width = 0;
    int height = 0;
    if (!ReadDisplaySize(vendor, width, height)) return nullptr;
    std::shared_ptr<Stack> stack = make(lfp, vendor, width, height);
    if (!stack) return nullptr;
    bool read = true;
    if (const json::Value* array = json::Find(vendor, "imageArray")) {
      read = stack->ReadImageArray(lfp, json::AsArray(*array), pool);
    } else if (const json::Value* block = json::Find(vendor, "blockOfImages")) {
      read = stack->ReadBlockOfImages(lfp, json::AsObject(*block));
    }
    return read ? stack : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// The save of both stacks: an entry of `type` whose vendor content starts
// with the display parameters, then what `fill(vendorContent)` adds (blobs
// included), appended to the master at the end. LfpError ("LfpError") for a
// container without master and for JSON faults; the rest passes.
template <class Fill>
void Save(Lfp& lfp, std::string_view type, int width, int height, Fill&& fill) {
  if (!lfp.ReadMaster()) throw LfpError();
  try {
    json::Value entry = NewAccelerationEntry(type);
    json::Value vendor = json::Value::object();
    vendor["displayParameters"] = DisplayParameters(width, height);
    fill(vendor);
    entry["vendorContent"] = std::move(vendor);
    AppendAccelerationEntry(lfp, std::move(entry));
  } catch (const json::Exception&) {
    throw LfpError();
  }
}

// The image-array objects of the entries, in their order, and their blobs.
template <class Entry>
json::Value ImageArray(const std::vector<Entry>& entries) {
  json::Value array = json::Value::array();
  for (const Entry& e : entries) {
    json::Value object = json::Value::object();
    array.push_back(std::move(e.ToJson(object)));
  }
  return array;
}

// The stack's depth image as "depthLut" of the vendor content, its blob
// added to the container.
template <class Stack>
void AddDepthLut(const Stack& stack, Lfp& lfp, json::Value& vendorContent) {
  RawImageRecord depth = stack.MakeDepthLutRecord();
  vendorContent["depthLut"] = *depth.description;
  lfp.AddBlob(depth.blob);
}

}  // namespace LFEIO::StackStorage
