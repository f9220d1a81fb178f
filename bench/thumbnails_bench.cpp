// The thumbnails: serving 2,000 stored 300-pixel thumbnails through the image
// provider at full size and at the 24-pixel off-screen size, against
// TurboJPEG decoding the same files to the same size on as many threads; and
// queueing 5,000 pictures one by one in the job manager against one stable
// sort of the same pictures with the same order.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/library_db_thread.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "peer.h"
#include "turbojpeg_peer.h"
#include "util/log.h"

namespace ThumbnailsBench {

namespace fs = std::filesystem;

constexpr int kThumbnails = 2000;
constexpr int kQueued = 5000;
// Both sides of the serving comparison run on this many threads, so the ratio compares decoding
// work and not parallelism.
constexpr int kThreads = 4;

// QCoreApplication keeps references to argc and argv for as long as it lives, hence the statics.
// The application is never deleted, and an existing one is left in place.
void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "kelvo_bench";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) {
    SetLogLevel(kLogError);
    new QCoreApplication(argc, argv);
  }
}

PictureMetadataReading NoMetadata(const fs::path&) { return {}; }

// A library folder of `count` pictures in one story (held in memory), each
// with a 300-pixel thumbnail of its own and a stack file.
struct ThumbnailLibrary {
  // With `files` false the pictures get no thumbnail or stack file, which is enough where just
  // their order matters.
  explicit ThumbnailLibrary(int count, bool files) {
    EnsureCoreApplication();
    std::string pattern = (fs::temp_directory_path() / "kelvo-thumbnails-bench-XXXXXX").string();
    // mkdtemp writes the final folder name over the X's, so `pattern` holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    library = std::make_unique<Library>(root, NoMetadata);
    library->NextPid();  // waits for the database to open
    const int gid = library->GetDbThread().CreateImportGroup();
    story = EventHandle(new Event(library.get()));
    for (int i = 0; i < count; ++i) {
      pictures.emplace_back(new Picture(story.get(), gid, "IMG_" + std::to_string(i) + ".lfp", i % 7 == 0, 0));
      if (!files) continue;
      const PictureHandle& p = pictures.back();
      QImage image(300, 300, QImage::Format_RGB32);
      QPainter painter(&image);
      // The hue repeats after 360 pictures and the box's offset after 200, so the pair first
      // repeats at picture 1800. The box starts at 199 at most and is 80 wide, so it stays inside
      // the 300 pixels.
      painter.fillRect(image.rect(), QColor::fromHsv(i % 360, 200, 200));
      painter.fillRect(QRect(i % 200, 40, 80, 120), Qt::white);
      painter.end();
      fs::create_directories(p->GetThumbnailPath().parent_path());
      image.save(QString::fromStdString(p->GetThumbnailPath().string()), "jpg", 100);
      fs::create_directories(p->GetStackPath().parent_path());
      std::ofstream(p->GetStackPath()) << "stack";
    }
  }
  // Members are destroyed after this body, so it releases them itself: first the pictures and the
  // story made on the library, then the library, and the folder last. The error code keeps a
  // failed removal from throwing out of the destructor.
  ~ThumbnailLibrary() {
    pictures.clear();
    story.reset();
    library.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  std::unique_ptr<Library> library;
  EventHandle story;
  std::vector<PictureHandle> pictures;
};

// Deals the indices out in strides: with 4 threads, thread 1 takes 1, 5, 9 and so on, 500 of
// 2,000. It returns after joining them all, so `work` may capture locals by reference, but it must
// bear concurrent calls with different indices.
template <class Work>
void OnThreads(int count, Work&& work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < count; i += kThreads) work(i);
    });
  for (std::thread& thread : threads) thread.join();
}

