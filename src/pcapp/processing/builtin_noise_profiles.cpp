/*
 * Turns the stored rows of keys and one run of profile bytes into lists when constructed. Lookups
 * afterwards only read those lists, so concurrent callers need no lock.
 */
#include "pcapp/processing/builtin_noise_profiles.h"

#include <cstddef>

#include "pcapp/processing/internal/noise_profile_data.h"
#include "pcapp/processing/internal/noise_profile_keys.h"

NoiseProfileProvider::NoiseProfileProvider() {
  profiles.reserve(NoiseProfileKeys::kRows);
  keys.reserve(NoiseProfileKeys::kRows);
  std::size_t offset = 0;
  for (int row = 0; row < NoiseProfileKeys::kRows; ++row) {
    const LFE::NoiseProfileKey key = NoiseProfileKeys::KeyOfRow(row);
    profiles.push_back(Entry{key, NoiseProfileData::kBytes + offset, NoiseProfileData::kSizes[row]});
    keys.push_back(key);
    // The profiles lie back to back, so a row starts where the sizes before it end: with sizes 100
    // and 120, row 2 would start at 220. One wrong size would shift every later profile.
    offset += static_cast<std::size_t>(NoiseProfileData::kSizes[row]);
  }
}

NoiseProfileProvider::~NoiseProfileProvider() = default;

const std::vector<LFE::NoiseProfileKey>& NoiseProfileProvider::GetProfileKeys() const { return keys; }

std::vector<unsigned char> NoiseProfileProvider::GetProfile(const LFE::NoiseProfileKey& key) const {
  // Every row is compared, the last match winning: the table holds each key
  // once, so this only matters should it ever repeat one.
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (profiles[i].key == key) chosen = i;
  }
  const Entry& entry = profiles[chosen];
  return std::vector<unsigned char>(entry.bytes, entry.bytes + entry.size);
}
