#pragma once

#include <memory>
#include <string>

#include "lfe/foundation/cloneable.h"
#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield_geometry.h"
#include "lfe/raw/lightfield_logic.h"

namespace LFE {

class IThreadStatus;
class Metadata;

// The engine's light field: the sensor image behind the microlens array with
// the picture's metadata (shared by everything made from the picture), the
// disk lattice derived from it, the geometry over that lattice, the filter
// rules, and the running values the raw pipeline records while it changes
// the pixels (digital gain and black level, white-balance gains, disk-centre
// demodulation values; never applied here). T is Color1<unsigned short>,
// Color1<float> or Color4<float> (red, green, blue and a weight).
//
// The copy constructor shares pixels and metadata and starts a fresh
// geometry without an error table; Clone copies pixels and metadata and
// derives lattice, geometry and logic anew. No locking: copies that share
// pixels write disjoint bands, and the accessors that read the metadata
// inherit its one-thread-at-a-time rule.
template <class T>
class HexLightfield : public virtual ICloneable {
 public:
  // A new image of the sensor size that the metadata's camera model gives,
  // pixels not cleared.
  explicit HexLightfield(std::shared_ptr<Metadata> metadata);
  // A deep copy of the image.
  HexLightfield(std::shared_ptr<Metadata> metadata, const Image<T>& image);
  // Takes the image at once: a construction that fails frees it.
  HexLightfield(std::shared_ptr<Metadata> metadata, Image<T>* image);
  // Shares the image with the caller.
  HexLightfield(std::shared_ptr<Metadata> metadata, std::shared_ptr<Image<T>> image);
  HexLightfield(const HexLightfield& other);
  HexLightfield& operator=(const HexLightfield&) = delete;
  ~HexLightfield() override;

  // A new, independent light field: pixels and metadata copied, running
  // values kept, no geometry error table.
  HexLightfield* Clone() const override;

  Image<T>& Img() { return *image; }
  const Image<T>& Img() const { return *image; }
  // Writable: the metadata is shared and fills its caches through any holder.
  Metadata& GetMetadata() const { return *metadata; }
  const HexDiskArrayModel& Model() const { return model; }
  HexLightfieldGeometry& Geom() { return geometry; }
  const HexLightfieldGeometry& Geom() const { return geometry; }
  const LightfieldLogic& Logic() const { return logic; }

  // As stored at construction.
  int Iso() const { return iso; }
  // Read from the metadata on each call.
  float IsoDigitalGain() const;
  float GetSensorAnalogGainR() const;
  float GetSensorAnalogGainGr() const;
  float GetSensorAnalogGainGb() const;
  float GetSensorAnalogGainB() const;
  std::string GetCameraModelName() const;

  float LfeDigitalGain() const { return digitalGain; }
  void SetLfeDigitalGain(float gain) { digitalGain = gain; }
  void MultiplyLfeDigitalGain(float gain) { digitalGain *= gain; }
  float LfeDigitalBlackLevel() const { return digitalBlackLevel; }
  void SetLfeDigitalBlackLevel(float level) { digitalBlackLevel = level; }
  void LfeWhiteBalanceGain(float& red, float& green, float& blue) const {
    red = whiteBalanceGain[0];
    green = whiteBalanceGain[1];
    blue = whiteBalanceGain[2];
  }
  void SetLfeWhiteBalanceGain(float red, float green, float blue) {
    whiteBalanceGain[0] = red;
    whiteBalanceGain[1] = green;
    whiteBalanceGain[2] = blue;
  }
  Color4<float> GetDiskCenterDemodValues() const { return diskCenterDemodValues; }
  void SetDiskCenterDemodValues(Color4<float> values) { diskCenterDemodValues = values; }

 private:
  std::shared_ptr<Image<T>> image;
  std::shared_ptr<Metadata> metadata;
  HexDiskArrayModel model;
  HexLightfieldGeometry geometry;
  LightfieldLogic logic;
  float focalLength;
  float fNumber;
  int iso;
  float digitalGain = 1.0f;
  float digitalBlackLevel = 0.0f;
  float whiteBalanceGain[3] = {1.0f, 1.0f, 1.0f};
  Color4<float> diskCenterDemodValues{1.0f, 1.0f, 1.0f, 1.0f};
};

// A refocus depth per light-field pixel with its confidence (the producers
// size both maps to the light field's image). Copies share the pixels;
// Clone copies them.
class LightfieldLambdaMap : public virtual ICloneable {
 public:
  // Both maps new, pixels not initialised.
  explicit LightfieldLambdaMap(const SizeI& size);
  // Copies of the two images' pixels (lambda first), through CopyTo with the
  // status: cancellation or a copy error propagates.
  LightfieldLambdaMap(const Image<Color1<float>>& lambda, const Image<Color1<float>>& confidence,
                      const IThreadStatus& status);
  LightfieldLambdaMap(const LightfieldLambdaMap&) = default;
  LightfieldLambdaMap& operator=(const LightfieldLambdaMap&) = default;
  ~LightfieldLambdaMap() override;

  LightfieldLambdaMap* Clone() const override;

  Image<Color1<float>>& LambdaMap() { return lambdaMap; }
  const Image<Color1<float>>& LambdaMap() const { return lambdaMap; }
  Image<Color1<float>>& ConfidenceMap() { return confidenceMap; }
  const Image<Color1<float>>& ConfidenceMap() const { return confidenceMap; }

 private:
  Image<Color1<float>> lambdaMap;
  Image<Color1<float>> confidenceMap;
};

extern template class HexLightfield<Color1<unsigned short>>;
extern template class HexLightfield<Color1<float>>;
extern template class HexLightfield<Color4<float>>;

}  // namespace LFE
