#pragma once

// Our noise-reduction library: an edge-preserving denoiser of 16-bit RGB
// images (non-local means over 3 x 3 patches in a 7 x 7 search window, the
// weights scaled to the noise of each pixel's level). Pixels enter and leave
// only through the caller's row callbacks, which the library calls on the
// calling thread; the filtering itself runs on one process-wide set of
// workers that every call shares, so concurrent calls do not multiply
// threads, or on the caller's own threads through a chunk runner that the
// calling thread installs (PcSetChunkRunner). Between chunks of work the library asks the progress callback,
// on the calling thread; a result of 1 stops the work early (nothing more is
// written).
//
// Noise profiles are the library's own format (a versioned table of noise
// deviation per channel against level, see PcBuildProfile2). Without a
// profile, or with one the library does not read, the noise is estimated
// from the image itself.

#include <cstddef>
#include <cstdint>

namespace Platform {

// Writes four 16-bit values (R, G, B, unused) per column firstColumn to
// lastColumn (inclusive) of `row` into out.
using PcReader = void (*)(void* context, int row, int firstColumn, int lastColumn, unsigned short* out);
// Takes four 16-bit values per column of the range, as the reader gives them.
using PcWriter = void (*)(void* context, int row, int firstColumn, int lastColumn, const unsigned short* in);
// Asked between chunks: 0 to go on, 1 to stop. The two counts are not
// filled in (0).
using PcProgress = int (*)(void* context, int done, int total);

// The rectangle of the image to filter: x, y, width, height.
struct PcRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
static_assert(sizeof(PcRegion) == 16);

// The settings block, 76 bytes, little-endian: 8 bytes 0; 8 bytes mode (0 with
// a profile, 1 without); eight floats; two int flags; 12 bytes 0; the image's
// width and height as ints.
inline constexpr std::size_t kPcSettingsBytes = 76;

// The settings the library reads from a block. The strength is setting 1
// with a profile and setting 7 without; 0 leaves the image as it is (at 16
// bits). Settings 2 to 6 and 8 and the two flags are accepted and not used.
struct PcSettings {
  std::uint64_t mode = 0;
  float settings[8] = {};
  std::int32_t flags[2] = {};
  std::int32_t width = 0;
  std::int32_t height = 0;
};
PcSettings PcReadSettings(const unsigned char* block);

// Spreads the chunks of one step of the library: calls run(work, chunk) once
// for every chunk of [0, count), on whatever threads it has (the calling
// one among them), and returns when all have finished.
using PcChunkRunner = void (*)(void* runnerContext, int count, void (*run)(void* work, int chunk), void* work);
// From now on the library's calls on this thread spread their chunks
// through `runner` instead of the library's own workers; a null runner
// gives them back to the workers. The progress callback is still asked on
// the calling thread only, after the chunks it ran.
void PcSetChunkRunner(PcChunkRunner runner, void* runnerContext);

// Result codes.
inline constexpr int kPcOk = 0;
inline constexpr int kPcInvalidArgument = 1;
inline constexpr int kPcCancelled = 2;
inline constexpr int kPcNoMemory = 3;
inline constexpr int kPcNoNoise = 4;  // profile building: no level could be measured

// Opens a handle for PcRemoveNoise3 with a profile (any bytes, `length` of
// them; null or unreadable means none) and the callbacks. *handle must be
// null; it is set to the new handle.
int PcInit3(void** handle, const unsigned char* profile, std::uint64_t length, PcReader reader, PcWriter writer,
            PcProgress progress);
// Filters `region` of the image behind `context` with the handle's profile
// and callbacks; `settings` is a block of kPcSettingsBytes.
int PcRemoveNoise3(void** handle, void* context, const unsigned char* settings, const PcRegion* region);
// Releases the handle and sets it to null; a null handle is left alone.
int PcCleanup3(void** handle);
// The same filtering without a handle or profile.
int PcRemoveNoise(void* context, const unsigned char* settings, const PcRegion* region, PcReader reader,
                  PcWriter writer, PcProgress progress);
// Measures a profile of the width x height image behind `context`: on kPcOk,
// *profile holds a new block from malloc (the caller frees it with free) of
// *size bytes. `version` must be 1.
int PcBuildProfile2(void* context, unsigned char** profile, int* size, PcReader reader, int width, int height,
                    int version, PcProgress progress);

}  // namespace Platform
