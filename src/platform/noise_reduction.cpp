#include "platform/noise_reduction.h"

#include <emmintrin.h>
#include <xmmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace Platform {

namespace {

// A fixed set of threads, one per core, started on first use and shared by
// every call in the process.
class Workers {
 public:
  static Workers& Get() {
    static Workers workers;
    return workers;
  }

  int Count() const { return static_cast<int>(threads.size()); }

  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

 private:
  Workers() {
    const unsigned cores = std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < cores; ++i) threads.emplace_back([this] { Run(); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  std::mutex mutex;  // guards jobs and stopping
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
};

// The chunk runner the calling thread installed, if any.
thread_local Platform::PcChunkRunner t_runner = nullptr;
thread_local void* t_runnerContext = nullptr;

// One step's chunks through the installed runner; the same promises as
// RunChunks.
bool RunChunksThroughRunner(int count, const std::function<void(int)>& work, const std::function<bool()>& goOn) {
  struct Step {
    const std::function<void(int)>* work;
    const std::function<bool()>* goOn;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> stop{false};
  } step{&work, &goOn};
  t_runner(
      t_runnerContext, count,
      [](void* context, int chunk) {
        Step& s = *static_cast<Step*>(context);
        if (s.stop.load()) return;
        (*s.work)(chunk);
        if (std::this_thread::get_id() == s.caller && !(*s.goOn)()) s.stop.store(true);
      },
      &step);
  return !step.stop.load() && goOn();
}

// Runs chunks 0 .. count - 1 of one step on the workers and on the calling
// thread alike (or through the calling thread's runner); only the calling
// thread asks `goOn`, after each chunk it ran itself and after the last.
// Returns false when `goOn` said stop; every chunk started has finished by
// then, the rest are skipped.
bool RunChunks(int count, const std::function<void(int)>& work, const std::function<bool()>& goOn) {
  if (t_runner != nullptr) return RunChunksThroughRunner(count, work, goOn);
  struct State {
    int count;
    const std::function<void(int)>* work;  // used only while chunks remain: the caller waits for them
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards finished
    std::condition_variable done;
    int finished = 0;

    // Takes one chunk; false when none is left.
    bool Step() {
      const int chunk = next.fetch_add(1);
      if (chunk >= count) return false;
      if (!stop.load()) (*work)(chunk);
      std::lock_guard<std::mutex> lock(mutex);
      if (++finished == count) done.notify_all();
      return true;
    }
  };
  const auto state = std::make_shared<State>();
  state->count = count;
  state->work = &work;
  const int helpers = std::min(Workers::Get().Count(), count - 1);
  // A helper holds the state alive: it may start after the call is over and
  // then finds nothing left.
  for (int i = 0; i < helpers; ++i)
    Workers::Get().Post([state] {
      while (state->Step()) {
      }
    });
  bool stopped = false;
  while (state->Step()) {
    if (!stopped && !goOn()) {
      stopped = true;
      state->stop.store(true);
    }
  }
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->done.wait(lock, [&] { return state->finished == count; });
  }
  // Once more at the end of the step, which the workers may have done alone.
  return !stopped && goOn();
}

constexpr char kProfileMagic[4] = {'K', 'N', 'R', 'P'};
constexpr std::uint32_t kProfileVersion = 1;
constexpr int kMaxProfileLevels = 64;
constexpr int kProfileLevels = 16;  // what PcBuildProfile2 measures
constexpr int kLevelTable = 256;
// Below a half step of 16 bits the noise is quantisation, not signal.
constexpr float kMinSigma = 0.5f / 65535.0f;

// Noise deviation per channel at `levels` evenly spaced level bins over
// [0, 1] (bin i centred on (i + 0.5) / levels).
struct NoiseProfile {
  std::vector<float> sigma;  // levels x 3
  int Levels() const { return static_cast<int>(sigma.size() / 3); }
};

std::uint32_t ReadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
float ReadF32(const unsigned char* p) {
  const std::uint32_t bits = ReadU32(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
void WriteU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The profile, or nothing when the bytes are not one of ours: the magic, the
// version, a level count of 1 to 64, exactly 12 + 12 x levels bytes, and every
// deviation finite and within [0, 1].
std::optional<NoiseProfile> ParseProfile(const unsigned char* bytes, std::uint64_t length) {
  if (bytes == nullptr || length < 12) return std::nullopt;
  if (std::memcmp(bytes, kProfileMagic, 4) != 0 || ReadU32(bytes + 4) != kProfileVersion) return std::nullopt;
  const std::uint32_t levels = ReadU32(bytes + 8);
  if (levels < 1 || levels > kMaxProfileLevels || length != 12 + 12ull * levels) return std::nullopt;
  NoiseProfile profile;
  profile.sigma.resize(3 * levels);
  for (std::uint32_t i = 0; i < 3 * levels; ++i) {
    const float s = ReadF32(bytes + 12 + 4 * i);
    if (!(s >= 0.0f && s <= 1.0f)) return std::nullopt;
    profile.sigma[i] = s;
  }
  return profile;
}

// The deviation of white noise from a sample of the absolute residuals
// |v - mean of the four neighbours| (whose deviation is sqrt(1.25) sigma):
// the median over 0.6745, robust to the edges among the samples.
float SigmaFromResiduals(std::vector<float>& residuals) {
  if (residuals.empty()) return 0.0f;
  const auto mid = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
  std::nth_element(residuals.begin(), mid, residuals.end());
  return *mid / 0.6745f / std::sqrt(1.25f);
}

constexpr int kSearch = 3;         // search window 7 x 7
constexpr int kPad = kSearch + 1;  // and the patch radius
constexpr int kChunkRows = 16;
// Floats after the last padded row: the vector loops read whole groups of
// four from a row's end on, past the padding (lanes that are never stored).
constexpr std::size_t kSlack = 32;
// Spread of the weights: exp(-max(u - 1, 0) / (kSpread strength^2)) with u
// the patch distance over its value for pure noise.
constexpr float kSpread = 0.6f;

// Blocks released by the calls, kept for the next ones (a refocus filters
// every tile it renders): their pages are then mapped already, and the
// kernel need not clear them again, nor the allocator return them to it.
// At most kKeptBytes in all.
class BlockCache {
 public:
  static constexpr std::size_t kHuge = std::size_t{2} << 20;
  // Blocks below two huge pages come in steps of kSmall, on ordinary pages.
  static constexpr std::size_t kSmall = std::size_t{64} << 10;
  static constexpr std::size_t kKeptBytes = std::size_t{256} << 20;

  static BlockCache& Get() {
    static BlockCache cache;
    return cache;
  }

  // A block of at least `bytes` (a multiple of kSmall, or of kHuge from two
  // huge pages on, which then lie on huge pages where the kernel grants
  // them); its size in `size`. Null when out of memory.
  void* Take(std::size_t bytes, std::size_t& size) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The smallest kept block that fits, unless it wastes half of itself.
      auto best = blocks.end();
      for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (it->second >= bytes && it->second <= 2 * bytes && (best == blocks.end() || it->second < best->second)) {
          best = it;
        }
      }
      if (best != blocks.end()) {
        void* block = best->first;
        size = best->second;
        kept -= size;
        blocks.erase(best);
        return block;
      }
    }
    const bool huge = bytes >= 2 * kHuge;
    void* block = std::aligned_alloc(huge ? kHuge : 64, bytes);
    if (block != nullptr && huge) madvise(block, bytes, MADV_HUGEPAGE);
    size = bytes;
    return block;
  }

