#pragma once

// A calibration held in memory and the picture metadata that goes with it,
// for the tests of the calibration-database demodulation.

#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/configuration.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/demodulation_bitmap_database.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE::RawTest {

// Four parallel lists, one image per entry (null allowed), hot pixels and
// stored geometry tables; counts how often each image was handed out.
class ListCalibration : public CalibrationDataManager {
 public:
  std::vector<float> zoom, focus, exposure, black;
  std::vector<std::shared_ptr<Image<Color1<unsigned short>>>> images;
  std::vector<std::shared_ptr<GeometryErrorTable>> tables;
  std::vector<Point2I> hot;

  void Initialize(Metadata&, const IThreadStatus&) override {}
  bool HasDemodulationData() const override { return !images.empty(); }
  std::vector<float> GetModulationZoom() const override { return zoom; }
  std::vector<float> GetModulationFocus() const override { return focus; }
  std::vector<float> GetModulationExposure() const override { return exposure; }
  std::vector<float> GetModulationBlackLevel() const override { return black; }
  std::shared_ptr<Image<Color1<unsigned short>>> GetModulationImage(int index, ThreadPool*,
                                                                    const IThreadStatus&) const override {
    return index >= 0 && index < static_cast<int>(images.size()) ? images[index] : nullptr;
  }
  std::shared_ptr<GeometryErrorTable> GetGeometryCorrectionTable(int index, ThreadPool*,
                                                                 const IThreadStatus&) const override {
    return index >= 0 && index < static_cast<int>(tables.size()) ? tables[index] : nullptr;
  }
  std::shared_ptr<Image<Color1<unsigned short>>> GetDarkFrame(const IThreadStatus&) const override {
    return nullptr;
  }
  std::vector<Point2I> GetHotPixelList(const IThreadStatus&) const override { return hot; }

  void Add(float z, float f, float e, float b, std::shared_ptr<Image<Color1<unsigned short>>> image = nullptr) {
    zoom.push_back(z);
    focus.push_back(f);
    exposure.push_back(e);
    black.push_back(b);
    images.push_back(std::move(image));
  }
};

// The algorithm with its protected steps opened for the tests.
class OpenBitmapDatabase : public DemodulationAlgorithmBitmapDatabase {
 public:
  using DemodulationAlgorithmBitmapDatabase::DemodulationAlgorithmBitmapDatabase;
  using DemodulationAlgorithmBitmapDatabase::CompensateBitmap;
  using DemodulationAlgorithmBitmapDatabase::ComputeFitBarycentricWeights;
  using DemodulationAlgorithmBitmapDatabase::ComputeFitBilinearWeights;
  using DemodulationAlgorithmBitmapDatabase::ComputeFitEdgeWeights;
  using DemodulationAlgorithmBitmapDatabase::CompressionSimulation;
  using DemodulationAlgorithmBitmapDatabase::findBarycentricSamples;
  using DemodulationAlgorithmBitmapDatabase::findBilinearSamples;
  using DemodulationAlgorithmBitmapDatabase::findEdgeSamples;
  using DemodulationAlgorithmBitmapDatabase::RemoveIlluminationVariation;
};

// A status that never cancels, as a mutable reference for the interfaces.
struct NeverCancel {
  ThreadStatusBoolPtr status{nullptr};
  IThreadStatus& operator*() { return status; }
};

// Parameters with the geometry correction off, so that a fit needs no
// stored geometry table.
inline ConfigurationParameters WithoutGeometryTable() {
  ConfigurationParameters p;
  static_cast<bool&>(p.UseGeometryCorrection) = false;
  return p;
}

// Metadata of a width x height picture at these lens settings.
inline std::shared_ptr<Metadata> PictureAt(int width, int height, int zoom, int focus, double exposure) {
  Picture p;
  p.width = width;
  p.height = height;
  p.zoom = zoom;
  p.focus = focus;
  p.exposure = exposure;
  return std::make_shared<Metadata>(ToJson(PictureFields(Layout::Frame, p)).c_str());
}

}  // namespace LFE::RawTest
