#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

// What a band task of SharpenLightfield does.
enum LFSharpenLFTask : int {
  LFSharpenRegionalAverage = 0,  // regional-average removal
};

// Removes the light that strays between neighbouring microlens images from a
// float raw light field: every sample away from the edges moves away from the
// mean of the same-colour samples of its (2r + 1) x (2r + 1) window,
// sample' = (1 + s) sample - s mean. Works in place; the first and last r
// rows and columns are not changed. The object is read-only during a call.
class SharpenLightfield : public Configuration {
 public:
  SharpenLightfield(int radius, float strength);
  SharpenLightfield(const SharpenLightfield&) = default;
  SharpenLightfield& operator=(const SharpenLightfield&) = default;
  ~SharpenLightfield() override;

  // Rows [r, height - r) of the light field's image. With a pool, bands of
  // 256 rows are tasks: every band's means are taken before any band writes,
  // so the result equals the inline one. A mosaic colour outside red, green,
  // blue raises "Invalid color value (0101)" (from WaitForAll with a pool).
  // The status is not polled.
  void operator()(HexLightfield<Color1<float>>& lf, const RawInfo& rawInfo, const IThreadStatus& status,
                  ThreadPool* pool) const;

  int Radius() const { return radius; }
  float Strength() const { return strength; }

  static constexpr int kBandRows = 256;

 protected:
  // Means and rewrite of the rows [firstRow, endRow) on the calling thread.
  void removeLightContaminationRegionalAverage(HexLightfield<Color1<float>>& lf, const RawInfo& rawInfo,
                                               int firstRow, int endRow, const IThreadStatus& status) const;

 private:
  friend class SharpenLightfieldSlave;

  // The same-colour means of the rows [firstRow, endRow) into `means`, whose
  // row 0 is image row `meansTop`; the light field is only read.
  void regionalMeans(const Image<Color1<float>>& image, const ColorMosaic& mosaic, int firstRow, int endRow,
                     Image<Color1<float>>& means, int meansTop) const;
  // The rows [firstRow, endRow) pushed away from their means.
  void applyRegionalMeans(Image<Color1<float>>& image, int firstRow, int endRow, const Image<Color1<float>>& means,
                          int meansTop) const;

  int radius;
  float strength;
};

// One band of SharpenLightfield on the pool. Its stage says whether it takes
// the band's means or rewrites the band from them; the means image is shared
// by the bands of one call, each writing its own rows.
class SharpenLightfieldSlave : public Task {
 public:
  enum class Stage { Means, Apply };

  SharpenLightfieldSlave(const SharpenLightfield* operation, HexLightfield<Color1<float>>& lf,
                         const RawInfo& rawInfo, int firstRow, int endRow, LFSharpenLFTask task, Stage stage,
                         Image<Color1<float>>* means, int meansTop);
  ~SharpenLightfieldSlave() override;

  // "Invalid task type (0102)" for a task value other than the regional
  // average.
  void Run(ThreadStatusBoolPtr& status) override;

 private:
  const SharpenLightfield* operation;
  HexLightfield<Color1<float>>* lf;
  const RawInfo* rawInfo;
  int firstRow;
  int endRow;
  LFSharpenLFTask task;
  Stage stage;
  Image<Color1<float>>* means;
  int meansTop;
};

}  // namespace LFE
