#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/noise_profile_provider.h"

namespace LFE {

class ConfigurationParameters;
class IThreadStatus;
class ThreadPool;
class AdvancedNoiseFilter;

namespace detail {

// The 76-byte settings block the filter hands to the noise-reduction
// library for an image of width x height (plain mode: setting 7 scaled by
// the strength of gain key1).
std::array<unsigned char, 76> NoiseSettingsBlock(const AdvancedNoiseFilter& filter, float key1, int width, int height);
// Plain mode's strength for gain key1: (25 key1 - 75) / 675 within [0, 1]; 0
// for NaN.
float PlainNoiseStrength(float key1);
// The entry nearest to (key1, key2, 1): key 1 decides first, then key 2, then
// the integer; ties keep the earlier entry. None for an empty list.
std::optional<std::size_t> ChooseNoiseProfile(const std::vector<NoiseProfileKey>& keys, float key1, float key2);
// A channel as the library reads it: v x 65535 truncated, limited to 0 ..
// 65535, NaN as 0.
unsigned short NoiseReaderValue(float v);

}  // namespace detail

// Removes noise from an RGBA float image through our noise-reduction
// library (platform/noise_reduction.h), row by row through callbacks on the
// calling thread. Profile mode initialises the library with the camera
// profile nearest to the picture's keys; plain mode runs it without one, its
// strength (setting 7) scaled by the picture's gain. The library takes its
// strength from setting 1 in profile mode and from setting 7 in plain mode;
// the other settings and flags 1 and 2 are passed along unchanged. R, G and B
// cross the boundary as 16-bit values; channel 3 of dst is never written.
class AdvancedNoiseFilter {
 public:
  // Settings 10, 10, 6, 10, 10, 10, 60, 1.2; all flags false.
  AdvancedNoiseFilter();
  AdvancedNoiseFilter(float s1, float s2, float s3, float s4, float s5, float s6, float s7, float s8, bool flag1,
                      bool flag2, bool profileMode);
  AdvancedNoiseFilter& operator=(const AdvancedNoiseFilter&) = default;

  void init(float s1, float s2, float s3, float s4, float s5, float s6, float s7, float s8, bool flag1, bool flag2,
            bool profileMode);

  // Filters src into dst (which may be src). key1 is the picture's gain and
  // key2 the lambda of the refocused image; `parameters` is not read. Raises
  // "Buffer size mismatch (0010)" before anything is written when dst is
  // smaller than src, and CancelException when the status cancelled during
  // the work (dst then partly written). Several filters may run at once.
  // The library's work runs on the calling thread and, with a pool, on the
  // pool too (ShareWithPool: none of its tasks is held), never on threads
  // of the library's own beside the caller's: a tile of a render on the
  // pool filters on its own thread while the other tiles take the others.
  void operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst, const ConfigurationParameters& parameters,
                  float key1, float key2, const INoiseProfileProvider& profiles, IThreadStatus& status,
                  ThreadPool* pool = nullptr) const;

  // Measures a noise profile of `image` with the library. Returns its result
  // code (0 for success), and on success a new block in *profile, of `size`
  // bytes, that the caller releases with free.
  static int CreateNoiseProfile(const Image<Color4<float>>& image, unsigned char** profile, int& size,
                                IThreadStatus& status);

 private:
  friend std::array<unsigned char, 76> detail::NoiseSettingsBlock(const AdvancedNoiseFilter&, float, int, int);

  float settings[8];
  bool flags[3];
};

}  // namespace LFE
