/*
 * Makes the inputs of raw tests: metadata JSON, packed sample bytes, temporary folders and
 * generated pictures. Metadata starts as a flat list of paths and JSON literals from
 * PictureFields, is edited with Drop and Set, and becomes nested text when ToJson files it into a
 * tree of Nodes and writes that out; Wrapped then puts such an object into a frame array. Generate
 * answers picture requests from a cache folder shared between processes, where an entry is named
 * by a hash of the generator's sources and the arguments, and is built aside before being renamed
 * into place.
 */
#include "lfe/raw/raw_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace LFE::RawTest {

namespace {

// A JSON value under construction: an object when it has members, otherwise the literal. Members
// stay in the order they were added, and the unique_ptr keeps a child's address fixed while the
// vector grows.
struct Node {
  std::string literal;  // a leaf's JSON value
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> members;

  // Finds the member by a linear search or adds an empty one, so paths with a common start share
  // their parent nodes.
  Node& Member(const std::string& name) {
    for (auto& m : members) {
      if (m.first == name) return *m.second;
    }
    members.emplace_back(name, std::make_unique<Node>());
    return *members.back().second;
  }
};

std::vector<std::string> Split(const std::string& path) {
  // One '/' anywhere turns the dots into plain characters: "a.b/c" splits into "a.b" and "c",
  // while "a.b.c" gives three parts.
  const char separator = path.find('/') != std::string::npos ? '/' : '.';
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = path.find(separator, begin);
    // For the last part `end` is npos, and substr cuts the oversized count at the end of the text.
    // An empty path therefore still gives one part, an empty one.
    parts.push_back(path.substr(begin, end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

std::string Quoted(const std::string& text) { return JsonString(text); }

// Appends the node's text depth first. Literals go in unchanged, so they must already be valid
// JSON, while member names are quoted here.
void Write(const Node& node, std::string& out) {
  // Members win over a literal: the fields "a" = 1 and then "a.b" = 2 give {"a":{"b":2}}.
  if (node.members.empty()) {
    out += node.literal;
    return;
  }
  out += '{';
  for (std::size_t i = 0; i < node.members.size(); ++i) {
    if (i > 0) out += ',';
    out += Quoted(node.members[i].first) + ':';
    Write(*node.members[i].second, out);
  }
  out += '}';
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Only quotes and backslashes are escaped; control characters pass unchanged, so the text must
    // hold none if the result is to be valid JSON.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ToJson(const Fields& fields) {
  Node root;
  for (const Field& f : fields) {
    Node* node = &root;
    // Walks down from the root one name at a time, creating the objects that are not there yet.
    for (const std::string& part : Split(f.first)) node = &node->Member(part);
    // A value replaces an object built earlier at the same path: "a.b" = 2 and then "a" = 1 give
    // {"a":1}. Without this, Write would see the old members and ignore the literal.
    node->members.clear();
    node->literal = f.second;
  }
  std::string out;
  // A root without members would be written as a leaf with no text, so the empty object is spelled
  // out.
  if (root.members.empty()) return "{}";
  Write(root, out);
  return out;
}

std::string Wrapped(const std::string& frame, const std::vector<std::string>& extraFrames) {
  // The frames are joined as ready JSON text, neither quoted nor checked. Frame A with the extra
  // frames B and C gives the array [A,B,C].
  std::string frames = frame;
  for (const std::string& f : extraFrames) frames += "," + f;
  return "{\"master\":{\"picture\":{\"frameArray\":[" + frames + "]}}}";
}

// Describes the same picture under the key names of the chosen layout. Values taken from `p` are
// turned into text once, and the others are fixed literals repeated in the three lists, so a
// change to one of those has to be made in each list to keep the layouts equivalent.
Fields PictureFields(Layout layout, const Picture& p) {
  const std::string w = std::to_string(p.width);
  const std::string h = std::to_string(p.height);
  const std::string bpp = std::to_string(p.bpp);
  const std::string black = std::to_string(p.black);
  const std::string white = std::to_string(p.white);
  const std::string endian = Quoted(p.endian);
  // Each group of three sums to 1, as in 1.5 - 0.25 - 0.25.
  const std::string ccm = "[1.5,-0.25,-0.25,-0.125,1.25,-0.125,0,-0.5,1.5]";
  const std::string zoom = std::to_string(p.zoom);
  const std::string focus = std::to_string(p.focus);
  // to_string writes a double with six decimals: 0.004 becomes 0.004000, and anything below half a
  // millionth becomes zero.
  const std::string exposure = std::to_string(p.exposure);
  switch (layout) {
    // Here the first pixel is given by its index in the mosaic: x = 1, y = 0 in "r,g;g,b" is the
    // green beside red, which the other layouts call "gr". Lengths are in metres, so a lens pitch
    // of 1.4e-05 over a pixel pitch of 1.4e-06 makes ten pixels per lens.
    case Layout::Flat:
      return {
          {"image.format", Quoted("raw")},
          {"image.width", w},
          {"image.height", h},
          {"image.orientation", "1"},
          {"image.raw.pixelFormat.bpp", bpp},
          {"image.raw.pixelFormat.endian", endian},
          {"image.raw.pixelFormat.shift", "0"},
          {"image.raw.pixelRange.black", black},
          {"image.raw.pixelRange.white", white},
          {"image.raw.mosaic.type", Quoted("r,g;g,b")},
          {"image.raw.mosaic.firstPixelMosaicIndex.x", "1"},
          {"image.raw.mosaic.firstPixelMosaicIndex.y", "0"},
          {"image.color.whiteBalanceGain.r", "2.0"},
          {"image.color.whiteBalanceGain.gr", "1.0"},
          {"image.color.whiteBalanceGain.gb", "1.2"},
          {"image.color.whiteBalanceGain.b", "1.5"},
          {"image.ccmRgbToSrgb", ccm},
          {"image.modulationExposureBias", "-0.5"},
          {"image.limitExposureBias", "0.25"},
          {"custom.sensorGainGr", "1.25"},
          {"custom.sensorGainGb", "1.5"},
          {"custom.sensorGainR", "1.75"},
          {"custom.sensorGainB", "2.0"},
          {"lightfield.mla.type", Quoted("hexUniformRowMajor")},
          {"lightfield.mla.pitch", "1.4e-05"},
          {"lightfield.mla.scale.x", "1.0"},
          {"lightfield.mla.scale.y", "1.0"},
          {"lightfield.mla.sensorOffset.x", "0.0"},
          {"lightfield.mla.sensorOffset.y", "0.0"},
          {"lightfield.mla.sensorOffset.z", "2.5e-05"},
          {"lightfield.mla.rotation", "0.0"},
          {"lightfield.mla.defects", "[{\"x\":3,\"y\":4},{\"x\":10,\"y\":2}]"},
          {"lightfield.sensor.pixelPitch", "1.4e-06"},
          {"lightfield.lens.exitPupilOffset.z", "1.0"},
          {"camera.make", Quoted("Kelvo")},
          {"camera.model", Quoted("M3Q")},
          {"camera.firmware", Quoted("1.2.3")},
          {"removable.serial", Quoted(p.serial)},
          {"image.timeStamp", Quoted("2013-01-18T10:00:00.000Z")},
          {"devices.sensor.iso", "400"},
          {"devices.lens.macro", "true"},
          {"devices.lens.infinityLambda.target", "4.5"},
          {"devices.lens.motorPosition.zoom", zoom},
          {"devices.lens.motorPosition.focus", focus},
          {"devices.lens.focalLength", "0.0065"},
          {"devices.lens.fNumber", "2.0"},
          {"devices.sensor.exposureDuration", exposure},
      };
    // Black and white levels are given for "gb" alone in this layout and in Bare, where Flat has
    // one value without a colour.
    case Layout::Frame:
      return {
          {"frame.metadata.image.representation", Quoted("rawPacked")},
          {"frame.metadata.image.width", w},
          {"frame.metadata.image.height", h},
          {"frame.metadata.image.orientation", "1"},
          {"frame.metadata.image.rawDetails.pixelPacking.bitsPerPixel", bpp},
          {"frame.metadata.image.rawDetails.pixelPacking.endianness", endian},
          {"frame.metadata.image.rawDetails.pixelFormat.rightShift", "0"},
          {"frame.metadata.image.rawDetails.pixelFormat.black.gb", black},
          {"frame.metadata.image.rawDetails.pixelFormat.white.gb", white},
          {"frame.metadata.image.rawDetails.mosaic.tile", Quoted("r,gr:gb,b")},
          {"frame.metadata.image.rawDetails.mosaic.upperLeftPixel", Quoted("gr")},
          {"frame.metadata.image.color.whiteBalanceGain.r", "2.0"},
          {"frame.metadata.image.color.whiteBalanceGain.gr", "1.0"},
          {"frame.metadata.image.color.whiteBalanceGain.gb", "1.2"},
          {"frame.metadata.image.color.whiteBalanceGain.b", "1.5"},
          {"frame.metadata.image.color.ccmRgbToSrgbArray", ccm},
          {"frame.metadata.image.modulationExposureBias", "-0.5"},
          {"frame.metadata.image.limitExposureBias", "0.25"},
          {"frame.metadata.devices.sensor.analogGain.gr", "1.25"},
          {"frame.metadata.devices.sensor.analogGain.gb", "1.5"},
          {"frame.metadata.devices.sensor.analogGain.r", "1.75"},
          {"frame.metadata.devices.sensor.analogGain.b", "2.0"},
          {"frame.metadata.devices.mla.tiling", Quoted("hexUniformRowMajor")},
          {"frame.metadata.devices.mla.lensPitch", "1.4e-05"},
          {"frame.metadata.devices.mla.scaleFactor.x", "1.0"},
          {"frame.metadata.devices.mla.scaleFactor.y", "1.0"},
          {"frame.metadata.devices.mla.sensorOffset.x", "0.0"},
          {"frame.metadata.devices.mla.sensorOffset.y", "0.0"},
          {"frame.metadata.devices.mla.sensorOffset.z", "2.5e-05"},
          {"frame.metadata.devices.mla.rotation", "0.0"},
          {"frame.metadata.devices.mla.defectArray", "[{\"x\":3,\"y\":4},{\"x\":10,\"y\":2}]"},
          {"frame.metadata.devices.sensor.pixelPitch", "1.4e-06"},
          {"frame.metadata.devices.lens.exitPupilOffset.z", "1.0"},
          {"frame.metadata.camera.make", Quoted("Kelvo")},
          {"frame.metadata.camera.model", Quoted("M3Q")},
          {"frame.metadata.camera.firmware", Quoted("1.2.3")},
          {"frame.privateMetadata.camera.serialNumber", Quoted(p.serial)},
          {"frame.metadata.devices.clock.zuluTime", Quoted("2013-01-18T10:00:00.000Z")},
          {"frame.metadata.devices.sensor.iso", "400"},
          {"frame.metadata.modes.macro", "true"},
          {"frame.metadata.devices.lens.infinityLambda", "4.5"},
          {"frame.metadata.devices.lens.zoomStep", zoom},
          {"frame.metadata.devices.lens.focusStep", focus},
          {"frame.metadata.devices.lens.focalLength", "0.0065"},
          {"frame.metadata.devices.lens.fNumber", "2.0"},
          {"frame.metadata.devices.shutter.frameExposureDuration", exposure},
      };
    // The keys are those of Frame without "frame.metadata.", with two exceptions: the serial
    // number is at "removable.serial", as in Flat, and the f-number is called "entranceFNumber".
    case Layout::Bare:
      return {
          {"image.representation", Quoted("rawPacked")},
          {"image.width", w},
          {"image.height", h},
          {"image.orientation", "1"},
          {"image.rawDetails.pixelPacking.bitsPerPixel", bpp},
          {"image.rawDetails.pixelPacking.endianness", endian},
          {"image.rawDetails.pixelFormat.rightShift", "0"},
          {"image.rawDetails.pixelFormat.black.gb", black},
          {"image.rawDetails.pixelFormat.white.gb", white},
          {"image.rawDetails.mosaic.tile", Quoted("r,gr:gb,b")},
          {"image.rawDetails.mosaic.upperLeftPixel", Quoted("gr")},
          {"image.color.whiteBalanceGain.r", "2.0"},
          {"image.color.whiteBalanceGain.gr", "1.0"},
          {"image.color.whiteBalanceGain.gb", "1.2"},
          {"image.color.whiteBalanceGain.b", "1.5"},
          {"image.color.ccmRgbToSrgbArray", ccm},
          {"image.modulationExposureBias", "-0.5"},
          {"image.limitExposureBias", "0.25"},
          {"devices.sensor.analogGain.gr", "1.25"},
          {"devices.sensor.analogGain.gb", "1.5"},
          {"devices.sensor.analogGain.r", "1.75"},
          {"devices.sensor.analogGain.b", "2.0"},
          {"devices.mla.tiling", Quoted("hexUniformRowMajor")},
          {"devices.mla.lensPitch", "1.4e-05"},
          {"devices.mla.scaleFactor.x", "1.0"},
          {"devices.mla.scaleFactor.y", "1.0"},
          {"devices.mla.sensorOffset.x", "0.0"},
          {"devices.mla.sensorOffset.y", "0.0"},
          {"devices.mla.sensorOffset.z", "2.5e-05"},
          {"devices.mla.rotation", "0.0"},
          {"devices.mla.defectArray", "[{\"x\":3,\"y\":4},{\"x\":10,\"y\":2}]"},
          {"devices.sensor.pixelPitch", "1.4e-06"},
          {"devices.lens.exitPupilOffset.z", "1.0"},
          {"camera.make", Quoted("Kelvo")},
          {"camera.model", Quoted("M3Q")},
          {"camera.firmware", Quoted("1.2.3")},
          {"removable.serial", Quoted(p.serial)},
          {"devices.clock.zuluTime", Quoted("2013-01-18T10:00:00.000Z")},
          {"devices.sensor.iso", "400"},
          {"modes.macro", "true"},
          {"devices.lens.infinityLambda", "4.5"},
          {"devices.lens.zoomStep", zoom},
          {"devices.lens.focusStep", focus},
          {"devices.lens.focalLength", "0.0065"},
          {"devices.lens.entranceFNumber", "2.0"},
          {"devices.shutter.frameExposureDuration", exposure},
      };
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

bool Drop(Fields& fields, const std::string& path) {
  // The path must match in full: dropping "image" leaves "image.width" in place.
  return std::erase_if(fields, [&](const Field& f) { return f.first == path; }) > 0;
}

// The value is JSON text, so a string has to come through JsonString first. Existing fields keep
// their position, and a new one goes last, where ToJson lets it override what came before.
void Set(Fields& fields, const std::string& path, const std::string& value) {
  bool found = false;
  for (Field& f : fields) {
    if (f.first == path) {
      f.second = value;
      found = true;
    }
  }
  if (!found) fields.emplace_back(path, value);
}

std::vector<unsigned char> Pack12(const std::vector<std::uint16_t>& codes) {
  std::vector<unsigned char> out;
  out.reserve(codes.size() / 2 * 3);
  // Takes whole pairs only, so an odd last sample is not written. Testing i + 1 also keeps an
  // empty list from wrapping round, as size() - 1 would.
  for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
    // Masking drops bits above the twelfth, which would otherwise spill into the neighbouring
    // sample. The codes 0xABC and 0x123 become the bytes AB C1 23.
    const unsigned p0 = codes[i] & 0xFFFu, p1 = codes[i + 1] & 0xFFFu;
    out.push_back(static_cast<unsigned char>(p0 >> 4));
    out.push_back(static_cast<unsigned char>(((p0 & 0xFu) << 4) | (p1 >> 8)));
    out.push_back(static_cast<unsigned char>(p1 & 0xFFu));
  }
  return out;
}

std::vector<unsigned char> Pack16(const std::vector<std::uint16_t>& codes, bool bigEndian) {
  std::vector<unsigned char> out;
  out.reserve(codes.size() * 2);
  for (const std::uint16_t c : codes) {
    // Shifting instead of copying memory makes the result independent of the host's byte order:
    // 0x1234 gives 12 34 in big-endian order and 34 12 in little-endian.
    const auto hi = static_cast<unsigned char>(c >> 8), lo = static_cast<unsigned char>(c & 0xFFu);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-raw-XXXXXX").string();
  // mkdtemp creates the folder and overwrites the six X in `pattern` with a unique ending, which
  // is why it needs a writable string and why `path` is set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  // An empty file sets the fail bit of `text`, which is not looked at, and gives an empty string.
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This one check covers the open, the write and the flush, as a stream that has failed stays
  // failed.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

namespace {

// Single quotes make the shell pass spaces, dollar signs and wildcards on unchanged. Anything but
// a zero status from the shell is an error.
void RunGenerator(const std::vector<std::string>& arguments) {
  std::string command = std::string("'") + KELVO_PYTHON3 + "' '" + KELVO_TESTCAMERA_GENERATOR + "'";
  for (const std::string& a : arguments) command += " '" + a + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// FNV-1a with 64 bits: XOR the byte in, then multiply modulo 2^64. Passing an earlier result as
// `hash` continues it, so hashing "a" and then "b" equals hashing "ab".
std::uint64_t Fnv1a(const std::string& bytes, std::uint64_t hash = 14695981039346656037ull) {
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be sign-extended and flip the upper bits too,
    // giving another hash where char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The generator's own sources, so that an entry made by an older generator
// is never taken for a newer one's.
std::uint64_t GeneratorHash() {
  const std::filesystem::path script = KELVO_TESTCAMERA_GENERATOR;
  std::vector<std::filesystem::path> sources{script};
  std::error_code error;
  // With the error code, a missing folder gives an empty loop, and the script alone is hashed.
  for (const auto& entry : std::filesystem::directory_iterator(script.parent_path() / "testcamera", error)) {
    if (entry.path().extension() == ".py") sources.push_back(entry.path());
  }
  // Directory order is unspecified, so the modules are sorted to give the same hash on each run;
  // the script stays first.
  std::sort(sources.begin() + 1, sources.end());
  std::uint64_t hash = Fnv1a("");
  // The zero bytes mark where a name and a content end, so that text moving from one to the other
  // changes the hash. Only file names go in, so the same sources in another folder hash alike.
  for (const auto& source : sources) hash = Fnv1a(source.filename().string() + '\0' + ReadFile(source) + '\0', hash);
  return hash;
}

std::filesystem::path CacheRoot() {
  // The environment variable wins even when it is set to nothing: the path is then empty, and
  // Generate runs without a cache.
  if (const char* root = std::getenv("KELVO_TESTCAMERA_CACHE"); root != nullptr) return root;
#ifdef KELVO_TESTCAMERA_CACHE_DIR
  return KELVO_TESTCAMERA_CACHE_DIR;
#else
  return {};
#endif
}

std::string Hex(std::uint64_t value) {
  // Sixteen digits and the terminating zero. Padding gives names of one length: 255 becomes
  // 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Copies the entry's files (STEM's base name with the generator's
// extensions) beside the stem, over older ones of the same names.
void CopyEntry(const std::filesystem::path& entry, const std::filesystem::path& stem) {
  // A bare stem such as "shot" has no parent path and means the current folder.
  const std::filesystem::path folder = stem.parent_path().empty() ? "." : stem.parent_path();
  std::filesystem::create_directories(folder);
  for (const auto& file : std::filesystem::directory_iterator(entry)) {
    // The key file belongs to the cache and is no part of the picture.
    if (file.path().filename() == ".key") continue;
    std::filesystem::copy_file(file.path(), folder / file.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace

void Generate(const std::vector<std::string>& arguments) {
  const std::filesystem::path root = CacheRoot();
  // Only pictures with a stem are cached; other commands go straight to the generator.
  if (root.empty() || arguments.size() < 2 || arguments[0] != "picture") return RunGenerator(arguments);
  // A picture is a function of the generator and its arguments, the stem's
  // folder aside; the base name goes into its description. Many tests make the
  // same pictures, and every build runs them, so each is made once and
  // copied.
  const std::filesystem::path stem = arguments[1];
  const std::string base = stem.filename().string();
  // A stem ending in a slash has an empty file name, and "." or ".." names a folder, so none of
  // these can name files inside an entry.
  if (base.empty() || base == "." || base == "..") return RunGenerator(arguments);
  // Hashed once per process, at the first picture that can be cached.
  static const std::uint64_t generator = GeneratorHash();
  // The newlines keep neighbouring arguments apart. Their order counts, so the same options in
  // another order make another entry.
  std::string key = "generator " + Hex(generator) + "\nstem " + base + "\n";
  for (std::size_t i = 2; i < arguments.size(); ++i) key += arguments[i] + "\n";
  const std::filesystem::path entry = root / Hex(Fnv1a(key));

  std::error_code error;
  if (std::filesystem::is_directory(entry, error)) {
    std::string stored;
    try {
      // An unreadable key leaves `stored` empty, which differs from `key`, and the picture is then
      // generated directly at the caller's stem, with the entry left as it is.
      stored = ReadFile(entry / ".key");
    } catch (const std::runtime_error&) {
    }
    if (stored != key) return RunGenerator(arguments);  // another key with the same hash
    return CopyEntry(entry, stem);
  }

  // Made in a folder of this process's own and renamed into place whole: a
  // test running beside this one sees the entry complete or not at all.
  static std::atomic<unsigned> made{0};
  // The process id separates processes and the atomic counter separates calls within one. The
  // folder lies under the same root as the entry, so that the rename need not cross file systems.
  const std::filesystem::path making =
      root / (entry.filename().string() + ".making-" + std::to_string(getpid()) + "-" + std::to_string(made++));
  std::filesystem::create_directories(making);
  try {
    std::vector<std::string> local = arguments;
    // Only the folder changes. The base name has to stay, since it goes into the picture's
    // description and is part of the key.
    local[1] = (making / base).string();
    RunGenerator(local);
    // Written after the generator has succeeded and before the rename, so an entry appears
    // together with its key.
    WriteFile(making / ".key", key);
  } catch (...) {
    // The error code keeps a failed cleanup from replacing the exception that is being passed on.
    std::filesystem::remove_all(making, error);
    throw;
  }
  // A rename onto a folder that already has files in it fails, so an existing entry is not
  // overwritten.
  std::filesystem::rename(making, entry, error);
  // Failing, another process renamed the same entry in first.
  if (error) {
    // The files just made serve this caller, whatever the rename ran into.
    CopyEntry(making, stem);
    std::filesystem::remove_all(making, error);
    return;
  }
  CopyEntry(entry, stem);
}

std::vector<double> Blurred(const std::vector<double>& plane, int width, int height, double sigma) {
  // The kernel reaches three sigmas to either side: sigma 1 gives radius 3 and seven taps. Sigma
  // must be above zero, as the weights divide by its square.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> weights;
  for (int k = -radius; k <= radius; ++k) weights.push_back(std::exp(-0.5 * k * k / (sigma * sigma)));
  std::vector<double> out = plane;
  // A Gaussian splits into a pass along the rows and one along the columns, which costs two short
  // sums per sample instead of a square of taps.
  for (const bool rows : {true, false}) {
    // Each pass reads from a copy, because samples already written would otherwise feed into their
    // neighbours.
    const std::vector<double> from = out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double sum = 0;
        double total = 0;
        for (int k = -radius; k <= radius; ++k) {
          const int sx = rows ? x + k : x;
          const int sy = rows ? y : y + k;
          // For sigma 1 at x = 0, the taps 0 to 3 remain, and `total` is about 1.753 instead of
          // 2.506, so a constant plane stays constant up to its edges. The centre tap is always
          // inside, so `total` is never zero.
          if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
          sum += weights[std::size_t(k + radius)] * from[std::size_t(sy) * width + sx];
          total += weights[std::size_t(k + radius)];
        }
        out[std::size_t(y) * width + x] = sum / total;
      }
    }
  }
  return out;
}

}  // namespace LFE::RawTest
