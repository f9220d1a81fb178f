#pragma once

// A refocused picture from a stored refocus stack, without the engine: the
// two stack images that enclose the wanted lambda, weighted linearly by where
// the lambda lies between theirs. The stack task and the image controller's
// display of a stack both draw through here, so both show the same picture
// for a lambda.

#include <QImage>

#include "lfe/lfp/refocus_stack.h"

// The stack's images sorted by ascending lambda (a stable sort: equal lambdas
// keep their stored order; a lambda that is not a number goes last), then, for
// i the number of images whose lambda is below `lambda`: the last image when
// i is the count, the first when i is 0, image i when its lambda equals
// `lambda`, and otherwise image i - 1 weighted by 1 - d over image i weighted
// by d, d = (lambda - lambda[i-1]) / (lambda[i] - lambda[i-1]). The weight is
// an 8-bit alpha, int((1 - d) x 255). The images are drawn at (0, 0) of a
// canvas of the stack's display size (ARGB32 premultiplied), which is then
// scaled smoothly to width x height, ignoring the aspect ratio. Any thread.
// Raises std::invalid_argument for a stack without images and
// std::runtime_error when the canvas cannot be made.
QImage CrossFadeRefocusStack(const LFEIO::QRefocusStack& stack, float lambda, int width, int height);
