#pragma once

#include "lfe/foundation/color.h"
#include "lfe/foundation/interface_bases.h"

namespace LFE {

class IThreadStatus;
class Metadata;
class ThreadPool;
struct RawInfo;
template <class T>
class HexLightfield;

// Divides the microlens vignetting out of a raw light field and weighs each
// demosaiced sample by its trust. An algorithm first derives a state from
// one picture (CreateDemodulateState) and gets that state back in every
// later call for the same picture; each operation accepts only states that
// the same algorithm class created and raises std::invalid_argument for
// another kind. Pools may be null (the work then runs inline); cancellation
// unwinds with CancelException. One algorithm object serves one picture at a
// time.
class DemodulationAlgorithm {
 public:
  virtual ~DemodulationAlgorithm() = default;

  // A new state for the picture, owned by the caller; nothing is left
  // behind when this throws.
  virtual DemodulationState* CreateDemodulateState(const HexLightfield<Color4<float>>& lightfield, ThreadPool* pool,
                                                   IThreadStatus& status) const = 0;
  virtual DemodulationState* CreateDemodulateState(const HexLightfield<Color1<float>>& lightfield, ThreadPool* pool,
                                                   IThreadStatus& status) const = 0;
  virtual DemodulationState* CreateDemodulateState(const HexLightfield<Color1<unsigned short>>& lightfield,
                                                   ThreadPool* pool, IThreadStatus& status) const = 0;
  // Demodulates the raw light field's image in place; the raw description
  // tells its colour mosaic.
  virtual void PerformInitialDemodulation(DemodulationState* state, HexLightfield<Color1<float>>& lightfield,
                                          const RawInfo& rawInfo, ThreadPool* pool, IThreadStatus& status) const = 0;
  virtual void PerformInitialDemodulation(DemodulationState* state, HexLightfield<Color1<unsigned short>>& lightfield,
                                          const RawInfo& rawInfo, ThreadPool* pool, IThreadStatus& status) const = 0;
  // Gives every sample of the demosaiced light field its influence; the
  // flag chooses how (the raw pipeline passes true).
  virtual void AssignInfluence(DemodulationState* state, HexLightfield<Color4<float>>& lightfield, bool mode,
                               ThreadPool* pool, IThreadStatus& status) const = 0;
  // Computes, then returns, the demodulation at the disk centres.
  virtual void ComputeDiskCenterDemodValues(DemodulationState* state, const Metadata& metadata, ThreadPool* pool,
                                            IThreadStatus& status) const = 0;
  virtual Color4<float> GetDiskCenterDemodValues(DemodulationState* state) const = 0;

 protected:
  // Copies carry nothing: the concrete algorithms copy their own settings.
  DemodulationAlgorithm() = default;
  DemodulationAlgorithm(const DemodulationAlgorithm&) = default;
  DemodulationAlgorithm& operator=(const DemodulationAlgorithm&) = default;
};

}  // namespace LFE
