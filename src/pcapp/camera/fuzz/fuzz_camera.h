#pragma once

// The base of the fuzz targets' cameras: always open and linked, never lost;
// the target gives the transfer and whatever else it answers itself.

#include <string>

#include "pcapp/camera/camera.h"

class FuzzCamera : public Camera {
 public:
  std::string GetVendorName() const override { return {}; }
  std::string GetProductName() const override { return {}; }
  bool Open() override { return true; }
  void Close() override {}
  void ListenForCameraLost(LostCallback, void*) override {}
  bool IsLost() const override { return false; }
  bool IsCameraLinkUp() const override { return true; }
  bool IsOpen() const override { return true; }
  bool IsCameraSupported() const override { return true; }
};
