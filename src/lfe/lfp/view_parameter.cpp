/*
 * Converts a view record to and from one JSON event in a picture's master document, including its
 * time text. Save builds the complete element, checks the shape of the master and only then
 * replaces or appends, leaving the commit to the caller. Load opens its own container, fills a
 * fresh record from the first event and turns every exception into an empty pointer. Both
 * directions spell out the same member names, so a renamed member has to change in both.
 */
#include "lfe/lfp/view_parameter.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdio>
#include <utility>

#include "json/json.h"
#include "lfe/lfp/json_numbers.h"
#include "lfe/lfp/lfp.h"

namespace LFEIO {

namespace {

// Save writes this text and both directions search for it. With another value, elements in
// existing files would no longer match, and Save would append beside them.
constexpr char kParametersType[] = "com.kelvo.parameters";

// An item without a type, or with one that is no string, simply does not match, so Save passes
// over foreign items.
bool IsParametersElement(const json::Value& item) {
  const json::Value* type = json::Find(item, "type");
  return type && type->is_string() && type->get_ref<const std::string&>() == kParametersType;
}

// Widening to double is exact: 0.1f is stored as 0.10000000149011612 and reads back as the same
// float.
json::Value Point(LFE::Point2F p) {
  json::Value point = json::Value::object();
  point["x"] = static_cast<double>(p.x);
  point["y"] = static_cast<double>(p.y);
  return point;
}

// A missing member is an error here, not a zero, and makes Load return an empty pointer.
float FloatMember(const json::Value& object, const char* name) {
  return ToNearestFloat(json::AsNumber(json::Member(object, name)));
}

LFE::Point2F PointMember(const json::Value& object, const char* name) {
  const json::Value& point = json::Member(object, name);
  return LFE::Point2F(FloatMember(point, "x"), FloatMember(point, "y"));
}

// `count` decimal digits at `at`, or -1.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Checked first, so that short text is never read past its end. In "20120601", two digits at 4
  // give 6; -1 is free as the failure value because digits never form a negative number.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

ViewParameter::ViewParameter() : zuluTime(boost::posix_time::microsec_clock::universal_time()) {}

// Takes the values unchecked; edof keeps any integer, and only Save reduces it to two states.
ViewParameter::ViewParameter(boost::posix_time::ptime zuluTime, float pitchRatioX, float pitchRatioY,
                             float refocusLambda, int edof, float parallaxCoordX, float parallaxCoordY,
                             float parallaxLambda, float parallaxOverscan, float stereoBaselineLength,
                             float stereoBaselineAngle, int orientation, std::string filterEffect)
    : zuluTime(zuluTime),
      filterEffect(std::move(filterEffect)),
      pitchRatio(pitchRatioX, pitchRatioY),
      refocusLambda(refocusLambda),
      edof(edof),
      parallaxCoord(parallaxCoordX, parallaxCoordY),
      parallaxLambda(parallaxLambda),
      parallaxOverscan(parallaxOverscan),
      stereoBaselineLength(stereoBaselineLength),
      stereoBaselineAngle(stereoBaselineAngle),
      orientation(orientation) {}

std::string ZuluTimeText(const boost::posix_time::ptime& time) {
  // Special times such as not_a_date_time have no calendar fields to print. Their empty text is
  // refused by ParseZuluTime.
  if (time.is_special()) return std::string();
  const boost::gregorian::date date = time.date();
  const boost::posix_time::time_duration t = time.time_of_day();
  char text[40];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(date.year()),
                        static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(t.hours()),
                        static_cast<int>(t.minutes()), static_cast<int>(t.seconds()));
  // Scales ticks to microseconds, so the text does not depend on the tick length of the Boost
  // build: a quarter second is 250000 with microsecond ticks and with nanosecond ticks alike.
  const long long micros = t.fractional_seconds() * 1000000 / boost::posix_time::time_duration::ticks_per_second();
  // n is 19 here for a four-digit year; the fraction adds 7 characters.
  if (micros != 0) n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%06lld", micros);
  return std::string(text, static_cast<std::size_t>(n));
}

std::optional<boost::posix_time::ptime> ParseZuluTime(std::string_view stored) {
  // Without separators every field has a fixed offset: "2012-06-01T10:20:30.5" becomes
  // "20120601T102030.5", with the T at 8 and the dot at 15.
  std::string text;
  for (const char c : stored) {
    if (c != '-' && c != ':') text += c;
  }
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 4, 2);
  const int day = Digits(text, 6, 2);
  const int hours = Digits(text, 9, 2);
  const int minutes = Digits(text, 11, 2);
  const int seconds = Digits(text, 13, 2);
  // The length is tested before text[8] is read. Month and day are only known to be digits here;
  // the date constructor below checks them against the calendar.
  if (year < 0 || month < 0 || day < 0 || text.size() < 15 || text[8] != 'T' || hours < 0 || hours > 23 ||
      minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) {
    return std::nullopt;
  }
  long long micros = 0;
  if (text.size() > 15) {
    if (text[15] != '.' || text.size() == 16) return std::nullopt;
    // The weight of the first fraction digit: ".5" gives 5 * 100000 = 500000. After six digits the
    // scale is 0, so later digits add nothing but must still be digits.
    long long scale = 100000;
    for (std::size_t i = 16; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      micros += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  try {
    const boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day));
    return boost::posix_time::ptime(date, boost::posix_time::hours(hours) + boost::posix_time::minutes(minutes) +
                                              boost::posix_time::seconds(seconds) +
                                              boost::posix_time::microseconds(micros));
  } catch (const std::exception&) {
    return std::nullopt;  // a day that is not in its month, a year out of range
  }
}