// A file that cannot be opened gives an empty vector.
std::vector<unsigned char> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The provider's requestImage (file read, whole-file check, scaled decoding,
// exact size) against TurboJPEG reading and decoding the same file at its
// nearest scale, then sampled to the same size.
void BM_ServeThumbnailsAgainstTurboJpeg(benchmark::State& state) {
  // Static, so that the files are written once and serve both sizes.
  static ThumbnailLibrary thumbnails(kThumbnails, true);
  const int side = static_cast<int>(state.range(0));
  // Side 0 asks for the stored size by way of an invalid QSize.
  const QSize requested = side > 0 ? QSize(side, side) : QSize();
  ThumbnailImageProvider provider(thumbnails.library.get(), {});
  std::vector<QString> ids;
  std::vector<fs::path> files;
  for (const PictureHandle& p : thumbnails.pictures) {
    ids.push_back(QString::number(p->GetPid()));
    files.push_back(p->GetThumbnailPath());
  }
  // Each index is written by one thread in a pass, so the slots need no lock.
  std::vector<std::size_t> sums(kThumbnails);
  const auto ours = [&] {
    OnThreads(kThumbnails, [&](int i) {
      QSize size;
      const QImage image = provider.requestImage(ids[static_cast<std::size_t>(i)], &size, requested);
      sums[static_cast<std::size_t>(i)] = static_cast<std::size_t>(image.width() * image.height());
    });
  };
  const auto peer = [&] {
    OnThreads(kThumbnails, [&](int i) {
      // One handle a thread, reused for all its files; OnThreads starts new threads on every pass,
      // so each pass also pays for creating them.
      thread_local TjHandle tj(tjInitDecompress());
      const std::vector<unsigned char> bytes = ReadAll(files[static_cast<std::size_t>(i)]);
      int width = 0;
      int height = 0;
      int subsampling = 0;
      int colours = 0;
      tjDecompressHeader3(tj.handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colours);
      int outW = width;
      int outH = height;
      if (side > 0) {
        // The smallest TurboJPEG scale not below the wanted side.
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        // For 300 pixels and a side of 24, the scale 1/8 gives 38 by 38, still large enough.
        // Starting from the full size rules out the enlarging scales, and a picture smaller than
        // the side keeps its own size.
        for (int f = 0; f < count; ++f) {
          const int w = TJSCALED(width, factors[f]);
          const int h = TJSCALED(height, factors[f]);
          if (w >= side && h >= side && w * h <= outW * outH) {
            outW = w;
            outH = h;
          }
        }
      }
      std::vector<unsigned char> pixels(static_cast<std::size_t>(outW) * outH * 4);
      TurboDecompress(tj, bytes.data(), bytes.size(), pixels.data(), outW, outW * 4, outH, TJPF_BGRX);
      std::size_t sum = 0;
      if (side > 0 && (outW != side || outH != side)) {
        std::vector<unsigned char> sampled(static_cast<std::size_t>(side) * side * 4);
        // Nearest-pixel sampling by integer division: from 38 rows to 24, row 23 reads row 36, so
        // the index stays below outH.
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x)
            std::copy_n(&pixels[(static_cast<std::size_t>(y * outH / side) * outW + x * outW / side) * 4], 4,
                        &sampled[(static_cast<std::size_t>(y) * side + x) * 4]);
        sum = sampled.size() / 4;
      } else {
        sum = pixels.size() / 4;
      }
      sums[static_cast<std::size_t>(i)] = sum;
    });
  };
  KelvoBench::Compare(state, 1.3, ours, peer);
  benchmark::DoNotOptimize(sums.data());
}
BENCHMARK(BM_ServeThumbnailsAgainstTurboJpeg)->Arg(0)->Arg(24)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Appending one by one keeps the order of a sort after every append: the
// queue is sorted before it is read, once.
void BM_QueueAppendsAgainstOneSort(benchmark::State& state) {
  static ThumbnailLibrary queued(kQueued, false);
  std::unique_ptr<ThumbnailJobManager> manager;
  std::vector<int> order;
  std::vector<PictureHandle> sorted;
  const auto prepare = [&] {
    // A new manager for every round, so that no round finds the last one's queue; this stays
    // outside the timed spans.
    manager = std::make_unique<ThumbnailJobManager>(queued.library.get(), 0, ThumbnailJobHost{});
    for (const PictureHandle& p : queued.pictures) p->SetProcessing(true);  // as queued pictures are
  };
  const auto ours = [&] {
    for (const PictureHandle& p : queued.pictures) manager->SlotGenerateThumbnail(p->GetPid());
    // Reading the queue belongs to the timed work, as the sort put off by the appends has to be
    // paid for here.
    order = manager->QueuedPids();
  };
  const auto peer = [&] {
    // Sorts a copy, so the library's pictures keep their order for the next round; the copying
    // counts as the peer's time.
    sorted = queued.pictures;
    // Starred pictures come first, and ties keep their insertion order, which the exact comparison
    // with the queue below relies on.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PictureHandle& a, const PictureHandle& b) {
      if (a->IsStarred() != b->IsStarred()) return a->IsStarred();
      return Picture::ComparePictures(*a, *b);
    });
  };
  // One untimed round as a warm-up; `ours` needs the manager that `prepare` makes.
  prepare();
  ours();
  peer();
  std::vector<double> oursTimes;
  std::vector<double> peerTimes;
  for (auto _ : state) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    ours();
    const auto t1 = std::chrono::steady_clock::now();
    peer();
    const auto t2 = std::chrono::steady_clock::now();
    oursTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
    peerTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
    // The benchmark's own time is ours alone; the peer's shows in the counters.
    state.SetIterationTime(oursTimes.back());
  }
  // Checks the last round's results; comparing the sizes first keeps order[i] in range.
  bool same = order.size() == sorted.size();
  for (std::size_t i = 0; same && i < sorted.size(); ++i) same = order[i] == sorted[i]->GetPid();
  if (!same) state.SkipWithError("the queue's order differs from the sort's");
  const double a = KelvoBench::Median(oursTimes);
  const double b = KelvoBench::Median(peerTimes);
  state.counters["ours_ms"] = a * 1e3;
  state.counters["peer_ms"] = b * 1e3;
  state.counters["ratio"] = b > 0 ? a / b : 0.0;
  state.counters["goal"] = 3;
  manager.reset();
}
BENCHMARK(BM_QueueAppendsAgainstOneSort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace ThumbnailsBench
