/*
 * Reads a picture file's frame metadata into a plain record and turns times into text for storage.
 * A read that throws a standard exception is reported in the result's error text, beside whatever
 * values were reached.
 */
#include "pcapp/library/picture_metadata.h"

#include <exception>

#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_metadata_parser.h"
#include "lfe/lfp/master_document.h"

PictureMetadataReading ReadPictureMetadata(const std::filesystem::path& lfpPath) {
  PictureMetadataReading reading;
  // Declared outside the try block so that its values outlive a failure and can still be copied
  // below.
  LfpMetadataParser parser;
  try {
    LFEIO::Lfp lfp(lfpPath);
    lfp.Load();
    parser.Parse(LFEIO::ReadFrameMetadata(lfp));
  } catch (const std::exception& e) {
    reading.error = e.what();
  }
  // What the parser holds: its reset values when the file could not be read,
  // what it had read before a failure otherwise.
  PictureMetadata& m = reading.metadata;
  m.turns = parser.turns;
  m.captureTime = parser.captureTime;
  m.iso = parser.iso;
  m.fNumber = parser.fNumber;
  m.exposureDuration = parser.exposureDuration;
  m.starred = parser.starred;
  m.focalLength = parser.focalLength;
  m.creativeMode = parser.creativeMode;
  m.manualIsoMode = parser.manualIsoMode;
  m.manualExposureMode = parser.manualExposureMode;
  m.ndFilter = parser.ndFilter;
  m.overscan = parser.overscan;
  return reading;
}

std::string ToStoredDateText(const QDateTime& time) {
  if (!time.isValid()) return std::string();
  // Fractions of a second and the zone are dropped: 14:30:05.900 at UTC+2 ends in T12:30:05, so
  // whoever parses it must assume UTC.
  return time.toUTC().toString("yyyy-MM-ddTHH:mm:ss").toStdString();
}