  void Give(void* block, std::size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (kept + size <= kKeptBytes) {
        blocks.emplace_back(block, size);
        kept += size;
        return;
      }
    }
    std::free(block);
  }

 private:
  BlockCache() = default;
  ~BlockCache() {
    for (const auto& block : blocks) std::free(block.first);
  }

  std::mutex mutex;  // guards blocks and kept
  std::vector<std::pair<void*, std::size_t>> blocks;
  std::size_t kept = 0;
};

// Uninitialised storage for the arrays of one call; all but small ones come
// from the block cache.
template <class T>
class Storage {
 public:
  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() { Release(); }

  // Replaces the contents by `count` items of undefined value; throws
  // std::bad_alloc.
  void resize(std::size_t count) {
    Release();
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
    void* memory = nullptr;
    if (bytes >= BlockCache::kSmall) {
      const std::size_t unit = bytes >= 2 * BlockCache::kHuge ? BlockCache::kHuge : BlockCache::kSmall;
      memory = BlockCache::Get().Take((bytes + unit - 1) / unit * unit, cached);
    } else {
      memory = std::malloc(bytes);
    }
    if (memory == nullptr) throw std::bad_alloc();
    items = static_cast<T*>(memory);
  }
  T* data() { return items; }
  const T* data() const { return items; }

 private:
  void Release() {
    if (cached != 0) {
      BlockCache::Get().Give(items, cached);
    } else {
      std::free(items);
    }
    items = nullptr;
    cached = 0;
  }

  T* items = nullptr;
  std::size_t cached = 0;  // the size of a block of the cache, 0 for malloc
};

// 16-bit RGBx rows as the callbacks exchange them, and planar float copies
// padded by kPad replicated pixels on every side.
struct Picture {
  int width = 0;
  int height = 0;
  Storage<unsigned short> rows;  // width x height x 4
  int paddedWidth = 0;
  Storage<float> planes[3];  // (width + 2 kPad) x (height + 2 kPad), and kSlack
  Storage<float> level;      // width x height: the mean of R, G, B

  // The planes and the levels, for Unpack to fill; the slack reads zero.
  void AllocatePlanes() {
    paddedWidth = width + 2 * kPad;
    const std::size_t padded = static_cast<std::size_t>(paddedWidth) * (height + 2 * kPad);
    for (auto& plane : planes) {
      plane.resize(padded + kSlack);
      std::fill(plane.data() + padded, plane.data() + padded + kSlack, 0.0f);
    }
    level.resize(static_cast<std::size_t>(width) * height);
  }

  float* Plane(int c, int y) { return planes[c].data() + static_cast<std::ptrdiff_t>(y + kPad) * paddedWidth + kPad; }
  const float* Plane(int c, int y) const {
    return planes[c].data() + static_cast<std::ptrdiff_t>(y + kPad) * paddedWidth + kPad;
  }
};

int ChunkCount(int height) { return (height + kChunkRows - 1) / kChunkRows; }

