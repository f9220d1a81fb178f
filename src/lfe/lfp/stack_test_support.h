#pragma once

// Helpers of the stack and depth-map tests: small pictures, depth images with
// a different value in every pixel, and picture files whose master a test
// edits after a save.

#include <QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "json/json.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"

namespace LFEIO {
class Lfp;
}

namespace StackTest {

using DepthImage = LFE::Image<LFE::Color1<float>>;

// A smooth ARGB32 picture; `phase` moves its content.
QImage Picture(int width, int height, int phase);
// Pixel (x, y) holds x + 100 y + 0.25.
std::shared_ptr<DepthImage> Depth(int width, int height);
bool SameDepth(const DepthImage& a, const DepthImage& b);
// PSNR in dB of the RGB of two images of one size.
double Psnr(const QImage& a, const QImage& b);

// A new picture file at `path` whose master is {"picture": {}} until `fill`
// (a save, say) changes the container; then committed.
void WriteFile(const std::filesystem::path& path, const std::function<void(LFEIO::Lfp&)>& fill);

// The master of a file.
json::Value ReadMaster(const std::filesystem::path& path);
// Rewrites the file with its master changed by `edit`; blobs stay.
void EditMaster(const std::filesystem::path& path, const std::function<void(json::Value&)>& edit);
// The refocus-stack or parallax entry's vendor content in a master.
json::Value& VendorContent(json::Value& master, std::size_t entry = 0);

// Adds a blob of the bytes to the file's container; returns its reference.
std::string AddBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace StackTest
