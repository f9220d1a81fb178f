#pragma once

// Where a light-field load gets the calibration data of the picture's camera.
// The supplier belongs to the camera link, which sits above this folder, so
// the program hands the engine manager a factory for it; until it does, loads
// get a supplier without data and standardize with the calibration the
// picture itself allows.

#include <functional>
#include <memory>
#include <string>

namespace LFE {
class CalibrationDataManager;
class ThreadPool;
}  // namespace LFE

// Makes the supplier of one camera from the camera's folder (a narrow path;
// empty when the picture names no camera that can have one) and the engine
// pool of the load, which outlives the supplier. Called on pool threads,
// once per load. What it makes must keep this contract: Initialize raises no
// error for an empty, missing or unusable folder, and HasDemodulationData is
// then false (a cancellation may pass as LFE::CancelException).
using CalibrationFactory =
    std::function<std::unique_ptr<LFE::CalibrationDataManager>(const std::string& cameraFolder, LFE::ThreadPool* pool)>;

// The factory of a program without camera link: every supplier is empty.
CalibrationFactory NoCalibrationData();