// Rows of one chunk into the planes, with their padding; the chunks at the
// top and the bottom also fill the padding rows.
void Unpack(Picture& p, int chunk) {
  const int y0 = chunk * kChunkRows;
  const int y1 = std::min(p.height, y0 + kChunkRows);
  for (int y = y0; y < y1; ++y) {
    const unsigned short* in = p.rows.data() + static_cast<std::ptrdiff_t>(y) * p.width * 4;
    float* out[3] = {p.Plane(0, y), p.Plane(1, y), p.Plane(2, y)};
    float* lv = p.level.data() + static_cast<std::ptrdiff_t>(y) * p.width;
    // Four pixels at a time: their RGBx lanes transposed into planes, with
    // the same arithmetic as the single pixels below.
    const __m128 unit = _mm_set1_ps(1.0f / 65535.0f);
    int x = 0;
    for (; x + 4 <= p.width; x += 4) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
      const __m128i cd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x + 8));
      __m128 p0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(ab, zero)), unit);
      __m128 p1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(ab, zero)), unit);
      __m128 p2 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(cd, zero)), unit);
      __m128 p3 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(cd, zero)), unit);
      _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
      _mm_storeu_ps(out[0] + x, p0);
      _mm_storeu_ps(out[1] + x, p1);
      _mm_storeu_ps(out[2] + x, p2);
      _mm_storeu_ps(lv + x, _mm_mul_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), _mm_set1_ps(1.0f / 3.0f)));
    }
    for (; x < p.width; ++x) {
      const float r = static_cast<float>(in[4 * x]) * (1.0f / 65535.0f);
      const float g = static_cast<float>(in[4 * x + 1]) * (1.0f / 65535.0f);
      const float b = static_cast<float>(in[4 * x + 2]) * (1.0f / 65535.0f);
      out[0][x] = r;
      out[1][x] = g;
      out[2][x] = b;
      lv[x] = (r + g + b) * (1.0f / 3.0f);
    }
    for (float* row : out) {
      for (int k = 1; k <= kPad; ++k) {
        row[-k] = row[0];
        row[p.width - 1 + k] = row[p.width - 1];
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(p.paddedWidth);
    if (y0 == 0) {
      for (int k = 1; k <= kPad; ++k) std::memcpy(p.Plane(c, -k) - kPad, p.Plane(c, 0) - kPad, bytes);
    }
    if (y1 == p.height) {
      for (int k = 1; k <= kPad; ++k) {
        std::memcpy(p.Plane(c, p.height - 1 + k) - kPad, p.Plane(c, p.height - 1) - kPad, bytes);
      }
    }
  }
}

// Absolute residuals of every fourth pixel of every fourth row inside the
// image, per channel, for the rows of one chunk. They come from the 16-bit
// rows, converted as Unpack converts them, so the chunks can be sampled while
// their neighbours are still being unpacked.
void SampleResiduals(const Picture& p, int chunk, std::array<std::vector<float>, 3>& out) {
  const int y0 = std::max(1, chunk * kChunkRows);
  const int y1 = std::min(p.height - 1, (chunk + 1) * kChunkRows);
  const auto value = [](const unsigned short* row, int x, int c) {
    return static_cast<float>(row[4 * x + c]) * (1.0f / 65535.0f);
  };
  for (int y = y0; y < y1; ++y) {
    if (y % 4 != 1) continue;
    const unsigned short* row = p.rows.data() + static_cast<std::ptrdiff_t>(y) * p.width * 4;
    const unsigned short* up = row - static_cast<std::ptrdiff_t>(p.width) * 4;
    const unsigned short* down = row + static_cast<std::ptrdiff_t>(p.width) * 4;
    for (int c = 0; c < 3; ++c) {
      for (int x = 1; x < p.width - 1; x += 4) {
        out[c].push_back(std::fabs(value(row, x, c) - 0.25f * (value(row, x - 1, c) + value(row, x + 1, c) +
                                                                value(up, x, c) + value(down, x, c))));
      }
    }
  }
}

// e^-a for a >= 0 on four lanes, within about 2e-4: 2^t with t = -a log2(e)
// split into its integer part (the exponent) and a fraction for a cubic.
inline __m128 ExpNegative(__m128 a) {
  const __m128 t = _mm_max_ps(_mm_mul_ps(a, _mm_set1_ps(-1.442695041f)), _mm_set1_ps(-126.0f));
  const __m128i i = _mm_cvttps_epi32(t);  // toward zero: t - i lies in (-1, 0]
  const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(i));
  // 2^f on (-1, 0].
  __m128 p = _mm_set1_ps(0.0555041f);
  p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(0.2402265f));
  p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(0.6931472f));
  p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(1.0f));
  const __m128i scale = _mm_slli_epi32(_mm_add_epi32(i, _mm_set1_epi32(127)), 23);
  return _mm_mul_ps(p, _mm_castsi128_ps(scale));
}

// What one chunk of the filtering needs, besides the picture.
struct FilterSetup {
  float invSpread = 0;                     // 1 / (kSpread strength^2)
  float levelScale[kLevelTable + 1] = {};  // 1 / (54 sigma^2) by level
  bool uniform = false;                    // every level's scale is the same
};

