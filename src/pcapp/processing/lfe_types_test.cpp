/*
 * Checks that the argument types of the tasks' result signals can be found by name and arrive
 * intact after a queued crossing between threads. The signals of a sender are paired by number
 * with the slots of a receiver through signature texts. A plain thread emits them all, and the
 * test's own thread then runs the queued calls and compares what arrived. Handles are compared by
 * address and ownership, strings, vectors and images by content. The types must be registered
 * before the connections are made and used.
 */
#include "pcapp/processing/lfe_types.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <memory>
#include <thread>
#include <vector>

#include "lfe/foundation/geometry.h"
#include "pcapp/processing/processing_test_support.h"

namespace {

// One signal per registered type, spelled as the tasks' signals spell them.
class Sender : public QObject {
  Q_OBJECT
 signals:
  // moc keeps parameter types as the text written here. The SIGNAL() texts below and the
  // registered names therefore have to use the alias, not the std::shared_ptr type behind it.
  void S1(SharedRgbHexLightfieldPtr);
  void S2(SharedMetadataPtr);
  void S3(SharedDemodStatusPtr);
  void S4(SharedDepthMapAlgorithmPtr);
  void S5(SharedDepthMapStatePtr);
  void S6(SharedDepthStatePtr);
  void S7(SharedImage32x4Ptr);
  void S8(SharedRefocusTilePtr);
  void S9(SharedQRefocusStackPtr);
  void S10(SharedQEdofParallaxStackPtr);
  void S11(std::vector<float>);
  void S12(std::vector<LFE::NormPoint2F>);
  void S13(SharedLambdaMapPtr);
  void S14(std::vector<QImage>);
  void S15(SharedViewParameterPtr);
};

// Lives in the test's own thread. Its slots run there when the queued calls are delivered, so
// neither the fields nor the counter need a lock.
class Receiver : public QObject {
  Q_OBJECT
 public:
  // Starts out null like the other handles, so one that never arrived fails SameHandle: its null
  // address differs from the anchor's.
  SharedRgbHexLightfieldPtr r1;
  SharedMetadataPtr r2;
  SharedDemodStatusPtr r3;
  SharedDepthMapAlgorithmPtr r4;
  SharedDepthMapStatePtr r5;
  SharedDepthStatePtr r6;
  SharedImage32x4Ptr r7;
  SharedRefocusTilePtr r8;
  SharedQRefocusStackPtr r9;
  SharedQEdofParallaxStackPtr r10;
  std::vector<float> r11;
  std::vector<LFE::NormPoint2F> r12;
  SharedLambdaMapPtr r13;
  std::vector<QImage> r14;
  SharedViewParameterPtr r15;
  // Counts the calls of all slots together; at 15 every signal, emitted once, has been delivered.
  int received = 0;

