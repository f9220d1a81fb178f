#pragma once

// Fixtures of the raw tests and benchmarks: picture metadata written from
// (path, JSON literal) pairs, raw buffers packed the way the camera packs
// them, and temporary folders with whole files.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace LFE::RawTest {

// One metadata member: a path of member names, split at '/' when it holds
// one (vendor tag groups have dots in their names) and at '.' otherwise, and
// the member's value as JSON text.
using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

// A JSON string literal of the text, with quotes and backslashes escaped.
std::string JsonString(const std::string& text);

// The nested JSON object holding every field. A later field with the same
// path replaces an earlier one.
std::string ToJson(const Fields& fields);

// The same object as the first element of "master.picture.frameArray",
// followed by `extraFrames` other frames.
std::string Wrapped(const std::string& frame, const std::vector<std::string>& extraFrames = {});

// The keys of picture metadata in its three layouts.
enum class Layout { Flat, Frame, Bare };

struct Picture {
  int width = 8;
  int height = 4;
  int bpp = 12;
  std::string endian = "big";
  int black = 168;
  int white = 4095;
  std::string serial = "SN0042";
  int zoom = 310;
  int focus = 1220;
  double exposure = 0.004;
};

// A frame with every key the derived descriptions read, in one layout; the
// microlens array of a 3280 x 3280 sensor at 1.4 micrometres, lens pitch 14,
// offset (0, 0, 25), unrotated, exit pupil 1000 mm.
Fields PictureFields(Layout layout, const Picture& picture);

// Removes every field with this path; true when there was one.
bool Drop(Fields& fields, const std::string& path);
// Replaces the value of every field with this path, or appends the field.
void Set(Fields& fields, const std::string& path, const std::string& value);

// Samples row by row as the camera stores them: 12 bits two per three bytes
// (the first sample in the high bits), or 16 bits in either byte order.
std::vector<unsigned char> Pack12(const std::vector<std::uint16_t>& codes);
std::vector<unsigned char> Pack16(const std::vector<std::uint16_t>& codes, bool bigEndian);

// A fresh folder below the system's temporary folder, removed with
// everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& Path() const { return path; }

 private:
  std::filesystem::path path;
};

// Whole files; the write makes the missing folders.
std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

// A raster file of the synthetic camera: little-endian values of type T, as
// many as the file holds whole.
template <class T>
std::vector<T> ReadRaster(const std::filesystem::path& file) {
  const std::string bytes = ReadFile(file);
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// Runs the synthetic camera's generator (Debian's python3) with these
// arguments, none holding a single quote; std::runtime_error naming the
// command when it fails. A picture ("picture STEM ...") is made once per
// generator and argument list, the stem's folder aside, and copied from
// then on: kept in the folder KELVO_TESTCAMERA_CACHE names, else below the
// build.
void Generate(const std::vector<std::string>& arguments);

// A Gaussian blur of a width x height plane of samples, row by row, each tap's
// weight renormalised where the kernel leaves the plane: the detail measures
// of the refocused and stored images compare such bands with the truth.
std::vector<double> Blurred(const std::vector<double>& plane, int width, int height, double sigma);

}  // namespace LFE::RawTest