// Non-local means over the rows of one chunk: every pixel of the 7 x 7
// window weighs by the distance of its 3 x 3 patch (summed over R, G, B) to
// the pixel's own, relative to the noise at the pixel's level. The result
// goes into the chunk's 16-bit rows.
void Denoise(Picture& p, const FilterSetup& setup, int chunk) {
  const int y0 = chunk * kChunkRows;
  const int y1 = std::min(p.height, y0 + kChunkRows);
  const int rows = y1 - y0;
  const int width = p.width;
  // The vector loops run over whole groups of four; the spare lanes read
  // padding and are not stored.
  const int groups = (width + 3) / 4;
  const int span = 4 * groups;
  std::vector<float> scale(static_cast<std::size_t>(rows) * span, 0.0f);
  std::vector<float> acc(static_cast<std::size_t>(rows) * span * 4, 0.0f);  // R, G, B, weight planes per row
  // Distances from column -1 on, enough for the three-column sums of every
  // lane.
  const int wide = span + 4;
  std::vector<float> dist(static_cast<std::size_t>(rows + 2) * wide);
  std::vector<float> across(static_cast<std::size_t>(rows + 2) * (span + 2));

  for (int r = 0; r < rows; ++r) {
    const float* lv = p.level.data() + static_cast<std::ptrdiff_t>(y0 + r) * width;
    for (int x = 0; x < width; ++x) {
      const float l = std::min(std::max(lv[x], 0.0f), 1.0f) * kLevelTable;
      scale[static_cast<std::size_t>(r) * span + x] = setup.levelScale[static_cast<int>(l)];
    }
  }

  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  const __m128 invSpread = _mm_set1_ps(setup.invSpread);
  for (int dy = -kSearch; dy <= kSearch; ++dy) {
    for (int dx = -kSearch; dx <= kSearch; ++dx) {
      // Squared differences to the shifted image, rows y0 - 1 .. y1, columns
      // -1 .. width.
      for (int r = 0; r < rows + 2; ++r) {
        const int y = y0 - 1 + r;
        float* d = dist.data() + static_cast<std::ptrdiff_t>(r) * wide;
        const float* a0 = p.Plane(0, y) - 1;
        const float* a1 = p.Plane(1, y) - 1;
        const float* a2 = p.Plane(2, y) - 1;
        const float* b0 = p.Plane(0, y + dy) - 1 + dx;
        const float* b1 = p.Plane(1, y + dy) - 1 + dx;
        const float* b2 = p.Plane(2, y + dy) - 1 + dx;
        for (int x = 0; x < wide; x += 4) {
          const __m128 e0 = _mm_sub_ps(_mm_loadu_ps(a0 + x), _mm_loadu_ps(b0 + x));
          const __m128 e1 = _mm_sub_ps(_mm_loadu_ps(a1 + x), _mm_loadu_ps(b1 + x));
          const __m128 e2 = _mm_sub_ps(_mm_loadu_ps(a2 + x), _mm_loadu_ps(b2 + x));
          _mm_storeu_ps(d + x, _mm_add_ps(_mm_add_ps(_mm_mul_ps(e0, e0), _mm_mul_ps(e1, e1)), _mm_mul_ps(e2, e2)));
        }
        float* h = across.data() + static_cast<std::ptrdiff_t>(r) * (span + 2);
        for (int x = 0; x < span; x += 4) {
          _mm_storeu_ps(h + x, _mm_add_ps(_mm_add_ps(_mm_loadu_ps(d + x), _mm_loadu_ps(d + x + 1)), _mm_loadu_ps(d + x + 2)));
        }
      }
      for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        const float* h0 = across.data() + static_cast<std::ptrdiff_t>(r) * (span + 2);
        const float* h1 = h0 + (span + 2);
        const float* h2 = h1 + (span + 2);
        const float* s = scale.data() + static_cast<std::ptrdiff_t>(r) * span;
        const float* q0 = p.Plane(0, y + dy) + dx;
        const float* q1 = p.Plane(1, y + dy) + dx;
        const float* q2 = p.Plane(2, y + dy) + dx;
        float* out = acc.data() + static_cast<std::ptrdiff_t>(r) * span * 4;
        for (int x = 0; x < span; x += 4) {
          const __m128 patch = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(h0 + x), _mm_loadu_ps(h1 + x)), _mm_loadu_ps(h2 + x));
          const __m128 u = _mm_mul_ps(patch, _mm_loadu_ps(s + x));
          const __m128 w = ExpNegative(_mm_mul_ps(_mm_max_ps(_mm_sub_ps(u, one), zero), invSpread));
          float* o = out + x;
          _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(w, _mm_loadu_ps(q0 + x))));
          _mm_storeu_ps(o + span, _mm_add_ps(_mm_loadu_ps(o + span), _mm_mul_ps(w, _mm_loadu_ps(q1 + x))));
          _mm_storeu_ps(o + 2 * span, _mm_add_ps(_mm_loadu_ps(o + 2 * span), _mm_mul_ps(w, _mm_loadu_ps(q2 + x))));
          _mm_storeu_ps(o + 3 * span, _mm_add_ps(_mm_loadu_ps(o + 3 * span), w));
        }
      }
    }
  }

  for (int r = 0; r < rows; ++r) {
    const float* a = acc.data() + static_cast<std::ptrdiff_t>(r) * span * 4;
    unsigned short* out = p.rows.data() + static_cast<std::ptrdiff_t>(y0 + r) * width * 4;
    for (int x = 0; x < width; ++x) {
      // The centre weighs 1, so the weight sum is at least 1.
      const float inv = 65535.0f / a[3 * span + x];
      for (int c = 0; c < 3; ++c) {
        const float v = std::min(std::max(a[c * span + x] * inv + 0.5f, 0.0f), 65535.0f);
        out[4 * x + c] = static_cast<unsigned short>(v);
      }
    }
  }
}

#if defined(__x86_64__)

#define KELVO_WIDE __attribute__((target("avx2,fma")))

