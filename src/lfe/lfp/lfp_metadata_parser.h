#pragma once

// Reads the handful of values the picture library shows and stores from one
// picture's metadata JSON: the document that ReadFrameMetadata gives (the
// current layout with its "master" object, or an older flat layout) or the
// camera's own metadata text. One parser serves a whole import; each Parse
// starts from the reset values. Used by one thread at a time.

#include <QDateTime>
#include <string>

#include "json/json.h"

class LfpMetadataParser {
 public:
  LfpMetadataParser();
  virtual ~LfpMetadataParser();

  // Empties the document and puts every field back to its reset value.
  void Reset();
  // Resets, parses `text` and fills each field it finds; a member missing or
  // of another type leaves its field at the reset value. Raises
  // json::Exception when the text is not a JSON object (an empty text
  // included), the fields then at their reset values.
  void Parse(const std::string& text);
  // Parse of the bytes from `begin` to `end`.
  void ParseBuffer(const char* begin, const char* end);

  // The parsed document while Parse runs; empty afterwards.
  json::Value root;
  // Rotation in quarter turns, 0 to 3.
  int turns = 0;
  // Capture time in local time; invalid when unknown.
  QDateTime captureTime;
  int iso = 0;
  double fNumber = 0;
  // Seconds.
  double exposureDuration = 0;
  bool starred = false;
  // 35 mm-equivalent focal length in millimetres, computed in single precision.
  float focalLength = 0;
  bool creativeMode = false;
  bool manualIsoMode = false;
  bool manualExposureMode = false;
  bool ndFilter = false;
  float overscan = 0;

 private:
  void ReadTurns();
  void ReadCaptureTime();
  void ReadIso();
  void ReadFNumber();
  void ReadExposureDuration();
  void ReadStarred();
  void ReadFocalLength();
  void ReadModes();
  void ReadNdFilter();
  void ReadOverscan();
};

// Quarter turns of an orientation code: 3 gives 2, 6 gives 3, 8 gives 1,
// every other code 0.
int OrientationToTurns(int orientation);
