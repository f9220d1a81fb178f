/*
 * Turns raw mosaics into four-channel float images through one of two demosaicers, built afresh in
 * each call from the stored RawInfo. Sixteen-bit input passes through an intermediate
 * three-channel image, while float input is demosaiced straight into the output.
 */
#include "lfe/raw/process_raw_image.h"

#include "lfe/foundation/convert_image.h"
#include "lfe/raw/demosaic_image_ahd.h"
#include "lfe/raw/demosaic_image_lf.h"

namespace LFE {

ProcessRawImage::ProcessRawImage(const RawInfo& rawInfo) : rawInfo(rawInfo) {}

ProcessRawImage::~ProcessRawImage() = default;

void ProcessRawImage::operator()(const Image<Color1<unsigned short>>& raw, Image<Color4<float>>& out, ThreadPool*,
                                 const IThreadStatus& status) const {
  status.CheckCanceled();
  DemosaicImageAHD demosaic(rawInfo);
  Image<Color3<unsigned short>> work(raw.Width(), raw.Height());
  demosaic(raw, work, status, nullptr);
  // Polled again so that a cancellation during demosaicing also skips the conversion.
  status.CheckCanceled();
  ConvertImageColorType()(work, out, status);
}

void ProcessRawImage::operator()(const Image<Color1<float>>& raw, Image<Color4<float>>& out, ThreadPool* pool,
                                 const IThreadStatus& status) const {
  status.CheckCanceled();
  DemosaicImageAHD demosaic(rawInfo);
  demosaic(raw, out, status, pool);
}

// Works on the light field's underlying image, so 16-bit light fields get the AHD demosaicer
// whatever LightfieldDemosaic says.
void ProcessRawImage::operator()(const HexLightfield<Color1<unsigned short>>& raw, HexLightfield<Color4<float>>& out,
                                 ThreadPool* pool, const IThreadStatus& status) const {
  (*this)(raw.Img(), out.Img(), pool, status);
}

void ProcessRawImage::operator()(const HexLightfield<Color1<float>>& raw, HexLightfield<Color4<float>>& out,
                                 DemodulationStateBitmapDatabase* state, ThreadPool* pool,
                                 const IThreadStatus& status) const {
  status.CheckCanceled();
  // Read on each call, so the choice is not fixed at construction. Only the first branch uses the
  // lightfield structure; the other sees a plain image.
  if (bool(GetConfiguration().LightfieldDemosaic)) {
    const DemosaicImageLF demosaic(rawInfo);
    demosaic(raw, out, state, status, pool);
  } else {
    DemosaicImageAHD demosaic(rawInfo);
    demosaic(raw.Img(), out.Img(), status, pool);
  }
}

}  // namespace LFE