void ViewParameter::Save(Lfp& lfp) const {
  json::Value event = json::Value::object();
  event["zuluTime"] = ZuluTimeText(zuluTime);
  event["viewPitchRatio"] = Point(pitchRatio);
  event["viewRefocusLambda"] = static_cast<double>(refocusLambda);
  // The number itself is lost: 2 is stored as "edof" and loads as 1.
  event["viewRefocusDof"] = edof != 0 ? "edof" : "normal";
  event["viewParallaxCoord"] = Point(parallaxCoord);
  event["viewParallaxLambda"] = static_cast<double>(parallaxLambda);
  event["viewParallaxOverscan"] = static_cast<double>(parallaxOverscan);
  event["viewStereoBaselineLength"] = static_cast<double>(stereoBaselineLength);
  event["viewStereoBaselineAngle"] = static_cast<double>(stereoBaselineAngle);
  event["viewOrientation"] = orientation;
  if (!filterEffect.empty()) event["viewFilterEffect"] = filterEffect;

  json::Value element = json::Value::object();
  element["type"] = kParametersType;
  // A saved element holds one event, so replacing an element discards any further events it had.
  element["vendorContent"]["eventArray"] = json::Value::array({std::move(event)});

  json::Value* master = lfp.Master();
  if (master == nullptr || !master->is_object()) throw LfpError();
  // Checked before anything is created, so a master of the wrong shape stays
  // as it was. A null member counts as missing.
  const json::Value* picture = json::Find(*master, "picture");
  if (picture && !picture->is_null() && !picture->is_object()) throw LfpError();
  const json::Value* stored = picture ? json::Find(*picture, "viewArray") : nullptr;
  if (stored && !stored->is_null() && !stored->is_array()) throw LfpError();

  // A copy of the array is edited, which leaves the master untouched until the last statement.
  json::Value views = stored && stored->is_array() ? *stored : json::Value::array();
  bool replaced = false;
  for (json::Value& item : views) {
    if (IsParametersElement(item)) {
      item = std::move(element);
      replaced = true;
      // The element has been moved away, so the search must stop at the first match.
      break;
    }
  }
  if (!replaced) views.push_back(std::move(element));
  json::EditMember(json::EditMember(*master, "picture"), "viewArray") = std::move(views);
}

SharedViewParameterPtr ViewParameter::Load(const std::wstring& path) noexcept {
  try {
    // Converted inside the try, because an exception leaving a noexcept function would end the
    // program.
    return Load(WidePath(path));
  } catch (...) {
    return nullptr;
  }
}

SharedViewParameterPtr ViewParameter::Load(const std::filesystem::path& path) noexcept {
  try {
    // Starts with the defaults, which the early returns below hand back. A failure later on drops
    // the partly filled record.
    auto record = std::make_shared<ViewParameter>();
    Lfp lfp(path);
    lfp.Load();
    const json::Value* master = lfp.ReadMaster();
    if (master == nullptr) return nullptr;
    const json::Value& views = json::AsArray(json::Member(json::Member(*master, "picture"), "viewArray"));
    const json::Value* element = nullptr;
    for (const json::Value& item : views) {
      // Stricter than IsParametersElement: an item without a type fails the load if it comes
      // before the match, while items after the match are not looked at.
      const json::Value& type = json::Member(item, "type");
      if (type.is_string() && type.get_ref<const std::string&>() == kParametersType) {
        element = &item;
        break;
      }
    }
    if (element == nullptr) return record;
    const json::Value& events = json::AsArray(json::Member(json::Member(*element, "vendorContent"), "eventArray"));
    if (events.empty()) return record;
    const json::Value& event = json::Item(events, 0);

    record->pitchRatio = PointMember(event, "viewPitchRatio");
    record->refocusLambda = FloatMember(event, "viewRefocusLambda");
    // Only the exact text "normal" gives 0; "EDOF" or an empty string gives 1.
    record->edof = json::AsString(json::Member(event, "viewRefocusDof")) == "normal" ? 0 : 1;
    record->parallaxCoord = PointMember(event, "viewParallaxCoord");
    record->parallaxLambda = FloatMember(event, "viewParallaxLambda");
    record->parallaxOverscan = FloatMember(event, "viewParallaxOverscan");
    record->stereoBaselineLength = FloatMember(event, "viewStereoBaselineLength");
    record->stereoBaselineAngle = FloatMember(event, "viewStereoBaselineAngle");
    record->orientation = TruncateToInt(json::AsNumber(json::Member(event, "viewOrientation")));
    const std::optional<boost::posix_time::ptime> time =
        ParseZuluTime(json::AsString(json::Member(event, "zuluTime")));
    // Without this, the record would pass off the moment of loading as its stored time.
    if (!time) return nullptr;
    record->zuluTime = *time;
    // The one optional member, since Save omits an empty name; if present, it must be a string.
    if (const json::Value* filter = json::Find(event, "viewFilterEffect")) record->filterEffect = json::AsString(*filter);
    return record;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace LFEIO
