/*
 * Checks the completion guard of the engine tasks, the one signal their base class declares, and
 * the table that gives each task class its priority and memory reservation. The guard is made
 * directly on the test's thread around a small body that returns or throws, without a manager, a
 * pool or a call of run(). The table tests compare literal numbers with the entries and with the
 * functions that scale them, so a deliberate change of the table has to be repeated here.
 */
#include "pcapp/processing/lfe_worker.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <stdexcept>
#include <string>
#include <vector>

#include "pcapp/processing/processing_test_support.h"
#include "pcapp/processing/task_table.h"

namespace {

using ProcessingTest::FakeTask;
using ProcessingTest::Outcome;

// The guard reports once however the scope ends, an exception that is no
// standard one unwinding through it included.
TEST(LFEWorkerTest, TheGuardReportsCompletionOnceHoweverTheRunEnds) {
  // The body runs inside the guard's scope; a plain function pointer is enough because the lambdas
  // capture nothing.
  struct Case {
    const char* what;
    void (*body)();
  };
  const Case cases[] = {
      {"returns", [] {}},
      {"unwinds with a standard exception", [] { throw std::runtime_error("engine"); }},
      {"unwinds with anything else", [] { throw 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new task for each case, so its signal has no connection left from the case before. The
    // reservation is 600 * 1024 * 1024 bytes.
    FakeTask task(nullptr, "task", 629145600, Outcome::Done, nullptr, nullptr);
    EXPECT_TRUE(task.autoDelete());  // until the manager takes the task over
    std::vector<std::pair<const LFEWorker*, std::int64_t>> reports;
    // A connection to a lambda without a context object calls it directly on the emitting thread,
    // so the report is in the vector as soon as the guard's destructor has returned.
    QObject::connect(&task, &LFEWorker::Completed,
                     [&](const LFEWorker* t, int64_t bytes) { reports.emplace_back(t, bytes); });
    // The guard has to be inside the try block: unwinding then destroys it, and it reports, before
    // the handler is entered. Only a catch-all also stops the thrown int.
    try {
      LFEWorker::CompletedNotifier notifier(&task);
      c.body();
    } catch (...) {
    }
    // Zero reports would mean a lost completion and two a doubled one. The test stops on either,
    // since the next lines index the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, &task);
    EXPECT_EQ(reports[0].second, 629145600);
  }
}

// The manager and string connections find the signal by this exact text.
TEST(LFEWorkerTest, DeclaresOnlyTheCompletedSignal) {
  // methodCount includes what QObject declares and methodOffset is where the class's own methods
  // begin, so the difference is 1 for a single own method. An added slot or invokable method would
  // raise it just as a second signal would.
  const QMetaObject& meta = LFEWorker::staticMetaObject;
  ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 1);
  const QMetaMethod completed = meta.method(meta.methodOffset());
  EXPECT_EQ(completed.methodType(), QMetaMethod::Signal);
  // moc keeps the type as the header spells it: writing std::int64_t in the declaration would
  // change this text, although the C++ type is the same.
  EXPECT_EQ(completed.methodSignature(), "Completed(const LFEWorker*,int64_t)");
}

// Every row of the task table against the design, and the rules that
// scale the reservations.
TEST(TaskTableTest, EachTaskClassHasItsPriorityAndReservation) {
  using TaskTable::TaskClass;
  struct Row {
    TaskClass task;
    const char* name;
    int basePriority;
    std::int64_t reservation;  // the fixed one, or the unit
  };
  // The tile tasks name the shared constant instead of a number, so these rows check that they use
  // it, not what its value is.
  const Row rows[] = {
      {TaskClass::LoadLightfield, "LoadLightfield", 100, 215168000},
      {TaskClass::ComputeDepthMap, "ComputeDepthMap", 120, 45738000},
      {TaskClass::SaveDepthMap, "SaveDepthMap", 270, 0},
      {TaskClass::LoadDepthMap, "LoadDepthMap", 120, 45738000},
      {TaskClass::ComputeRefocusedImageFast, "ComputeRefocusedImageFast", TaskTable::kTilePriority, 37324800},
      {TaskClass::ComputeBlendedRefocusedImage, "ComputeBlendedRefocusedImage", TaskTable::kTilePriority, 43156800},
      {TaskClass::ComputeEDOFImage, "ComputeEDOFImage", TaskTable::kTilePriority, 95398400},
      {TaskClass::ComputeStackRefocusedImage, "ComputeStackRefocusedImage", 260, 4665600},
      {TaskClass::SelectLambdas, "SelectLambdas", 130, 0},
      {TaskClass::LoadImageStack, "LoadImageStack", 500, 171460800},
      {TaskClass::LoadRefocusStack, "LoadRefocusStack", 500, 41990400},
      {TaskClass::LoadParallaxStack, "LoadParallaxStack", 500, 129470400},
      {TaskClass::SaveImageStack, "SaveImageStack", 270, 3499200},
      {TaskClass::SaveLowQualityImageStack, "SaveLowQualityImageStack", 270, 3499200},
      {TaskClass::ComputeUVSamplesAndLambdaMap, "ComputeUVSamplesAndLambdaMap", 140, 86067200},
      {TaskClass::ProcessEdofMultiViewChunk, "ProcessEdofMultiViewChunk", 150, 93312000},
      {TaskClass::ComputeViewParameters, "ComputeViewParameters", 160, 0},
      {TaskClass::ApplyRefocusPostFilter, "ApplyRefocusPostFilter", 300, 629145600},
      {TaskClass::ApplyParallaxPostFilter, "ApplyParallaxPostFilter", 300, 629145600},
  };
  // A task class added to the table without a row here fails at once instead of going unchecked.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(TaskTable::kTaskClassCount));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TaskTable::TaskClassEntry& entry = TaskTable::Entry(row.task);
    // Shows a lookup that lands on another class's entry, even where two classes have equal
    // numbers, as LoadDepthMap and ComputeDepthMap do.
    EXPECT_EQ(entry.task, row.task);
    EXPECT_STREQ(entry.name, row.name);
    EXPECT_EQ(entry.basePriority, row.basePriority);
    EXPECT_EQ(entry.bytes, row.reservation);
  }

  using TaskTable::ChunkReservation;
  using TaskTable::StackLoadReservation;
  using TaskTable::StackSaveReservation;
  // At full quality the load reserves the table's bytes; at low quality it reserves nothing.
  EXPECT_EQ(StackLoadReservation(TaskClass::LoadRefocusStack, false), 41990400);
  EXPECT_EQ(StackLoadReservation(TaskClass::LoadRefocusStack, true), 0);
  EXPECT_EQ(StackLoadReservation(TaskClass::LoadParallaxStack, true), 0);
  // The table's bytes count per image here. Counts of 40 and 25 reserve 40 units, or 139968000
  // bytes, and not the 65 of their sum; with no images at all the result is 0.
  EXPECT_EQ(StackSaveReservation(TaskClass::SaveImageStack, 0, 25), 25 * 3499200LL);
  EXPECT_EQ(StackSaveReservation(TaskClass::SaveLowQualityImageStack, 40, 25), 40 * 3499200LL);
  EXPECT_EQ(StackSaveReservation(TaskClass::SaveImageStack, 0, 0), 0);
  // The end index is exclusive: 8 to 16 is 8 views, or 746496000 bytes, and 8 to 8 is none.
  EXPECT_EQ(ChunkReservation(8, 16), 8 * 93312000LL);
  EXPECT_EQ(ChunkReservation(8, 8), 0);
  EXPECT_EQ(ChunkReservation(16, 8), 0);  // a reversed range gives no memory back
  EXPECT_EQ(ChunkReservation(0, 2147483647), 2147483647LL * 93312000LL);  // in 64 bits

  // Class 1 adds 10000 to the base, which lifts a light-field load from 100 to 10100, far above
  // the 500 of a stack load outside that class.
  EXPECT_EQ(TaskTable::QueuePriority(1, 100), 10100);
  EXPECT_EQ(TaskTable::QueuePriority(0, 500), 500);
  EXPECT_EQ(TaskTable::QueuePriority(2, 500), 500);  // only class 1 is interactive
  // These constants belong to no row above, so their values are fixed here; 250 stays just below
  // the 260 of ComputeStackRefocusedImage.
  EXPECT_EQ(TaskTable::kRegionTilePriority, 200);
  EXPECT_EQ(TaskTable::kStackSliceTilePriority, 250);
  EXPECT_EQ(TaskTable::kEdofTilePriority, 20);
}

}  // namespace