// The weights of eight patch distances: 2^min(k - d sk, 0), with k =
// log2(e) / (kSpread strength^2) and sk the pixel's scale times k; the same
// cubic as ExpNegative.
KELVO_WIDE inline __m256 WideWeight(__m256 d, __m256 sk, __m256 k) {
  const __m256 t = _mm256_max_ps(_mm256_min_ps(_mm256_fnmadd_ps(d, sk, k), _mm256_setzero_ps()),
                                 _mm256_set1_ps(-126.0f));
  const __m256i i = _mm256_cvttps_epi32(t);  // toward zero: t - i lies in (-1, 0]
  const __m256 f = _mm256_sub_ps(t, _mm256_cvtepi32_ps(i));
  __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(0.0555041f), f, _mm256_set1_ps(0.2402265f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(0.6931472f));
  p = _mm256_fmadd_ps(p, f, _mm256_set1_ps(1.0f));
  const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(i, _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

// Columns of the chunk that the wide form filters at once: their
// accumulators (32 KB), distances and picture rows stay near the core. The
// kernel is bound by arithmetic: 64 to 544 columns measured alike, 32 slower.
constexpr int kStrip = 128;

// Buffers of one chunk of the wide form, sized for a full strip.
struct WideScratch {
  static constexpr int kLine = kStrip + 8;  // distances from column -3 of the strip on
  std::vector<float> across;                // (rows + 5) x kLine: three-column sums of squared differences
  std::vector<float> dist;                  // (rows + 3) x kLine: patch distances, or weights
  std::vector<float> acc;                   // rows x 4 x kStrip: R, G, B, weight
  std::vector<float> scale;                 // rows x kStrip: the pixel's scale times k
  explicit WideScratch(int rows)
      : across(static_cast<std::size_t>(rows + 5) * kLine, 0.0f),
        dist(static_cast<std::size_t>(rows + 3) * kLine, 0.0f),
        acc(static_cast<std::size_t>(rows) * 4 * kStrip),
        scale(static_cast<std::size_t>(rows) * kStrip) {}
};

// Denoise with 256-bit vectors and fused multiply-add, strip by strip. The
// patch distance is symmetric, D(p, p + d) = D(p + d, p): one distance image
// per pair of opposite offsets serves both, pixel q weighing q + d by D(q, q +
// d) and q - d by D(q - d, q), each with q's own scale. Where the scale is
// the same everywhere (no profile) the distance image is turned into weights
// once. Ends with clean upper halves: the callers are baseline code.
template <bool kUniform>
KELVO_WIDE void DenoiseWide(Picture& p, const FilterSetup& setup, WideScratch& s, int chunk) {
  constexpr int kLine = WideScratch::kLine;
  const int y0 = chunk * kChunkRows;
  const int y1 = std::min(p.height, y0 + kChunkRows);
  const int rows = y1 - y0;
  const int width = p.width;
  const float k = setup.invSpread * 1.442695041f;
  const __m256 vk = _mm256_set1_ps(k);
  const __m256 uniformScale = _mm256_set1_ps(setup.levelScale[0] * k);

  for (int x0 = 0; x0 < width; x0 += kStrip) {
    const int stored = std::min(kStrip, width - x0);
    const int n = (stored + 7) / 8 * 8;  // lanes past the image read padding and are not stored
    // The centre weighs 1.
    for (int r = 0; r < rows; ++r) {
      if (!kUniform) {
        const float* lv = p.level.data() + static_cast<std::ptrdiff_t>(y0 + r) * width + x0;
        float* sc = s.scale.data() + static_cast<std::ptrdiff_t>(r) * kStrip;
        for (int i = 0; i < n; ++i) {
          const float l = i < stored ? std::min(std::max(lv[i], 0.0f), 1.0f) * kLevelTable : 0.0f;
          sc[i] = setup.levelScale[static_cast<int>(l)] * k;
        }
      }
      float* a = s.acc.data() + static_cast<std::ptrdiff_t>(r) * 4 * kStrip;
      for (int c = 0; c < 3; ++c) std::memcpy(a + c * kStrip, p.Plane(c, y0 + r) + x0, sizeof(float) * n);
      std::fill(a + 3 * kStrip, a + 3 * kStrip + n, 1.0f);
    }

    for (int dy = 0; dy <= kSearch; ++dy) {
      for (int dx = dy == 0 ? 1 : -kSearch; dx <= kSearch; ++dx) {
        // Row py of the chunk takes both offsets of the pair: the distances
        // of rows py and py - dy.
        const auto weigh = [&](int py) KELVO_WIDE {
          const int r = py - y0;
          const float* df = s.dist.data() + static_cast<std::ptrdiff_t>(py - (y0 - 3)) * kLine + 3;
          const float* db = s.dist.data() + static_cast<std::ptrdiff_t>(py - dy - (y0 - 3)) * kLine + 3 - dx;
          const float* sc = s.scale.data() + static_cast<std::ptrdiff_t>(r) * kStrip;
          const float* f0 = p.Plane(0, py + dy) + x0 + dx;
          const float* f1 = p.Plane(1, py + dy) + x0 + dx;
          const float* f2 = p.Plane(2, py + dy) + x0 + dx;
          const float* g0 = p.Plane(0, py - dy) + x0 - dx;
          const float* g1 = p.Plane(1, py - dy) + x0 - dx;
          const float* g2 = p.Plane(2, py - dy) + x0 - dx;
          float* a = s.acc.data() + static_cast<std::ptrdiff_t>(r) * 4 * kStrip;
          for (int i = 0; i < n; i += 8) {
            __m256 wf, wb;
            if (kUniform) {
              wf = _mm256_loadu_ps(df + i);
              wb = _mm256_loadu_ps(db + i);
            } else {
              const __m256 vs = _mm256_loadu_ps(sc + i);
              wf = WideWeight(_mm256_loadu_ps(df + i), vs, vk);
              wb = WideWeight(_mm256_loadu_ps(db + i), vs, vk);
            }
            float* o = a + i;
            _mm256_storeu_ps(o, _mm256_fmadd_ps(wb, _mm256_loadu_ps(g0 + i),
                                                _mm256_fmadd_ps(wf, _mm256_loadu_ps(f0 + i), _mm256_loadu_ps(o))));
            o += kStrip;
            _mm256_storeu_ps(o, _mm256_fmadd_ps(wb, _mm256_loadu_ps(g1 + i),
                                                _mm256_fmadd_ps(wf, _mm256_loadu_ps(f1 + i), _mm256_loadu_ps(o))));
            o += kStrip;
            _mm256_storeu_ps(o, _mm256_fmadd_ps(wb, _mm256_loadu_ps(g2 + i),
                                                _mm256_fmadd_ps(wf, _mm256_loadu_ps(f2 + i), _mm256_loadu_ps(o))));
            o += kStrip;
            _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_add_ps(wf, wb)));
          }
        };
        // Rows of squared differences from y0 - dy - 1 to y1: the distances
        // of rows y0 - dy .. y1 - 1, at columns x0 - 3 .. x0 + n + 4.
        for (int y = y0 - dy - 1; y <= y1; ++y) {
          const float* a0 = p.Plane(0, y) + x0 - 4;
          const float* a1 = p.Plane(1, y) + x0 - 4;
          const float* a2 = p.Plane(2, y) + x0 - 4;
          const float* b0 = p.Plane(0, y + dy) + x0 - 4 + dx;
          const float* b1 = p.Plane(1, y + dy) + x0 - 4 + dx;
          const float* b2 = p.Plane(2, y + dy) + x0 - 4 + dx;
          const auto squares = [&](int i) KELVO_WIDE {
            const __m256 e0 = _mm256_sub_ps(_mm256_loadu_ps(a0 + i), _mm256_loadu_ps(b0 + i));
            const __m256 e1 = _mm256_sub_ps(_mm256_loadu_ps(a1 + i), _mm256_loadu_ps(b1 + i));
            const __m256 e2 = _mm256_sub_ps(_mm256_loadu_ps(a2 + i), _mm256_loadu_ps(b2 + i));
            return _mm256_fmadd_ps(e2, e2, _mm256_fmadd_ps(e1, e1, _mm256_mul_ps(e0, e0)));
          };
          float* h = s.across.data() + static_cast<std::ptrdiff_t>(y - (y0 - 4)) * kLine;
          // The distances of row y - 1 once three rows of sums are there.
          const bool rowDone = y >= y0 - dy + 1;
          const float* h0 = rowDone ? h - 2 * kLine : h;
          float* d = s.dist.data() + (rowDone ? static_cast<std::ptrdiff_t>(y - 1 - (y0 - 3)) * kLine : 0);
          // The three-column sums from registers: reloading the squares
          // just stored, one float on, would wait for the stores.
          __m256 low = squares(0);
          for (int i = 0; i < n + 8; i += 8) {
            const __m256 high = squares(i + 8);
            const __m256 middle = _mm256_permute2f128_ps(low, high, 0x21);
            const __m256 one = _mm256_castsi256_ps(
                _mm256_alignr_epi8(_mm256_castps_si256(middle), _mm256_castps_si256(low), 4));
            const __m256 two = _mm256_castsi256_ps(
                _mm256_alignr_epi8(_mm256_castps_si256(middle), _mm256_castps_si256(low), 8));
            const __m256 sum = _mm256_add_ps(_mm256_add_ps(low, one), two);
            _mm256_storeu_ps(h + i, sum);
            low = high;
            if (!rowDone) continue;
            const __m256 patch =
                _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(h0 + i), _mm256_loadu_ps(h0 + kLine + i)), sum);
            _mm256_storeu_ps(d + i, kUniform ? WideWeight(patch, uniformScale, vk) : patch);
          }
          // A row behind: its distances were stored a row ago.
          if (rowDone && y - 2 >= y0) weigh(y - 2);
        }
        weigh(y1 - 1);
      }
    }

    for (int r = 0; r < rows; ++r) {
      const float* a = s.acc.data() + static_cast<std::ptrdiff_t>(r) * 4 * kStrip;
      unsigned short* out = p.rows.data() + (static_cast<std::ptrdiff_t>(y0 + r) * width + x0) * 4;
      for (int i = 0; i < stored; ++i) {
        const float inv = 65535.0f / a[3 * kStrip + i];
        for (int c = 0; c < 3; ++c) {
          const float v = std::min(std::max(a[c * kStrip + i] * inv + 0.5f, 0.0f), 65535.0f);
          out[4 * i + c] = static_cast<unsigned short>(v);
        }
      }
    }
  }
  _mm256_zeroupper();
}

