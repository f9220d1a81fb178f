// The lambdas a stack file's master document records for its refocus
// stack, and the perspective quality they promise.

#include <QString>
#include <cmath>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/lambda_cluster.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/stack_storage.h"
#include "lfe/refocus/parallax.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "util/user_folders.h"

namespace {

constexpr char kRefocusStackType[] = "com.kelvo.acceleration.refocusStack";

// Appends the lambda of every element of `images`, in order, up to the
// first that is not a full-size image. Raises json::Exception for a
// missing or mistyped member, which ends the reading there too.
void CollectLambdas(const json::Value& images, double width, double height, bool jpegOnly,
                    std::vector<float>& lambdas) {
  for (const json::Value& image : json::AsArray(images)) {
    if (jpegOnly && json::AsString(json::Member(image, "representation")) != "jpeg") return;
    if (json::AsNumber(json::Member(image, "width")) != width ||
        json::AsNumber(json::Member(image, "height")) != height) {
      return;
    }
    lambdas.push_back(static_cast<float>(json::AsNumber(json::Member(image, "lambda"))));
  }
}

}  // namespace

std::vector<float> LFEManager::ReadStackLambdas(const QString& path) {
  std::vector<float> lambdas;
  try {
    LFEIO::Lfp lfp(ToFilesystemPath(path));
    lfp.Load();
    const json::Value* master = lfp.ReadMaster();
    if (master == nullptr) return lambdas;
    const json::Value* stack = LFEIO::StackStorage::FindAccelerationEntry(*master, {kRefocusStackType});
    if (stack == nullptr) return lambdas;
    const json::Value& vendor = json::Member(*stack, "vendorContent");
    const json::Value& display =
        json::Member(json::Member(json::Member(vendor, "displayParameters"), "displayDimensions"), "value");
    const double width = json::AsNumber(json::Member(display, "width"));
    const double height = json::AsNumber(json::Member(display, "height"));
    if (const json::Value* images = json::Find(vendor, "imageArray")) {
      CollectLambdas(*images, width, height, true, lambdas);
    } else if (const json::Value* block = json::Find(vendor, "blockOfImages")) {
      if (json::AsString(json::Member(*block, "representation")) != "h264") return lambdas;
      CollectLambdas(json::Member(*block, "metadataArray"), width, height, false, lambdas);
    }
  } catch (...) {
    // A missing or damaged file or document: what was read is the answer.
  }
  return lambdas;
}

float LFEManager::GetStackParallaxQuality(const QString& path) const {
  const std::vector<float> lambdas = ReadStackLambdas(path);
  if (lambdas.empty()) return -1.0f;
  std::vector<LFE::LambdaCluster> clusters;
  clusters.reserve(lambdas.size());
  for (float lambda : lambdas) clusters.emplace_back(0, 0, lambda);
  return TaskSupport::ClampQuality(
      LFE::Parallax::ComputeParallaxQuality(clusters, LFE::Configuration::GetDefaultConfiguration()));
}

float GetStackParallaxQuality(const std::shared_ptr<LFEManager>& manager, const QString& path) {
  return manager ? manager->GetStackParallaxQuality(path) : -1.0f;
}

std::function<float(const std::filesystem::path&)> StackParallaxQualityOf(std::shared_ptr<LFEManager> manager) {
  return [manager = std::move(manager)](const std::filesystem::path& stack) {
    return GetStackParallaxQuality(manager, QString::fromStdString(stack.string()));
  };
}
