#pragma once

// The noise profiles built into the program: one per key of a fixed table of
// 261 rows, nine picture gains (3.95 to 103.41) in blocks of the 29 refocus
// lambdas from -7 to 7, every key with the integer 1. The profiles are in
// the noise-reduction library's format and are served as they are stored.

#include <cstdint>
#include <vector>

#include "lfe/foundation/noise_profile_provider.h"

class NoiseProfileProvider : public LFE::INoiseProfileProvider {
 public:
  // Points at the stored profiles; allocates the two lists only.
  NoiseProfileProvider();
  ~NoiseProfileProvider() override;

  // The 261 keys in table order.
  const std::vector<LFE::NoiseProfileKey>& GetProfileKeys() const override;

  // A copy of the profile whose key equals `key` exactly (both numbers and
  // the integer); any other key, NaN and infinities included, gets the
  // profile of row 0 (3.95, -7, 1). Any number of threads may call it at once.
  std::vector<unsigned char> GetProfile(const LFE::NoiseProfileKey& key) const override;

 private:
  struct Entry {
    LFE::NoiseProfileKey key;
    const unsigned char* bytes;  // constant data of the program, not owned
    std::int32_t size;
  };

  std::vector<Entry> profiles;
  std::vector<LFE::NoiseProfileKey> keys;
};