#endif

// The wide form where the processor has it, unless the environment variable
// KELVO_BASELINE_KERNELS (anything but "" or "0") asks for the baseline one;
// read on every call, so that tests can compare the two.
bool UseWideKernels() {
#if defined(__x86_64__)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  const char* baseline = std::getenv("KELVO_BASELINE_KERNELS");
  return available && (baseline == nullptr || baseline[0] == 0 || std::strcmp(baseline, "0") == 0);
#else
  return false;
#endif
}

struct Handle {
  std::optional<NoiseProfile> profile;
  PcReader reader;
  PcWriter writer;
  PcProgress progress;
};

bool ValidRegion(const PcRegion* region) {
  if (region == nullptr) return false;
  const PcRegion& r = *region;
  // At most 2^28 pixels: the planes' sizes stay far inside the int range.
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.width <= 65536 && r.height <= 65536 &&
         static_cast<std::int64_t>(r.width) * r.height <= (std::int64_t{1} << 28) && r.x <= INT32_MAX - r.width &&
         r.y <= INT32_MAX - r.height;
}

int Filter(void* context, const unsigned char* block, const PcRegion* region, const NoiseProfile* profile,
           PcReader reader, PcWriter writer, PcProgress progress) {
  if (block == nullptr || reader == nullptr || writer == nullptr || !ValidRegion(region)) return kPcInvalidArgument;
  const PcSettings settings = PcReadSettings(block);
  const float strength = settings.mode == 1 ? settings.settings[6] : settings.settings[0];
  const auto goOn = [&] { return progress == nullptr || progress(context, 0, 0) != 1; };
  const PcRegion r = *region;

  try {
    Picture p;
    p.width = r.width;
    p.height = r.height;
    p.rows.resize(static_cast<std::size_t>(r.width) * r.height * 4);
    for (int y = 0; y < r.height; ++y) {
      reader(context, r.y + y, r.x, r.x + r.width - 1, p.rows.data() + static_cast<std::ptrdiff_t>(y) * r.width * 4);
      if (y % (4 * kChunkRows) == 4 * kChunkRows - 1 && !goOn()) return kPcCancelled;
    }
    if (strength > 0.0f) {
      p.AllocatePlanes();
      const int chunks = ChunkCount(r.height);
      // Without a profile the noise is measured from samples of every chunk.
      std::vector<std::array<std::vector<float>, 3>> samples(profile == nullptr ? chunks : 0);
      const auto unpack = [&](int c) {
        Unpack(p, c);
        if (profile == nullptr) SampleResiduals(p, c, samples[c]);
      };
      if (!RunChunks(chunks, unpack, goOn)) return kPcCancelled;

      FilterSetup setup;
      const float s = std::min(strength / (settings.mode == 1 ? 60.0f : 10.0f), 1e3f);
      setup.invSpread = 1.0f / (kSpread * s * s);
      std::vector<float> variance(kLevelTable + 1);
      if (profile != nullptr) {
        const int levels = profile->Levels();
        for (int k = 0; k <= kLevelTable; ++k) {
          // Linear between bin centres, constant beyond the outer ones.
          const float at = std::min(std::max(static_cast<float>(k) / kLevelTable * levels - 0.5f, 0.0f),
                                    static_cast<float>(levels - 1));
          const int i = std::min(static_cast<int>(at), levels - 1);
          const int j = std::min(i + 1, levels - 1);
          const float f = at - static_cast<float>(i);
          float sum = 0;
          for (int c = 0; c < 3; ++c) {
            const float sigma = (1 - f) * profile->sigma[3 * i + c] + f * profile->sigma[3 * j + c];
            sum += sigma * sigma;
          }
          variance[k] = sum / 3;
        }
      } else {
        // One channel per worker.
        float sigma[3] = {};
        const auto measure = [&](int c) {
          std::size_t count = 0;
          for (const auto& chunk : samples) count += chunk[c].size();
          std::vector<float> residuals;
          residuals.reserve(count);
          for (const auto& chunk : samples) residuals.insert(residuals.end(), chunk[c].begin(), chunk[c].end());
          sigma[c] = SigmaFromResiduals(residuals);
        };
        if (!RunChunks(3, measure, goOn)) return kPcCancelled;
        const float sum = sigma[0] * sigma[0] + sigma[1] * sigma[1] + sigma[2] * sigma[2];
        std::fill(variance.begin(), variance.end(), sum / 3);
      }
      for (int k = 0; k <= kLevelTable; ++k) {
        setup.levelScale[k] = 1.0f / (54.0f * std::max(variance[k], kMinSigma * kMinSigma));
      }
      setup.uniform = std::all_of(setup.levelScale, setup.levelScale + kLevelTable + 1,
                                  [&](float v) { return v == setup.levelScale[0]; });
      const bool wide = UseWideKernels();
      const auto denoise = [&](int c) {
#if defined(__x86_64__)
        if (wide) {
          WideScratch scratch(std::min(kChunkRows, p.height - c * kChunkRows));
          if (setup.uniform) {
            DenoiseWide<true>(p, setup, scratch, c);
          } else {
            DenoiseWide<false>(p, setup, scratch, c);
          }
          return;
        }
#endif
        Denoise(p, setup, c);
      };
      if (!RunChunks(chunks, denoise, goOn)) return kPcCancelled;
    }
    for (int y = 0; y < r.height; ++y) {
      writer(context, r.y + y, r.x, r.x + r.width - 1, p.rows.data() + static_cast<std::ptrdiff_t>(y) * r.width * 4);
    }
  } catch (const std::bad_alloc&) {
    return kPcNoMemory;
  }
  return kPcOk;
}

}  // namespace

