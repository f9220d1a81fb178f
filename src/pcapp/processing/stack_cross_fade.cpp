#include "pcapp/processing/stack_cross_fade.h"

#include <QPainter>
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pcapp/processing/internal/task_support.h"

namespace {

using Entry = std::pair<float, QImage>;

bool EntryBefore(const Entry& a, const Entry& b) { return TaskSupport::LambdaBefore(a.first, b.first); }

// The pair of images to blend and the weight of the second.
struct Blend {
  std::size_t first;   // c
  std::size_t second;  // i
  float d;
};

Blend ChooseBlend(const std::vector<Entry>& sorted, float x) {
  const std::size_t count = sorted.size();
  std::size_t i = 0;
  while (i < count && sorted[i].first < x) ++i;
  if (i == count) return {count - 1, count - 1, 1.0f};
  if (i == 0 || x == sorted[i].first) return {i, i, 1.0f};
  float d = (x - sorted[i - 1].first) / (sorted[i].first - sorted[i - 1].first);
  // Only values at the edge of float (or a NaN neighbour) leave (0, 1); the
  // alpha below must stay a byte.
  if (!(d > 0.0f)) d = 0.0f;
  if (d > 1.0f) d = 1.0f;
  return {i - 1, i, d};
}

}  // namespace

QImage CrossFadeRefocusStack(const LFEIO::QRefocusStack& stack, float lambda, int width, int height) {
  if (stack.images.empty()) throw std::invalid_argument("The refocus stack holds no image");
  std::vector<Entry> sorted = stack.images;
  std::stable_sort(sorted.begin(), sorted.end(), EntryBefore);
  const Blend blend = ChooseBlend(sorted, lambda);

  QImage canvas(stack.displayWidth, stack.displayHeight, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) throw std::runtime_error("Cannot make the refocus stack's canvas");
  {
    // Black at the first image's weight as alpha; the first image kept only
    // by that alpha; the second image filling in behind it by the rest.
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(canvas.rect(), QColor(0, 0, 0, static_cast<int>((1.0f - blend.d) * 255.0f)));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawImage(0, 0, sorted[blend.first].second);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(0, 0, sorted[blend.second].second);
  }
  return canvas.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
