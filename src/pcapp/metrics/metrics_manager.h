#pragma once

// Usage counters in the INI file "Metrics" of the per-user data folder, and
// the report that carries them. Every operation opens the file afresh; one
// process-wide lock covers each read-modify-write, so counts made on any
// thread are all kept, those made while a report is out included (an
// accepted report subtracts what it carried, it does not clear the counters).
//
// The counting sits below every part that counts (the jobs, the cameras, the
// views, the player, the shell); sending the report about once a week is the
// web services' (`MetricsSending`, server/metrics_sending.h), which use this
// file through the same lock.

#include <functional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "json/json_fwd.h"

class MetricsManager {
 public:
  // The counts a report carried, in the order the settings store lists them.
  using Counts = std::vector<std::pair<QString, qint64>>;

  MetricsManager() = delete;

  // The counters the application keeps, by the callers' events.
  static constexpr char kTimesStarted[] = "timesStarted";                              // each start
  static constexpr char kPicturesImported[] = "picturesImported";                      // each imported picture
  static constexpr char kNumberOfImports[] = "numberOfImports";                        // each import run
  static constexpr char kPicsViewedInCarousel[] = "numPicsViewedInCarousel";           // each picture shown
  static constexpr char kPicsFilterAppliedTo[] = "numPicsFilterAppliedTo";             // first filter per showing
  static constexpr char kPicsInteractedWith[] = "numPicsInteractedWith";               // first click per showing
  static constexpr char kPicsProcessedForParallax[] = "numPicsProcessedForParallax";   // perspective views made

  // The metrics file; empty when the per-user data folder is unavailable.
  static QString settingsPath();
  // Adds one to the counter in group "Metrics" (a missing counter, or one that
  // holds no integer, counts from 0). Any thread; never throws.
  static void incrementCount(const char* name);
  // Adds `count` at once, with one write of the file.
  static void incrementCount(const char* name, qint64 count);
  // The stored "lastMetricUpload" (the year 2000 when none); invalid when it
  // does not parse. Throws std::runtime_error without a data folder.
  static QDateTime lastUpload();
  // Creates the installation id when there is none; answers whether a report
  // may be sent ("disableSend" not true). Throws std::runtime_error without a
  // data folder.
  static bool prepareUpload();
  // Puts "uuid", "startDate" and "metrics" (each count as a decimal text) into
  // `report` and returns the counts it put there.
  static Counts buildReport(json::Value& report);
  // After an accepted report: subtracts the reported counts (a counter left at
  // 0 or below goes) and stores `endDate` as "lastMetricUpload".
  static void reset(const QDateTime& endDate, const Counts& reported);

  // The local date and time; tests replace the clock (an empty function
  // restores the system's).
  static QDateTime Now();
  static void SetClock(std::function<QDateTime()> clock);
  // The ISO 8601 form of the file and the report, without zone.
  static QString IsoText(const QDateTime& time);
};
