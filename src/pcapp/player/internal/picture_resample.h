#pragma once

// The picture step of a frame in one pass where it can be: a weighted sum of
// same-size opaque images, resampled with linear interpolation under a scale
// and offset, written straight into an image of the target's pixels. It is
// the same picture as drawing the images one by one with QPainter's filtered
// path (interpolation is linear), at the cost of one.

#include <QImage>

struct WeightedImage {
  const QImage* image;  // 32-bit, opaque, all of one size
  float weight;         // its share of the sum
};

// Output pixel (i, j) samples the sum at source point ((i + 0.5 - offsetX) /
// scaleX, (j + 0.5 - offsetY) / scaleY), texel k covering [k, k + 1), with
// the edge texels repeated beyond the image. `out` must be 32-bit; it is
// written opaque. Scales must be positive. It runs on AVX2 where the
// processor has it and LFE::detail::LimitKernels allows it, with the same
// bytes as the portable loops.
void ResampleWeightedSum(const WeightedImage* images, int count, double scaleX, double offsetX, double scaleY,
                         double offsetY, QImage& out);
