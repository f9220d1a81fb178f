#include "lfe/filters/advanced_noise_filter.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lfe/filters/filter_support.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/shared_items.h"
#include "lfe/foundation/thread_pool.h"
#include "platform/noise_reduction.h"

namespace LFE {

namespace {

// What the library hands back to every callback.
struct CallbackContext {
  const Image<Color4<float>>* src;
  Image<Color4<float>>* dst;  // null while a profile is measured
  IThreadStatus* status;
};

// Hands the library's chunks to the caller's threads for the life of the
// object: the calling thread, and the pool's when there is one. Cancellation
// reaches the library through its progress callback, not through the chunks.
class CallerThreads {
 public:
  explicit CallerThreads(ThreadPool* pool) : pool(pool) { Platform::PcSetChunkRunner(&Run, this); }
  ~CallerThreads() { Platform::PcSetChunkRunner(nullptr, nullptr); }
  CallerThreads(const CallerThreads&) = delete;
  CallerThreads& operator=(const CallerThreads&) = delete;

 private:
  static void Run(void* context, int count, void (*run)(void*, int), void* work) {
    const ThreadStatusBoolPtr never(nullptr);
    ShareWithPool(static_cast<CallerThreads*>(context)->pool, never, count,
                  [&](int chunk, const IThreadStatus&) { run(work, chunk); });
  }

  ThreadPool* pool;
};

// The library calls these on the filtering thread, one row at a time, before
// and after its parallel work: two pixels per step keep them short.
void ReadRow(void* context, int row, int firstColumn, int lastColumn, unsigned short* out) {
  const Color4<float>* in = static_cast<CallbackContext*>(context)->src->Row(row);
  // NoiseReaderValue on four lanes: max puts NaN at 0; values sit at
  // 32768 below their 16-bit value for the signed pack.
  const __m128 scale = _mm_set1_ps(65535.0f);
  const __m128 top = _mm_set1_ps(65535.0f);
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i noFourth = _mm_set_epi32(0, -1, -1, -1);
  const auto lanes = [&](const Color4<float>& c) {
    const __m128 t = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(&c[0]), scale), _mm_setzero_ps()), top);
    return _mm_sub_epi32(_mm_and_si128(_mm_cvttps_epi32(t), noFourth), bias);
  };
  int x = firstColumn;
  for (; x + 1 <= lastColumn; x += 2, out += 8) {
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(lanes(in[x]), lanes(in[x + 1])), flip);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  }
  for (; x <= lastColumn; ++x, out += 4) {
    out[0] = detail::NoiseReaderValue(in[x][0]);
    out[1] = detail::NoiseReaderValue(in[x][1]);
    out[2] = detail::NoiseReaderValue(in[x][2]);
    out[3] = 0;
  }
}

void WriteRow(void* context, int row, int firstColumn, int lastColumn, const unsigned short* in) {
  Color4<float>* out = static_cast<CallbackContext*>(context)->dst->Row(row);
  const __m128 scale = _mm_set1_ps(1.5259022e-05f);
  const __m128 colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  // Channels 0 to 2 from the library, channel 3 as it was.
  const auto put = [&](__m128i values, Color4<float>& c) {
    const __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(values), scale);
    const __m128 kept = _mm_andnot_ps(colour, _mm_loadu_ps(&c[0]));
    _mm_storeu_ps(&c[0], _mm_or_ps(_mm_and_ps(colour, v), kept));
  };
  int x = firstColumn;
  for (; x + 1 <= lastColumn; x += 2, in += 8) {
    const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    put(_mm_unpacklo_epi16(two, _mm_setzero_si128()), out[x]);
    put(_mm_unpackhi_epi16(two, _mm_setzero_si128()), out[x + 1]);
  }
  for (; x <= lastColumn; ++x, in += 4) {
    out[x][0] = static_cast<float>(in[0]) * 1.5259022e-05f;
    out[x][1] = static_cast<float>(in[1]) * 1.5259022e-05f;
    out[x][2] = static_cast<float>(in[2]) * 1.5259022e-05f;
  }
}

// 1 stops the library. Nothing may unwind through it: the cancellation is
// raised again once the library has returned.
int AskProgress(void* context, int, int) {
  try {
    static_cast<CallbackContext*>(context)->status->CheckCanceled();
    return 0;
  } catch (...) {
    return 1;
  }
}

// Serialises the library's initialisation across the program.
std::mutex libraryInit;

void PutU32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

namespace detail {

std::array<unsigned char, 76> NoiseSettingsBlock(const AdvancedNoiseFilter& filter, float key1, int width, int height) {
  static_assert(Platform::kPcSettingsBytes == 76);
  std::array<unsigned char, 76> block{};
  const bool plain = !filter.flags[2];
  block[8] = plain ? 1 : 0;
  for (int i = 0; i < 8; ++i) {
    const float v = plain && i == 6 ? filter.settings[6] * PlainNoiseStrength(key1) : filter.settings[i];
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU32(block.data() + 16 + 4 * i, bits);
  }
  PutU32(block.data() + 48, filter.flags[0] ? 1 : 0);
  PutU32(block.data() + 52, filter.flags[1] ? 1 : 0);
  PutU32(block.data() + 68, static_cast<std::uint32_t>(width));
  PutU32(block.data() + 72, static_cast<std::uint32_t>(height));
  return block;
}

float PlainNoiseStrength(float key1) {
  const float x = (key1 * 25.0f - 75.0f) * 0.0014814815f;
  return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

std::optional<std::size_t> ChooseNoiseProfile(const std::vector<NoiseProfileKey>& keys, float key1, float key2) {
  if (keys.empty()) return std::nullopt;
  std::size_t best = 0;
  // The integer's distance in 64 bits: any int32 less 1 fits.
  const auto third = [](std::int32_t k) { return std::llabs(static_cast<long long>(k) - 1); };
  for (std::size_t i = 1; i < keys.size(); ++i) {
    const NoiseProfileKey& c = keys[i];
    const NoiseProfileKey& b = keys[best];
    if (c.key1 != b.key1) {
      if (std::fabs(c.key1 - key1) < std::fabs(b.key1 - key1)) best = i;
    } else if (c.key2 != b.key2) {
      if (std::fabs(c.key2 - key2) < std::fabs(b.key2 - key2)) best = i;
    } else if (third(c.key3) < third(b.key3)) {
      best = i;
    }
  }
  return best;
}

unsigned short NoiseReaderValue(float v) {
  const float t = v * 65535.0f;
  if (!(t > 0.0f)) return 0;  // NaN too
  if (t >= 65535.0f) return 65535;
  return static_cast<unsigned short>(t);
}

}  // namespace detail

AdvancedNoiseFilter::AdvancedNoiseFilter()
    : AdvancedNoiseFilter(10, 10, 6, 10, 10, 10, 60, 1.2f, false, false, false) {}

AdvancedNoiseFilter::AdvancedNoiseFilter(float s1, float s2, float s3, float s4, float s5, float s6, float s7, float s8,
                                         bool flag1, bool flag2, bool profileMode) {
  init(s1, s2, s3, s4, s5, s6, s7, s8, flag1, flag2, profileMode);
}

void AdvancedNoiseFilter::init(float s1, float s2, float s3, float s4, float s5, float s6, float s7, float s8,
                               bool flag1, bool flag2, bool profileMode) {
  const float all[8] = {s1, s2, s3, s4, s5, s6, s7, s8};
  std::copy(all, all + 8, settings);
  flags[0] = flag1;
  flags[1] = flag2;
  flags[2] = profileMode;
}

void AdvancedNoiseFilter::operator()(const Image<Color4<float>>& src, Image<Color4<float>>& dst,
                                     const ConfigurationParameters&, float key1, float key2,
                                     const INoiseProfileProvider& profiles, IThreadStatus& status,
                                     ThreadPool* pool) const {
  status.CheckCanceled();
  const CallerThreads threads(pool);
  detail::CheckCovers(src, dst);
  CallbackContext context{&src, &dst, &status};
  const std::array<unsigned char, 76> block = detail::NoiseSettingsBlock(*this, key1, src.Width(), src.Height());
  const Platform::PcRegion region{0, 0, src.Width(), src.Height()};
  if (flags[2]) {
    // Without any key there is no profile to take: the library then
    // estimates the noise from the image.
    const std::optional<std::size_t> choice = detail::ChooseNoiseProfile(profiles.GetProfileKeys(), key1, key2);
    const std::vector<unsigned char> profile =
        choice ? profiles.GetProfile(profiles.GetProfileKeys()[*choice]) : std::vector<unsigned char>();
    void* handle = nullptr;
    {
      std::lock_guard<std::mutex> lock(libraryInit);
      Platform::PcInit3(&handle, profile.empty() ? nullptr : profile.data(), profile.size(), ReadRow, WriteRow,
                        AskProgress);
    }
    Platform::PcRemoveNoise3(&handle, &context, block.data(), &region);
    Platform::PcCleanup3(&handle);
  } else {
    Platform::PcRemoveNoise(&context, block.data(), &region, ReadRow, WriteRow, AskProgress);
  }
  status.CheckCanceled();
}

int AdvancedNoiseFilter::CreateNoiseProfile(const Image<Color4<float>>& image, unsigned char** profile, int& size,
                                            IThreadStatus& status) {
  CallbackContext context{&image, nullptr, &status};
  return Platform::PcBuildProfile2(&context, profile, &size, ReadRow, image.Width(), image.Height(), 1, AskProgress);
}

}  // namespace LFE
