/*
 * Wraps an ImageFunction over the full normalised rectangle, so both constructors differ only in
 * where the raster comes from.
 */
#include "lfe/refocus/image_focus.h"

namespace LFE {

ImageFocus::ImageFocus(const SizeI& size)
    : raster(std::make_unique<ImageFunction>(RectangleF::FullNormalizedRectangle(), size)) {}

ImageFocus::ImageFocus(const Image<Color1<float>>& image)
    : raster(std::make_unique<ImageFunction>(image, RectangleF::FullNormalizedRectangle())) {}

ImageFocus::~ImageFocus() = default;

// The caller owns the result.
ImageFocus* ImageFocus::Clone() const { return new ImageFocus(raster->Raster()); }

}  // namespace LFE
