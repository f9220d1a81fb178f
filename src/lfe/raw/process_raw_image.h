#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/hex_lightfield.h"

namespace LFE {

class DemodulationStateBitmapDatabase;

// The raw pipeline's demosaicing stage: a raw mosaic (image or light field,
// 16-bit or float) into a four-channel float image of the same size,
// allocated by the caller. Light fields use the light-field demosaicer unless
// the configuration's LightfieldDemosaic is clear; everything else the
// adaptive-homogeneity demosaicer. Demosaicer errors and cancellation pass
// through unchanged.
class ProcessRawImage : public Configuration {
 public:
  explicit ProcessRawImage(const RawInfo& rawInfo);
  ~ProcessRawImage() override;

  // 16-bit: on the calling thread (the pool is not used), then (R, G, B) /
  // 65535 with a fourth channel of 1.
  void operator()(const Image<Color1<unsigned short>>& raw, Image<Color4<float>>& out, ThreadPool* pool,
                  const IThreadStatus& status) const;
  void operator()(const Image<Color1<float>>& raw, Image<Color4<float>>& out, ThreadPool* pool,
                  const IThreadStatus& status) const;
  void operator()(const HexLightfield<Color1<unsigned short>>& raw, HexLightfield<Color4<float>>& out,
                  ThreadPool* pool, const IThreadStatus& status) const;
  // `state` plays no part and may be null.
  void operator()(const HexLightfield<Color1<float>>& raw, HexLightfield<Color4<float>>& out,
                  DemodulationStateBitmapDatabase* state, ThreadPool* pool, const IThreadStatus& status) const;

 private:
  RawInfo rawInfo;
};

}  // namespace LFE
