#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"

namespace LFE {

class IThreadStatus;
struct RawInfo;
template <class T>
class HexLightfield;

// The scene as seen through one point (u, v) of the main-lens aperture:
// every disk contributes the light at the same offset from its centre,
// W (u c + v s, v c - u s) pixels (W the disk pitch width, c and s of the
// lattice rotation), placed at the disk's own position scaled to the output.
// Samples are gathered bilinearly and splatted bilinearly onto the caller's
// output, of any size, which is completely overwritten with four float
// channels; disks and samples outside the image are skipped, and an output
// pixel that no disk reaches is 0. With configuration 21 and an error table
// in the light field's geometry, each sample moves by the table's correction
// (a private copy of the table serves the call).
//
// T is Color4<float> (a demosaiced light field whose fourth channel is a
// weight; the result is normalised by it) or a raw mosaic of
// Color1<unsigned short> or Color1<float>, whose output channel k is the
// weighted mean of the samples of mosaic colour k. The object keeps a
// reference to the light field, which must outlive it. Calls are
// single-threaded and independent; several objects may read one light field
// at once. Cancellation through the status (polled once per disk row)
// propagates; nothing else is raised.
template <class T>
class CreateSubApertureImageHexRasterized : public Configuration {
 public:
  explicit CreateSubApertureImageHexRasterized(const HexLightfield<T>& lightfield);
  ~CreateSubApertureImageHexRasterized() override;

  // The Color4 member's call; the raw members' call takes the mosaic from
  // the raw description. Each exists for its own pixel types only (the
  // other is deleted below).
  void operator()(float u, float v, Image<Color4<float>>& out, const IThreadStatus& status) const;
  void operator()(const RawInfo& rawInfo, float u, float v, Image<Color4<float>>& out,
                  const IThreadStatus& status) const;

 private:
  const HexLightfield<T>& lightfield;
};

template <>
void CreateSubApertureImageHexRasterized<Color4<float>>::operator()(float u, float v, Image<Color4<float>>& out,
                                                                    const IThreadStatus& status) const;
template <>
void CreateSubApertureImageHexRasterized<Color1<unsigned short>>::operator()(const RawInfo& rawInfo, float u, float v,
                                                                             Image<Color4<float>>& out,
                                                                             const IThreadStatus& status) const;
template <>
void CreateSubApertureImageHexRasterized<Color1<float>>::operator()(const RawInfo& rawInfo, float u, float v,
                                                                    Image<Color4<float>>& out,
                                                                    const IThreadStatus& status) const;

template <>
void CreateSubApertureImageHexRasterized<Color4<float>>::operator()(const RawInfo&, float, float,
                                                                    Image<Color4<float>>&,
                                                                    const IThreadStatus&) const = delete;
template <>
void CreateSubApertureImageHexRasterized<Color1<unsigned short>>::operator()(float, float, Image<Color4<float>>&,
                                                                             const IThreadStatus&) const = delete;
template <>
void CreateSubApertureImageHexRasterized<Color1<float>>::operator()(float, float, Image<Color4<float>>&,
                                                                    const IThreadStatus&) const = delete;

extern template class CreateSubApertureImageHexRasterized<Color4<float>>;
extern template class CreateSubApertureImageHexRasterized<Color1<unsigned short>>;
extern template class CreateSubApertureImageHexRasterized<Color1<float>>;

}  // namespace LFE
