#pragma once

namespace LFE {

class HexLightfieldGeometry;
class IThreadStatus;

// A filter with a bounded footprint. Tiled renderers add half of the summed
// support widths of chained filters as a border around each tile.
class ISpatialSupport {
 public:
  virtual int SupportWidth() const = 0;
  virtual ~ISpatialSupport() = default;

 protected:
  ISpatialSupport() = default;
  ISpatialSupport(const ISpatialSupport&) = default;
  ISpatialSupport& operator=(const ISpatialSupport&) = default;
};

// What a demodulation algorithm derives from one picture and gets back in
// every later call for that picture.
class DemodulationState {
 public:
  virtual ~DemodulationState() = default;

  // Installs what the state knows about the microlens geometry.
  virtual void SetGeometryErrorState(HexLightfieldGeometry& geometry, IThreadStatus& status) const = 0;

 protected:
  DemodulationState() = default;
  DemodulationState(const DemodulationState&) = default;
  DemodulationState& operator=(const DemodulationState&) = default;
};

}  // namespace LFE
