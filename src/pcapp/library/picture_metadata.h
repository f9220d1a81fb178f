#pragma once

// What the library reads of a picture file: the handful of capture values that
// the picture-metadata parser gives, through one callable so that tests and
// tools can stand in for the picture-file reader.

#include <QDateTime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The parser's fields with their reset values.
struct PictureMetadata {
  int turns = 0;          // quarter turns, 0 to 3
  QDateTime captureTime;  // local time; invalid when unknown
  int iso = 0;
  double fNumber = 0;
  double exposureDuration = 0;  // seconds
  bool starred = false;
  float focalLength = 0;  // 35 mm equivalent, millimetres
  bool creativeMode = false;
  bool manualIsoMode = false;
  bool manualExposureMode = false;
  bool ndFilter = false;
  float overscan = 0;
};

// The result of reading one picture file: the values the parser had read (the
// reset values when it read nothing), and the error text when opening, reading
// or parsing failed.
struct PictureMetadataReading {
  PictureMetadata metadata;
  std::optional<std::string> error;
};

// Reads the metadata of the picture file at a path. Must not throw: failures
// arrive in the result. Called on the database thread.
using PictureMetadataReader = std::function<PictureMetadataReading(const std::filesystem::path&)>;

// The picture-file reader of this program: opens the file as a light-field
// container, loads it, reads its first frame's metadata and parses it with the
// picture-metadata parser. Any failure of these arrives as the error text,
// with whatever the parser had read.
PictureMetadataReading ReadPictureMetadata(const std::filesystem::path& lfpPath);

// A date-time as the library stores it: converted to UTC, "yyyy-MM-ddTHH:mm:ss"
// without a zone suffix; the empty text for a null or invalid value.
std::string ToStoredDateText(const QDateTime& time);
