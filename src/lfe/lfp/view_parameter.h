#pragma once

// A picture's view parameters: how its stored renderings are shown. Stored as
// the element of type "com.kelvo.parameters" in the master document's
// picture.viewArray.

#include <boost/date_time/posix_time/ptime.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lfe/foundation/geometry.h"

namespace LFEIO {

class Lfp;
class ViewParameter;

}  // namespace LFEIO

using SharedViewParameterPtr = std::shared_ptr<LFEIO::ViewParameter>;

namespace LFEIO {

class ViewParameter {
 public:
  // The default record: made now (UTC), pitch ratio (-1, -1), overscan 1,
  // orientation 1, everything else 0 or empty.
  ViewParameter();
  ViewParameter(boost::posix_time::ptime zuluTime, float pitchRatioX, float pitchRatioY, float refocusLambda, int edof,
                float parallaxCoordX, float parallaxCoordY, float parallaxLambda, float parallaxOverscan,
                float stereoBaselineLength, float stereoBaselineAngle, int orientation, std::string filterEffect);

  // Writes the record into the container's master document (marking it
  // modified), replacing the first parameters element of picture.viewArray
  // or appending one; every other element stays as it was. Does not commit.
  // LfpError ("LfpError"), the document unchanged, when the container has no
  // master or "picture" or "viewArray" has another JSON type.
  void Save(Lfp& lfp) const;

  // The record of the picture file's first parameters element: the default
  // record when the view array holds none or its event array is empty; an
  // empty pointer when the file is no readable container, its master lacks
  // picture.viewArray, or the element is incomplete. Never throws.
  static SharedViewParameterPtr Load(const std::filesystem::path& path) noexcept;
  static SharedViewParameterPtr Load(const std::wstring& path) noexcept;

  // UTC, microsecond resolution.
  boost::posix_time::ptime zuluTime;
  // Name of the creative post filter; empty for none.
  std::string filterEffect;
  // Scale of the perspective shift in x and y; -1, -1 when unset.
  LFE::Point2F pitchRatio{-1, -1};
  float refocusLambda = 0;
  // 0 for a refocused view, non-zero for the extended-depth-of-field view.
  int edof = 0;
  LFE::Point2F parallaxCoord;
  float parallaxLambda = 0;
  float parallaxOverscan = 1.0f;
  float stereoBaselineLength = 0;
  float stereoBaselineAngle = 0;
  int orientation = 1;
};

// The stored time text: "2012-06-01T10:20:30", with "." and six digits of
// microseconds only when they are not zero; no zone (the time is UTC).
std::string ZuluTimeText(const boost::posix_time::ptime& time);
// Reads a time text: every "-" and ":" is dropped, the rest must be
// YYYYMMDDTHHMMSS with an optional "." and fraction (digits past the sixth
// are cut). Nothing for any other text or an impossible date or time.
std::optional<boost::posix_time::ptime> ParseZuluTime(std::string_view text);

}  // namespace LFEIO
