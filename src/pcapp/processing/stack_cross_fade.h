#pragma once

// A refocused picture from a stored refocus stack, without the engine: the
// two stack images that enclose the wanted lambda, weighted linearly by where
// the lambda lies between theirs. The stack task, the image controller's
// display of a stack and the blends it hands the player all choose their
// images and compose them through here, so all show the same picture for a
// lambda.

#include <QImage>
#include <cstddef>
#include <utility>
#include <vector>

#include "lfe/lfp/refocus_stack.h"

using StackImages = std::vector<std::pair<float, QImage>>;

// The stack's images sorted by ascending lambda: a stable sort, so equal
// lambdas keep their stored order; a lambda that is not a number goes last.
StackImages SortedStackImages(const LFEIO::QRefocusStack& stack);

// Which two sorted images blend for a lambda: `first` weighted 1 - weight,
// `second` weighted by weight (0 to 1, never NaN).
struct StackBlend {
  std::size_t first = 0;
  std::size_t second = 0;
  float weight = 1;
};

// For i the number of images whose lambda is below `lambda` (none is below a
// NaN): the last image alone when i is the count, the first alone when i is
// 0, image i alone when its lambda equals `lambda`, and otherwise image i - 1
// and image i with weight (lambda - lambda[i-1]) / (lambda[i] - lambda[i-1]).
// `sorted` holds at least one image.
StackBlend ChooseStackBlend(const StackImages& sorted, float lambda);

// The 8-bit alpha the first image keeps when the second is weighted by
// `secondWeight`: int((1 - w) x 255), 255 for a weight not above 0 (NaN
// included), 0 for a weight of 1 or more.
int FirstImageAlpha(float secondWeight);

// The blend of two stack images as three compositions draw it: a fill of
// black at `alpha`, the first image source-in, the second destination-over,
// both at (0, 0); that is first x alpha + second x (1 - alpha x first's
// alpha), and where an image does not reach, the fill or the pixel beneath
// stays. A premultiplied 32-bit image of width x height, null when it cannot
// be made. Any thread.
QImage ComposeStackBlend(const QImage& first, const QImage& second, int width, int height, int alpha);

// A composed blend with what it was composed of, so that the same blend
// asked for again is taken as it is.
struct ComposedStackBlend {
  QImage image;
  qint64 firstKey = 0;
  qint64 secondKey = 0;
  int alpha = -1;

  // Whether ComposeStackBlend(first, second, width, height, alpha) gives
  // `image`.
  bool IsBlendOf(const QImage& first, const QImage& second, int width, int height, int alpha) const;
};

// The stack's blend at `lambda` (SortedStackImages, ChooseStackBlend,
// FirstImageAlpha, ComposeStackBlend) on a canvas of the stack's display size.
// Any thread. Raises std::invalid_argument for a stack without images and
// std::runtime_error when the canvas cannot be made.
ComposedStackBlend ComposeRefocusStack(const LFEIO::QRefocusStack& stack, float lambda);

// ComposeRefocusStack's canvas scaled smoothly to width x height, ignoring the
// aspect ratio; `composed`, when given, receives the canvas. Any thread;
// raises as ComposeRefocusStack does.
QImage CrossFadeRefocusStack(const LFEIO::QRefocusStack& stack, float lambda, int width, int height,
                             ComposedStackBlend* composed = nullptr);
