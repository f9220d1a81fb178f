#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

namespace LFE {

// The key of a camera noise profile: two numbers (the picture's gain and the
// lambda of the refocused image, as the engine builds it) and an integer.
struct NoiseProfileKey {
  float key1 = 0;
  float key2 = 0;
  std::int32_t key3 = 0;
  friend bool operator==(const NoiseProfileKey&, const NoiseProfileKey&) = default;
};
static_assert(std::is_trivially_copyable_v<NoiseProfileKey> && sizeof(NoiseProfileKey) == 12);

// Where the noise reduction gets its profiles. Implementations are immutable
// once built: any number of threads may call both operations at once.
class INoiseProfileProvider {
 public:
  virtual ~INoiseProfileProvider() = default;

  // The keys of every profile, in the provider's order.
  virtual const std::vector<NoiseProfileKey>& GetProfileKeys() const = 0;
  // A copy of the profile bytes for `key`, owned by the caller; the bytes are
  // the noise-reduction library's and are not looked into.
  virtual std::vector<unsigned char> GetProfile(const NoiseProfileKey& key) const = 0;

 protected:
  INoiseProfileProvider() = default;
  INoiseProfileProvider(const INoiseProfileProvider&) = default;
  INoiseProfileProvider& operator=(const INoiseProfileProvider&) = default;
};

// A provider without profiles: the noise filter then estimates the noise
// from the image (tests, benchmarks, pictures of unknown cameras).
class NoNoiseProfiles : public INoiseProfileProvider {
 public:
  const std::vector<NoiseProfileKey>& GetProfileKeys() const override { return keys; }
  std::vector<unsigned char> GetProfile(const NoiseProfileKey&) const override { return {}; }

 private:
  std::vector<NoiseProfileKey> keys;
};

}  // namespace LFE
