#pragma once

#include "pcapp/processing/image_controller.h"

namespace ImageControllerSteps {

// A step asked for or under way: a new request for it waits for its end.
inline bool IsActive(ImageController::StepState state) {
  return state == ImageController::StepState::Requested || state == ImageController::StepState::Running;
}

}  // namespace ImageControllerSteps
