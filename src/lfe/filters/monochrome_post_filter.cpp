/*
 * Overwrites the pixels of a stack's images with their grey value. Both operators first pass the
 * stack to CheckPostFilterStack and then to MakeGrey; they differ only in whether the positions or
 * the lambdas supply the count to check.
 */
#include "lfe/filters/monochrome_post_filter.h"

namespace LFE {

namespace {

void MakeGrey(PostFilterImages& images, IThreadStatus& status) {
  for (auto& image : images) {
    for (int y = 0; y < image->Height(); ++y) {
      status.CheckCanceled();
      Color3<unsigned char>* row = image->Row(y);
      for (int x = 0; x < image->Width(); ++x) {
        const float g = 0.299f * row[x][0] + 0.587f * row[x][1] + 0.114f * row[x][2];
        // The weights add up to 1, which keeps g in a byte's range. The cast drops the fraction:
        // pure red 255 gives 76.245, stored as 76.
        const auto grey = static_cast<unsigned char>(g);
        row[x] = Color3<unsigned char>(grey, grey, grey);
      }
    }
  }
}

}  // namespace

void MonochromePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<NormPoint2F>& positions,
                                      PostFilterImages& images, IThreadStatus& status, ThreadPool*) const {
  CheckPostFilterStack(depth, positions.size(), images, false);
  MakeGrey(images, status);
}

void MonochromePostFilter::operator()(const Image<Color1<float>>& depth, std::vector<float>& lambdas,
                                      PostFilterImages& images, IThreadStatus& status, ThreadPool*) const {
  CheckPostFilterStack(depth, lambdas.size(), images, false);
  MakeGrey(images, status);
}

}  // namespace LFE
