#include "pcapp/processing/calibration_factory.h"

#include "lfe/raw/basic_calibration_data_manager.h"

CalibrationFactory NoCalibrationData() {
  // Without a base folder the engine's folder supplier reads nothing and
  // has no demodulation data.
  return [](const std::string&, LFE::ThreadPool*) -> std::unique_ptr<LFE::CalibrationDataManager> {
    return std::make_unique<BasicCalibrationDataManager>();
  };
}
