/*
 * Assembles a light field from a picture's metadata and an image that is newly made, cloned,
 * adopted or shared. Each metadata constructor derives the lattice first, then builds geometry and
 * filter rules on it, and stores focal length, f-number and ISO as they are at that moment. Gains
 * and camera name are instead forwarded to the metadata on each call. The lambda map at the end is
 * a separate pair of images with copying of its own.
 */
#include "lfe/raw/hex_lightfield.h"

#include <cassert>
#include <utility>

#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/metadata.h"

namespace LFE {

namespace {

// The lattice of the metadata's camera at its main-lens focal length.
HexDiskArrayModel LatticeOf(Metadata& metadata) {
  const CameraModel& camera = metadata.GetCameraModel();
  return HexDiskArrayModel(camera, metadata.GetMainLensFocalLength());
}

// Takes the finished lattice rather than measuring it again, so the rules and the geometry rest on
// the same disks. The model member must therefore be initialised before logic.
LightfieldLogic LogicOf(const HexDiskArrayModel& model, Metadata& metadata) {
  const float fNumber = metadata.GetMainLensFNumber();
  const ImageInfo& info = metadata.GetImageInfo();
  return LightfieldLogic(model, fNumber, info.iso, info.infinityLambda);
}

template <class T>
std::shared_ptr<Image<T>> ImageOfSensor(Metadata& metadata) {
  return std::make_shared<Image<T>>(metadata.GetCameraModel().Sensor().ImageSize());
}

}  // namespace

// Members are built in declaration order, which is the order of the
// construction steps: lattice, geometry, logic, then the picture values.
// The image comes last except where the caller hands one over.
template <class T>
HexLightfield<T>::HexLightfield(std::shared_ptr<Metadata> m)
    : metadata(std::move(m)),
      model(LatticeOf(*metadata)),
      geometry(model),
      logic(LogicOf(model, *metadata)),
      focalLength(metadata->GetMainLensFocalLength()),
      fNumber(metadata->GetMainLensFNumber()),
      iso(metadata->GetImageInfo().iso) {
  // The parameter m was moved from and is empty by now, so this and the initialisers above read
  // the member. The metadata must not be null, since building the lattice dereferences it.
  image = ImageOfSensor<T>(*metadata);
}

template <class T>
HexLightfield<T>::HexLightfield(std::shared_ptr<Metadata> m, const Image<T>& source)
    : metadata(std::move(m)),
      model(LatticeOf(*metadata)),
      geometry(model),
      logic(LogicOf(model, *metadata)),
      focalLength(metadata->GetMainLensFocalLength()),
      fNumber(metadata->GetMainLensFNumber()),
      iso(metadata->GetImageInfo().iso) {
  image.reset(source.Clone());
}

// The image member is declared first, so the shared pointer owns the raw pointer before the
// metadata is read. If a later initialiser throws, the destruction of that member frees the
// pixels, and the caller must not delete them as well.
template <class T>
HexLightfield<T>::HexLightfield(std::shared_ptr<Metadata> m, Image<T>* adopted)
    : image(adopted),
      metadata(std::move(m)),
      model(LatticeOf(*metadata)),
      geometry(model),
      logic(LogicOf(model, *metadata)),
      focalLength(metadata->GetMainLensFocalLength()),
      fNumber(metadata->GetMainLensFNumber()),
      iso(metadata->GetImageInfo().iso) {}

template <class T>
HexLightfield<T>::HexLightfield(std::shared_ptr<Metadata> m, std::shared_ptr<Image<T>> shared)
    : image(std::move(shared)),
      metadata(std::move(m)),
      model(LatticeOf(*metadata)),
      geometry(model),
      logic(LogicOf(model, *metadata)),
      focalLength(metadata->GetMainLensFocalLength()),
      fNumber(metadata->GetMainLensFNumber()),
      iso(metadata->GetImageInfo().iso) {}

// Pixel writes through either object show in both, while the running values are copied and can
// drift apart afterwards. The geometry is built from this object's own model, not from the
// other's.
template <class T>
HexLightfield<T>::HexLightfield(const HexLightfield& other)
    : ICloneable(other),
      image(other.image),
      metadata(other.metadata),
      model(other.model),
      geometry(model),
      logic(other.logic),
      focalLength(other.focalLength),
      fNumber(other.fNumber),
      iso(other.iso),
      digitalGain(other.digitalGain),
      digitalBlackLevel(other.digitalBlackLevel),
      whiteBalanceGain{other.whiteBalanceGain[0], other.whiteBalanceGain[1], other.whiteBalanceGain[2]},
      diskCenterDemodValues(other.diskCenterDemodValues) {}

template <class T>
HexLightfield<T>::~HexLightfield() = default;

template <class T>
HexLightfield<T>* HexLightfield<T>::Clone() const {
  std::shared_ptr<Metadata> copy(metadata->Clone());
  auto clone = std::make_unique<HexLightfield>(std::move(copy), *image);
  // The constructor starts the running values at their defaults, so each must be carried over by
  // hand. A new running field needs a line here and one in the copy constructor. The unique
  // pointer frees the clone if a step throws; release then hands ownership to the caller.
  clone->digitalGain = digitalGain;
  clone->digitalBlackLevel = digitalBlackLevel;
  clone->SetLfeWhiteBalanceGain(whiteBalanceGain[0], whiteBalanceGain[1], whiteBalanceGain[2]);
  clone->diskCenterDemodValues = diskCenterDemodValues;
  return clone.release();
}

template <class T>
float HexLightfield<T>::IsoDigitalGain() const {
  return metadata->IsoDigitalGain();
}

template <class T>
float HexLightfield<T>::GetSensorAnalogGainR() const {
  return metadata->GetSensorAnalogGainR();
}

template <class T>
float HexLightfield<T>::GetSensorAnalogGainGr() const {
  return metadata->GetSensorAnalogGainGr();
}

template <class T>
float HexLightfield<T>::GetSensorAnalogGainGb() const {
  return metadata->GetSensorAnalogGainGb();
}

template <class T>
float HexLightfield<T>::GetSensorAnalogGainB() const {
  return metadata->GetSensorAnalogGainB();
}

template <class T>
std::string HexLightfield<T>::GetCameraModelName() const {
  return metadata->GetCameraModelName();
}

// The member bodies are visible only in this source file, so these instantiations supply the code
// that the header's extern declarations promise. Another pixel type needs a line in both places.
template class HexLightfield<Color1<unsigned short>>;
template class HexLightfield<Color1<float>>;
template class HexLightfield<Color4<float>>;

LightfieldLambdaMap::LightfieldLambdaMap(const SizeI& size) : lambdaMap(size), confidenceMap(size) {}

LightfieldLambdaMap::LightfieldLambdaMap(const Image<Color1<float>>& lambda, const Image<Color1<float>>& confidence,
                                         const IThreadStatus& status)
    : lambdaMap(lambda.Size()), confidenceMap(confidence.Size()) {
  // Each map was sized from its own source, so a copy to (0, 0) fits even if the two sizes differ.
  lambda.CopyTo(0, 0, lambdaMap, status);
  confidence.CopyTo(0, 0, confidenceMap, status);
}

LightfieldLambdaMap::~LightfieldLambdaMap() = default;

LightfieldLambdaMap* LightfieldLambdaMap::Clone() const {
  // Clone receives no status from its caller, but the copying constructor requires one, so it is
  // made over a null pointer.
  const ThreadStatusBoolPtr never(nullptr);
  return new LightfieldLambdaMap(lambdaMap, confidenceMap, never);
}

}  // namespace LFE
