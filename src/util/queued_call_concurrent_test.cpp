// Results made on a worker thread and handed to an object of the main thread
// by queued signals, as the processing tasks hand theirs: the receiver reads
// what the worker wrote before it emitted. The thread checker's build must
// see that order (it fails here on the first few calls when it does not).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using Text = std::shared_ptr<std::string>;

constexpr int kCalls = 20000;

// One signal of one argument (Qt keeps its arguments inside the event) and one
// of three (in a list of their own), emitted on the caller's thread.
class Producer : public QObject {
  Q_OBJECT

 signals:
  void One(Text text);
  void Three(Text first, Text second, int index);

 public:
  void Run() {
    for (int i = 0; i < kCalls; ++i) {
      Text text = std::make_shared<std::string>(std::to_string(i));
      if (i % 2 == 0) {
        emit One(text);
      } else {
        emit Three(text, std::make_shared<std::string>("second"), i);
      }
    }
  }
};

class Consumer : public QObject {
  Q_OBJECT

 public slots:
  void TakeOne(Text text) { Take(*text); }
  void TakeThree(Text first, Text second, int index) {
    Take(*first);
    if (*second != "second" || index != received - 1) ++wrong;
  }

 public:
  int received = 0;
  int wrong = 0;

 private:
  void Take(const std::string& text) {
    if (text != std::to_string(received)) ++wrong;
    ++received;
  }
};

TEST(QueuedCallTest, AWorkersResultsReachTheMainThreadInOrderAndWhole) {
  int argc = 1;
  char name[] = "queued_call_concurrent_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  qRegisterMetaType<Text>("Text");
  Producer producer;
  Consumer consumer;
  QObject::connect(&producer, &Producer::One, &consumer, &Consumer::TakeOne, Qt::QueuedConnection);
  QObject::connect(&producer, &Producer::Three, &consumer, &Consumer::TakeThree, Qt::QueuedConnection);
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    producer.Run();
    finished = true;
  });
  // Polled as the tests' waits poll: the loop often finds a call before the
  // worker's wake-up of it.
  while (consumer.received < kCalls) {
    const bool done = finished;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (done) break;  // everything it posted is delivered
  }
  worker.join();
  EXPECT_EQ(consumer.received, kCalls);
  EXPECT_EQ(consumer.wrong, 0);
}

}  // namespace

#include "queued_call_concurrent_test.moc"