 public slots:
  // Qt destroys the queued call's copy of the argument once the slot has returned, so each slot
  // keeps a copy of its own; for a handle this means a share in the ownership.
  void R1(SharedRgbHexLightfieldPtr v) {
    r1 = v;
    ++received;
  }
  void R2(SharedMetadataPtr v) {
    r2 = v;
    ++received;
  }
  void R3(SharedDemodStatusPtr v) {
    r3 = v;
    ++received;
  }
  void R4(SharedDepthMapAlgorithmPtr v) {
    r4 = v;
    ++received;
  }
  void R5(SharedDepthMapStatePtr v) {
    r5 = v;
    ++received;
  }
  void R6(SharedDepthStatePtr v) {
    r6 = v;
    ++received;
  }
  void R7(SharedImage32x4Ptr v) {
    r7 = v;
    ++received;
  }
  void R8(SharedRefocusTilePtr v) {
    r8 = v;
    ++received;
  }
  void R9(SharedQRefocusStackPtr v) {
    r9 = v;
    ++received;
  }
  void R10(SharedQEdofParallaxStackPtr v) {
    r10 = v;
    ++received;
  }
  void R11(std::vector<float> v) {
    r11 = v;
    ++received;
  }
  void R12(std::vector<LFE::NormPoint2F> v) {
    r12 = v;
    ++received;
  }
  void R13(SharedLambdaMapPtr v) {
    r13 = v;
    ++received;
  }
  void R14(std::vector<QImage> v) {
    r14 = v;
    ++received;
  }
  void R15(SharedViewParameterPtr v) {
    r15 = v;
    ++received;
  }
};

// A handle to no real object of type T that shares ownership with the
// anchor: enough to see that the very handle arrived, without building the
// engine objects (two of the pointees are records of later tasks).
template <class T>
std::shared_ptr<T> Handle(const std::shared_ptr<int>& anchor) {
  // The aliasing constructor takes the anchor's reference count but stores the cast address. T may
  // stay an incomplete type, because the last holder frees the anchor's int and never a T. The
  // pointer serves only for comparison and must not be dereferenced.
  return std::shared_ptr<T>(anchor, reinterpret_cast<T*>(anchor.get()));
}

template <class T>
bool SameHandle(const std::shared_ptr<T>& got, const std::shared_ptr<int>& anchor) {
  // An equal address alone would also be met by a handle with a separate reference count. When
  // neither side orders before the other by owner, both share one count, so the handle was copied
  // and not rebuilt on the way.
  return got.get() == reinterpret_cast<T*>(anchor.get()) && !got.owner_before(anchor) && !anchor.owner_before(got);
}

// An alias is not a type of its own: fromType on SharedMetadataPtr describes the std::shared_ptr
// behind it. The short name is found only if it was registered as text.
TEST(LfeMetaTypesTest, RegistersTheFifteenSignalTypeNames) {
  RegisterLfeMetaTypes();
  RegisterLfeMetaTypes();  // start-up may run it once more
  struct Name {
    const char* name;
    // Obtained from the C++ type itself, so it does not depend on the name lookup it is compared
    // with.
    QMetaType type;
  };
  const Name names[] = {
      {"SharedRgbHexLightfieldPtr", QMetaType::fromType<SharedRgbHexLightfieldPtr>()},
      {"SharedMetadataPtr", QMetaType::fromType<SharedMetadataPtr>()},
      {"SharedDemodStatusPtr", QMetaType::fromType<SharedDemodStatusPtr>()},
      {"SharedDepthMapAlgorithmPtr", QMetaType::fromType<SharedDepthMapAlgorithmPtr>()},
      {"SharedDepthMapStatePtr", QMetaType::fromType<SharedDepthMapStatePtr>()},
      {"SharedDepthStatePtr", QMetaType::fromType<SharedDepthStatePtr>()},
      {"SharedImage32x4Ptr", QMetaType::fromType<SharedImage32x4Ptr>()},
      {"SharedRefocusTilePtr", QMetaType::fromType<SharedRefocusTilePtr>()},
      {"SharedQRefocusStackPtr", QMetaType::fromType<SharedQRefocusStackPtr>()},
      {"SharedQEdofParallaxStackPtr", QMetaType::fromType<SharedQEdofParallaxStackPtr>()},
      {"std::vector<float>", QMetaType::fromType<std::vector<float>>()},
      {"std::vector<LFE::NormPoint2F>", QMetaType::fromType<std::vector<LFE::NormPoint2F>>()},
      {"SharedLambdaMapPtr", QMetaType::fromType<SharedLambdaMapPtr>()},
      {"std::vector<QImage>", QMetaType::fromType<std::vector<QImage>>()},
      {"SharedViewParameterPtr", QMetaType::fromType<SharedViewParameterPtr>()},
  };
  // An unknown name gives an invalid QMetaType, which equals none of the expected types; the
  // message then shows which name failed.
  for (const Name& n : names) EXPECT_EQ(QMetaType::fromName(n.name), n.type) << n.name;
}

// Each type crosses from another thread through a queued connection made
// from signature texts, as the manager connects tasks to their clients.
TEST(LfeMetaTypesTest, QueuedConnectionsCarryEachTypeAcrossThreads) {
  // Repeated here so that this test also passes when it is run alone or first.
  RegisterLfeMetaTypes();
  Sender sender;
  Receiver receiver;
  // Signal first, slot second. Both macros produce plain text that is matched only at run time, so
  // a misspelled type shows up as a failed connect and not as a build error.
  const char* pairs[][2] = {
      {SIGNAL(S1(SharedRgbHexLightfieldPtr)), SLOT(R1(SharedRgbHexLightfieldPtr))},
      {SIGNAL(S2(SharedMetadataPtr)), SLOT(R2(SharedMetadataPtr))},
      {SIGNAL(S3(SharedDemodStatusPtr)), SLOT(R3(SharedDemodStatusPtr))},
      {SIGNAL(S4(SharedDepthMapAlgorithmPtr)), SLOT(R4(SharedDepthMapAlgorithmPtr))},
      {SIGNAL(S5(SharedDepthMapStatePtr)), SLOT(R5(SharedDepthMapStatePtr))},
      {SIGNAL(S6(SharedDepthStatePtr)), SLOT(R6(SharedDepthStatePtr))},
      {SIGNAL(S7(SharedImage32x4Ptr)), SLOT(R7(SharedImage32x4Ptr))},
      {SIGNAL(S8(SharedRefocusTilePtr)), SLOT(R8(SharedRefocusTilePtr))},
      {SIGNAL(S9(SharedQRefocusStackPtr)), SLOT(R9(SharedQRefocusStackPtr))},
      {SIGNAL(S10(SharedQEdofParallaxStackPtr)), SLOT(R10(SharedQEdofParallaxStackPtr))},
      {SIGNAL(S11(std::vector<float>)), SLOT(R11(std::vector<float>))},
      {SIGNAL(S12(std::vector<LFE::NormPoint2F>)), SLOT(R12(std::vector<LFE::NormPoint2F>))},
      {SIGNAL(S13(SharedLambdaMapPtr)), SLOT(R13(SharedLambdaMapPtr))},
      {SIGNAL(S14(std::vector<QImage>)), SLOT(R14(std::vector<QImage>))},
      {SIGNAL(S15(SharedViewParameterPtr)), SLOT(R15(SharedViewParameterPtr))},
  };
  // The default connection type is decided at each emission: sender and receiver live in the same
  // thread, but an emission from another thread is queued. A failed connect ends the test here,
  // since the count could then never reach 15.
  for (const auto& pair : pairs) ASSERT_TRUE(QObject::connect(&sender, pair[0], &receiver, pair[1])) << pair[1];

  // Each handle gets an anchor of its own, so the addresses differ. The vector keeps the anchors
  // alive until the comparisons at the end.
  std::vector<std::shared_ptr<int>> anchors;
  for (int i = 0; i < 12; ++i) anchors.push_back(std::make_shared<int>(i));
  QImage image(3, 2, QImage::Format_RGB32);
  image.fill(0x123456);
  // Capturing by reference is sound because the thread is joined before any of the captured
  // objects goes out of scope.
  std::thread pool([&] {
    emit sender.S1(Handle<SharedRgbHexLightfieldPtr::element_type>(anchors[0]));
    emit sender.S2(Handle<SharedMetadataPtr::element_type>(anchors[1]));
    // The pointee is an ordinary string, so a real object is sent and its text can be compared.
    emit sender.S3(std::make_shared<std::string>("demodulated"));
    emit sender.S4(Handle<SharedDepthMapAlgorithmPtr::element_type>(anchors[3]));
    emit sender.S5(Handle<SharedDepthMapStatePtr::element_type>(anchors[4]));
    emit sender.S6(Handle<SharedDepthStatePtr::element_type>(anchors[5]));
    emit sender.S7(Handle<SharedImage32x4Ptr::element_type>(anchors[6]));
    emit sender.S8(Handle<SharedRefocusTilePtr::element_type>(anchors[7]));
    emit sender.S9(Handle<SharedQRefocusStackPtr::element_type>(anchors[8]));
    emit sender.S10(Handle<SharedQEdofParallaxStackPtr::element_type>(anchors[9]));
    // The braced vector is a temporary that is gone after the statement; the receiver can only see
    // it because the queued call holds a copy.
    emit sender.S11({0.5f, -2.0f});
    emit sender.S12({LFE::NormPoint2F(0.25f, -0.5f)});
    emit sender.S13(Handle<SharedLambdaMapPtr::element_type>(anchors[10]));
    emit sender.S14({image});
    emit sender.S15(Handle<SharedViewParameterPtr::element_type>(anchors[11]));
  });
  // After the join all 15 calls have been posted, and this thread has not processed events yet.
  // That makes the zero below a firm result and not a matter of timing.
  pool.join();
  EXPECT_EQ(receiver.received, 0);  // queued, not called on the emitting thread
  // Delivery needs this thread to process its events. The test stops here if calls are missing, as
  // the checks below read what the slots stored.
  ASSERT_TRUE(ProcessingTest::PumpUntil([&] { return receiver.received == 15; }));
  EXPECT_TRUE(SameHandle(receiver.r1, anchors[0]));
  EXPECT_TRUE(SameHandle(receiver.r2, anchors[1]));
  // Has to hold before the dereference in the next line.
  ASSERT_TRUE(receiver.r3);
  EXPECT_EQ(*receiver.r3, "demodulated");
  EXPECT_TRUE(SameHandle(receiver.r4, anchors[3]));
  EXPECT_TRUE(SameHandle(receiver.r5, anchors[4]));
  EXPECT_TRUE(SameHandle(receiver.r6, anchors[5]));
  EXPECT_TRUE(SameHandle(receiver.r7, anchors[6]));
  EXPECT_TRUE(SameHandle(receiver.r8, anchors[7]));
  EXPECT_TRUE(SameHandle(receiver.r9, anchors[8]));
  EXPECT_TRUE(SameHandle(receiver.r10, anchors[9]));
  // The values here and in the points below are exact in binary, so comparing them for equality is
  // sound.
  EXPECT_EQ(receiver.r11, (std::vector<float>{0.5f, -2.0f}));
  EXPECT_EQ(receiver.r12, (std::vector<LFE::NormPoint2F>{LFE::NormPoint2F(0.25f, -0.5f)}));
  EXPECT_TRUE(SameHandle(receiver.r13, anchors[10]));
  // Guards the index in the next line against an empty vector.
  ASSERT_EQ(receiver.r14.size(), 1u);
  // QImage compares size and pixels, so a copy with its own buffer would pass as well.
  EXPECT_EQ(receiver.r14[0], image);
  EXPECT_TRUE(SameHandle(receiver.r15, anchors[11]));
}

}  // namespace

#include "lfe_types_test.moc"
