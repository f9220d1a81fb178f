/*
 * Supplies test inputs and wraps the container steps, so that a test deals only with JSON or
 * bytes. Each file helper opens its own container on a path, so calls work together through the
 * file on disk: WriteFile creates it, EditMaster and AddBytes load, change and commit it, and
 * ReadMaster looks at the result.
 */
#include "lfe/lfp/stack_test_support.h"

#include <gtest/gtest.h>

#include "lfe/filters/codec_test_support.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/stack_image_traits.h"

namespace StackTest {

QImage Picture(int width, int height, int phase) {
  return LFEIO::ToQImage(LFE::test::SmoothPicture(width, height, phase));
}

std::shared_ptr<DepthImage> Depth(int width, int height) {
  auto depth = std::make_shared<DepthImage>(width, height);
  for (int y = 0; y < height; ++y) {
    // Pixel (3, 2) holds 203.25. The values stay distinct only up to a width of 100, since (100,
    // 0) and (0, 1) would both hold 100.25.
    for (int x = 0; x < width; ++x) (*depth)(x, y).v = static_cast<float>(x + 100 * y) + 0.25f;
  }
  return depth;
}

bool SameDepth(const DepthImage& a, const DepthImage& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      // Exact comparison, without tolerance; a NaN pixel makes even equal images differ.
      if (a(x, y).v != b(x, y).v) return false;
    }
  }
  return true;
}

double Psnr(const QImage& a, const QImage& b) {
  return LFE::test::Psnr(*LFEIO::ToLfeImage(a), *LFEIO::ToLfeImage(b));
}

void WriteFile(const std::filesystem::path& path, const std::function<void(LFEIO::Lfp&)>& fill) {
  LFEIO::Lfp lfp(path);
  lfp.SetMaster(std::make_unique<json::Value>(json::ParseObject(R"({"picture":{}})")));
  fill(lfp);
  lfp.Commit();
}

json::Value ReadMaster(const std::filesystem::path& path) {
  LFEIO::Lfp lfp(path);
  lfp.Load();
  // Returns a copy, because the document belongs to the local container.
  return *lfp.ReadMaster();
}

void EditMaster(const std::filesystem::path& path, const std::function<void(json::Value&)>& edit) {
  LFEIO::Lfp lfp(path);
  lfp.Load();
  edit(*lfp.Master());
  lfp.Commit();
}

json::Value& VendorContent(json::Value& master, std::size_t entry) {
  return master["picture"]["accelerationArray"][entry]["vendorContent"];
}

std::string AddBytes(const std::filesystem::path& path, const std::string& bytes) {
  LFEIO::Lfp lfp(path);
  lfp.Load();
  auto blob = std::make_shared<LFEIO::LfpBlob>(0);
  blob->Write(bytes.data(), static_cast<std::int64_t>(bytes.size()), 1);
  lfp.AddBlob(blob);
  lfp.Commit();
  return LFEIO::ChunkIdText(blob->ComputeId());
}

}  // namespace StackTest
