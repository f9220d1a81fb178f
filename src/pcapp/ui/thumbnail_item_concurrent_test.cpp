// Thumbnails loading through the real provider on the loading threads while
// the GUI thread changes their sizes, boosts them and destroys them in the
// middle of their loads; the provider's requests reach the job manager
// through a queued connection.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QQuickImageProvider>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <memory>
#include <vector>

#include "pcapp/jobs/thumbnail_job_manager.h"
#include "pcapp/library/library.h"
#include "pcapp/ui/qml_module.h"
#include "pcapp/ui/thumbnail_image_provider.h"
#include "pcapp/ui/thumbnail_item.h"
#include "pcapp/ui/thumbnail_test_support.h"

#if defined(KELVO_TSAN)
// Qt is not built with the thread checker: what its thread pool, event
// queue and QML type loader hand between threads under their own locks looks
// unordered to it (the library's test helper waits through a queued call).
// The loads' own hand-overs go through a standard mutex and stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Qml.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "race:LibraryTest::Drain\n";
}
#endif

namespace {

class ThumbnailLoadingTest : public ThumbnailTest::PictureFixture {};

TEST_F(ThumbnailLoadingTest, LoadsEndOrAreDroppedWhateverTheGuiThreadDoes) {
  RegisterKelvoQmlModule();
  QQmlEngine engine;
  AddKelvoQmlImportPath(engine);
  auto* provider = new ThumbnailImageProvider(library.get(), {});
  engine.addImageProvider("thumbnail", provider);
  ThumbnailJobManager manager(library.get(), 0, ThumbnailJobHost{});
  QObject::connect(provider, &ThumbnailImageProvider::GenerateThumbnail, &manager,
                   &ThumbnailJobManager::SlotGenerateThumbnail, Qt::QueuedConnection);
  std::vector<PictureHandle> pictures;
  for (int i = 0; i < 24; ++i) {
    pictures.push_back(NewPicture());
    if (i % 2 == 0) ThumbnailTest::WriteJpeg(pictures.back()->GetThumbnailPath(), 0x336699, 120);
  }
  QQuickWindow window;
  QQmlComponent component(&engine);
  component.setData("import com.kelvo.qml\nThumbnailItem { asynchronous: true; bufferSrcSizeChanges: true }", QUrl());
  for (int round = 0; round < 6; ++round) {
    std::vector<std::unique_ptr<ThumbnailItem>> items;
    for (const PictureHandle& p : pictures) {
      auto* item = qobject_cast<ThumbnailItem*>(component.create());
      ASSERT_TRUE(item) << component.errorString().toStdString();
      item->setParentItem(window.contentItem());
      item->setSource(p->GetThumbnailUrl());
      items.emplace_back(item);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i]->RequestSourceSize(i % 3 == 0 ? 24 : 96, i % 2 == 0);
      items[i]->Boost();
    }
    for (std::size_t i = 0; i < items.size(); i += 3) items[i].reset();  // mid-load
    ASSERT_TRUE(ThumbnailTest::WaitUntil([&] {
      for (const auto& item : items)
        if (item && item->status() == ThumbnailItem::Loading) return false;
      return true;
    }));
    for (const auto& item : items) {
      if (item) {
        EXPECT_EQ(item->status(), ThumbnailItem::Ready);
      }
    }
  }
  // A load dropped before it began asks for nothing, so the pictures whose
  // items were always destroyed early may not have been asked for yet: one
  // last round lets every load end.
  std::vector<std::unique_ptr<ThumbnailItem>> last;
  for (const PictureHandle& p : pictures) {
    last.emplace_back(qobject_cast<ThumbnailItem*>(component.create()));
    ASSERT_TRUE(last.back());
    last.back()->setParentItem(window.contentItem());
    last.back()->setSource(p->GetThumbnailUrl());
  }
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] {
    return std::none_of(last.begin(), last.end(),
                        [](const auto& item) { return item->status() == ThumbnailItem::Loading; });
  }));
  // Every picture was asked for once (they have no stack), whatever the
  // number of loads.
  ASSERT_TRUE(ThumbnailTest::WaitUntil([&] { return manager.QueuedPids().size() == pictures.size(); }));
}

// An image provider whose requests wait until the test lets them go.
class HeldProvider : public QQuickImageProvider {
 public:
  HeldProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString&, QSize*, const QSize&) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
  }
  // The item's first load starts at the end of the turn that completed it:
  // the GUI thread turns until a loading thread is inside the provider.
  bool WaitEntered() {
    return ThumbnailTest::WaitUntil([this] {
      std::lock_guard lock(mutex);
      return entered;
    });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

// An item destroyed while a loading thread is inside its provider waits for
// the request to end: the provider belongs to the engine, which may go right
// after its items.
TEST(ThumbnailItemEndTest, AnItemDestroyedMidLoadWaitsForItsProvider) {
  RegisterKelvoQmlModule();
  QQmlEngine engine;
  AddKelvoQmlImportPath(engine);
  auto* provider = new HeldProvider;
  engine.addImageProvider("held", provider);
  QQuickWindow window;
  QQmlComponent component(&engine);
  component.setData("import com.kelvo.qml\nThumbnailItem { asynchronous: true; source: \"image://held/1\" }", QUrl());
  auto* item = qobject_cast<ThumbnailItem*>(component.create());
  ASSERT_TRUE(item) << component.errorString().toStdString();
  item->setParentItem(window.contentItem());
  if (!provider->WaitEntered()) {
    provider->Release();
    FAIL() << "the item never asked its provider";
  }
  std::promise<void> destroyed;
  std::future<void> destroyedSeen = destroyed.get_future();
  std::future_status atRelease = std::future_status::deferred;
  std::thread releaser([&] {
    atRelease = destroyedSeen.wait_for(std::chrono::milliseconds(200));
    provider->Release();
  });
  delete item;
  destroyed.set_value();
  releaser.join();
  EXPECT_EQ(atRelease, std::future_status::timeout) << "the item went while its provider still served it";
}

}  // namespace