void PcSetChunkRunner(PcChunkRunner runner, void* runnerContext) {
  t_runner = runner;
  t_runnerContext = runner != nullptr ? runnerContext : nullptr;
}

PcSettings PcReadSettings(const unsigned char* block) {
  PcSettings s;
  s.mode = static_cast<std::uint64_t>(ReadU32(block + 8)) | static_cast<std::uint64_t>(ReadU32(block + 12)) << 32;
  for (int i = 0; i < 8; ++i) s.settings[i] = ReadF32(block + 16 + 4 * i);
  s.flags[0] = static_cast<std::int32_t>(ReadU32(block + 48));
  s.flags[1] = static_cast<std::int32_t>(ReadU32(block + 52));
  s.width = static_cast<std::int32_t>(ReadU32(block + 68));
  s.height = static_cast<std::int32_t>(ReadU32(block + 72));
  return s;
}

int PcInit3(void** handle, const unsigned char* profile, std::uint64_t length, PcReader reader, PcWriter writer,
            PcProgress progress) {
  if (handle == nullptr || *handle != nullptr) return kPcInvalidArgument;
  Handle* h = new (std::nothrow) Handle{std::nullopt, reader, writer, progress};
  if (h == nullptr) return kPcNoMemory;
  try {
    h->profile = ParseProfile(profile, length);
  } catch (const std::bad_alloc&) {
    delete h;
    return kPcNoMemory;
  }
  *handle = h;
  return kPcOk;
}

int PcRemoveNoise3(void** handle, void* context, const unsigned char* settings, const PcRegion* region) {
  if (handle == nullptr || *handle == nullptr) return kPcInvalidArgument;
  const Handle& h = *static_cast<Handle*>(*handle);
  return Filter(context, settings, region, h.profile ? &*h.profile : nullptr, h.reader, h.writer, h.progress);
}

int PcCleanup3(void** handle) {
  if (handle == nullptr) return kPcInvalidArgument;
  delete static_cast<Handle*>(*handle);
  *handle = nullptr;
  return kPcOk;
}

int PcRemoveNoise(void* context, const unsigned char* settings, const PcRegion* region, PcReader reader,
                  PcWriter writer, PcProgress progress) {
  return Filter(context, settings, region, nullptr, reader, writer, progress);
}

int PcBuildProfile2(void* context, unsigned char** profile, int* size, PcReader reader, int width, int height,
                    int version, PcProgress progress) {
  PcRegion region{0, 0, width, height};
  if (profile == nullptr || size == nullptr || reader == nullptr || version != 1 || !ValidRegion(&region)) {
    return kPcInvalidArgument;
  }
  const auto goOn = [&] { return progress == nullptr || progress(context, 0, 0) != 1; };
  try {
    Picture p;
    p.width = width;
    p.height = height;
    p.rows.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      reader(context, y, 0, width - 1, p.rows.data() + static_cast<std::ptrdiff_t>(y) * width * 4);
      if (y % (4 * kChunkRows) == 4 * kChunkRows - 1 && !goOn()) return kPcCancelled;
    }
    p.AllocatePlanes();
    if (!RunChunks(
            ChunkCount(height), [&](int c) { Unpack(p, c); }, goOn))
      return kPcCancelled;

    // Residuals of every inner pixel, by the level of its 3 x 3 mean.
    std::vector<float> residuals[kProfileLevels][3];
    for (int y = 1; y < height - 1; ++y) {
      for (int x = 1; x < width - 1; ++x) {
        float mean = 0;
        for (int j = -1; j <= 1; ++j) {
          const float* lv = p.level.data() + static_cast<std::ptrdiff_t>(y + j) * width + x;
          mean += lv[-1] + lv[0] + lv[1];
        }
        const int bin = std::min(static_cast<int>(std::max(mean / 9.0f, 0.0f) * kProfileLevels), kProfileLevels - 1);
        for (int c = 0; c < 3; ++c) {
          const float* row = p.Plane(c, y);
          residuals[bin][c].push_back(
              std::fabs(row[x] - 0.25f * (row[x - 1] + row[x + 1] + p.Plane(c, y - 1)[x] + p.Plane(c, y + 1)[x])));
        }
      }
      if (y % (4 * kChunkRows) == 0 && !goOn()) return kPcCancelled;
    }
    constexpr std::size_t kEnough = 64;
    float sigma[kProfileLevels][3];
    bool measured[kProfileLevels];
    bool any = false;
    for (int b = 0; b < kProfileLevels; ++b) {
      measured[b] = residuals[b][0].size() >= kEnough;
      any = any || measured[b];
      for (int c = 0; c < 3; ++c) sigma[b][c] = measured[b] ? SigmaFromResiduals(residuals[b][c]) : 0.0f;
    }
    if (!any) return kPcNoNoise;
    // Levels the image did not show take the nearest measured level's noise.
    for (int b = 0; b < kProfileLevels; ++b) {
      if (measured[b]) continue;
      for (int d = 1; d < kProfileLevels; ++d) {
        const int near =
            b - d >= 0 && measured[b - d] ? b - d : (b + d < kProfileLevels && measured[b + d] ? b + d : -1);
        if (near < 0) continue;
        std::copy(sigma[near], sigma[near] + 3, sigma[b]);
        break;
      }
    }
    const int bytes = 12 + 12 * kProfileLevels;
    auto* out = static_cast<unsigned char*>(std::malloc(bytes));
    if (out == nullptr) return kPcNoMemory;
    std::memcpy(out, kProfileMagic, 4);
    WriteU32(out + 4, kProfileVersion);
    WriteU32(out + 8, kProfileLevels);
    for (int b = 0; b < kProfileLevels; ++b) {
      for (int c = 0; c < 3; ++c) {
        std::uint32_t bits;
        std::memcpy(&bits, &sigma[b][c], sizeof bits);
        WriteU32(out + 12 + 12 * b + 4 * c, bits);
      }
    }
    *profile = out;
    *size = bytes;
  } catch (const std::bad_alloc&) {
    return kPcNoMemory;
  }
  return kPcOk;
}

}  // namespace Platform
