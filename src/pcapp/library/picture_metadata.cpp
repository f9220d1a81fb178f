#include "pcapp/library/picture_metadata.h"

PictureMetadataReading ReadPictureMetadata(const std::filesystem::path&) {
  PictureMetadataReading reading;
  reading.error = "LfpError: light-field containers cannot be read by this build";
  return reading;
}

std::string ToStoredDateText(const QDateTime& time) {
  if (!time.isValid()) return std::string();
  return time.toUTC().toString("yyyy-MM-ddTHH:mm:ss").toStdString();
}
