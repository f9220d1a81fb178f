/*
 * Checks both handlers by their visible effect: one through the log text after real Qt messages,
 * the other through the death of a child process whose allocation fails.
 */
#include "pcapp/shell/program_handlers.h"

#include <gtest/gtest.h>

#include <new>

#include <QtGlobal>

#include "pcapp/shell/shell_test_support.h"

namespace {

using ShellTest::Contains;

TEST(ProgramHandlersTest, FrameworkMessagesReachTheLogAtTheirLevels) {
  ShellTest::Environment env;
  qInstallMessageHandler(QtMessageToLog);
  qDebug("a debug line");
  qInfo("an info line");
  qWarning("a warning line");
  qCritical("a critical line");
  // A null handler puts Qt's default one back, so later messages in this process no longer reach
  // QtMessageToLog.
  qInstallMessageHandler(nullptr);
  const std::string log = env.LogText();
  EXPECT_FALSE(Contains(log, "a debug line"));
  EXPECT_TRUE(Contains(log, "[INFO][ostrevin]:\tQt/QML: an info line"));
  EXPECT_TRUE(Contains(log, "[WARN3][ostrevin]:\tQt/QML: a warning line"));
  EXPECT_TRUE(Contains(log, "[CRITICAL][ostrevin]:\tQt/QML: a critical line"));
}

#ifndef KELVO_ASAN
// The sanitizer's allocator ends the process itself on an impossible size.
TEST(ProgramHandlersDeathTest, AFailedAllocationSaysOutOfMemoryAndAborts) {
  // The block runs in a child process, so neither the new-handler nor the abort touches the test
  // process. The volatile variables keep the compiler from dropping the allocation.
  EXPECT_DEATH(
      {
        std::set_new_handler(OnOutOfMemory);
        volatile std::size_t huge = std::size_t(1) << 62;
        char* volatile bytes = new char[huge];
        bytes[0] = 1;
      },
      "^Out of memory.\n$");
}
#endif

}  // namespace
