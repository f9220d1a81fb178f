#include "pcapp/shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "pcapp/shell/shell_test_support.h"
#include "util/util_test_support.h"

namespace fs = std::filesystem;

namespace {

class SingleInstanceTest : public testing::Test {
 protected:
  SingleInstanceTest() {
    static int argc = 1;
    static char name[] = "kelvo_shell_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      new QApplication(argc, argv);
    }
  }

  QString Folder() const { return QString::fromStdString(m_folder.Path().string()); }

  // Sends `bytes` as a peer would and waits until the first instance has
  // hung up on it.
  static void SendAndWaitForHangUp(const SingleInstance& first, const QByteArray& bytes) {
    QLocalSocket peer;
    peer.connectToServer(first.SocketPath());
    ASSERT_TRUE(peer.waitForConnected(5000));
    peer.write(bytes);
    peer.flush();
    EXPECT_TRUE(ShellTest::WaitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
  }

  UtilTest::TempDir m_folder;
};

TEST_F(SingleInstanceTest, ASecondInstanceRaisesTheFirstAndStandsDown) {
  SingleInstance first(Folder());
  ASSERT_TRUE(first.Acquire());
  QWidget window;
  window.showMinimized();
  first.SetWindow(&window);
  QSignalSpy raised(&first, &SingleInstance::raised);
  {
    SingleInstance second(Folder());
    EXPECT_FALSE(second.Acquire());
  }
  EXPECT_TRUE(ShellTest::WaitUntil([&] { return raised.size() == 1; }));
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
  // The socket and lock are the user's alone.
  EXPECT_EQ(QFile::permissions(first.SocketPath()) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
            QFile::Permissions());
  EXPECT_TRUE(first.LockPath().endsWith(QString::number(getuid()) + "-com.kelvo.desktop.SingleInstanceMutex.lock"));
}

// A start while the first instance is closing (no longer listening, its
// lock still held until its library is closed) waits, says so once, and
// takes the lock as soon as the first lets go; the first is never raised.
TEST_F(SingleInstanceTest, AStartWhileTheFirstIsClosingWaitsForItAndThenRuns) {
  SingleInstance first(Folder());
  ASSERT_TRUE(first.Acquire());
  QWidget window;
  first.SetWindow(&window);
  QSignalSpy raised(&first, &SingleInstance::raised);
  first.StopListening();
  SingleInstance second(Folder());
  QSignalSpy waiting(&second, &SingleInstance::waiting);
  // The first lets go once the second has begun to wait: a later start
  // could not have got in meanwhile.
  QObject::connect(&second, &SingleInstance::waiting, &first, [&first] { first.Release(); }, Qt::QueuedConnection);
  EXPECT_TRUE(second.Acquire());
  EXPECT_EQ(waiting.size(), 1);
  EXPECT_EQ(raised.size(), 0);
  // The second now holds the lock and answers like any first instance.
  SingleInstance third(Folder());
  EXPECT_FALSE(third.Acquire());
}

// A holder that neither answers nor lets go is waited for only so long.
TEST_F(SingleInstanceTest, AClosingInstanceThatNeverLetsGoIsWaitedForOnlySoLong) {
  SingleInstance first(Folder());
  ASSERT_TRUE(first.Acquire());
  first.StopListening();
  SingleInstance second(Folder());
  QSignalSpy waiting(&second, &SingleInstance::waiting);
  EXPECT_TRUE(second.Acquire(200));
  EXPECT_EQ(waiting.size(), 1);
}

TEST_F(SingleInstanceTest, OnlyTheWordRaiseWhileAWindowExistsRaisesIt) {
  SingleInstance first(Folder());
  ASSERT_TRUE(first.Acquire());
  QSignalSpy raised(&first, &SingleInstance::raised);
  // No window yet (start-up has not shown it, or quitting has released it).
  SendAndWaitForHangUp(first, "raise");
  QWidget window;
  first.SetWindow(&window);
  for (const QByteArray& bytes : {QByteArray("rise"), QByteArray("raisex"), QByteArray("raiseraise"),
                                  QByteArray(1 << 20, 'r'), QByteArray("RAISE")}) {
    SCOPED_TRACE(bytes.left(12).toStdString());
    SendAndWaitForHangUp(first, bytes);
  }
  EXPECT_EQ(raised.size(), 0);
  SendAndWaitForHangUp(first, "raise");
  EXPECT_EQ(raised.size(), 1);
}

// What a peer has sent so far is kept with its own connection: the word in
// pieces raises, and two peers' pieces do not mix.
TEST_F(SingleInstanceTest, TheWordMayComeInPiecesEachPeersApart) {
  SingleInstance first(Folder());
  ASSERT_TRUE(first.Acquire());
  QWidget window;
  first.SetWindow(&window);
  QSignalSpy raised(&first, &SingleInstance::raised);
  QLocalSocket a;
  QLocalSocket b;
  for (QLocalSocket* peer : {&a, &b}) {
    peer->connectToServer(first.SocketPath());
    ASSERT_TRUE(peer->waitForConnected(5000));
  }
  // Each piece is read before the next is sent.
  const auto send = [](QLocalSocket& peer, const char* bytes) {
    peer.write(bytes);
    peer.flush();
    QTest::qWait(100);
  };
  send(a, "ra");
  send(b, "rai");
  send(a, "ise");
  EXPECT_TRUE(ShellTest::WaitUntil([&] { return raised.size() == 1; }));
  send(b, "sx");
  EXPECT_TRUE(ShellTest::WaitUntil([&] { return b.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(raised.size(), 1);
}

TEST_F(SingleInstanceTest, TheLockOfAProcessThatDiedIsTakenOver) {
  // A holder that was killed: its lock names a process that no longer runs,
  // and its socket file is still there.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  SingleInstance probe(Folder());
  UtilTest::WriteFile(probe.LockPath().toStdString(), std::to_string(child) + "\nkelvo\n" +
                                                          QSysInfo::machineHostName().toStdString() + "\n");
  UtilTest::WriteFile(probe.SocketPath().toStdString(), "");
  SingleInstance first(Folder());
  ASSERT_TRUE(first.Acquire());
  QWidget window;
  first.SetWindow(&window);
  QSignalSpy raised(&first, &SingleInstance::raised);
  SingleInstance second(Folder());
  EXPECT_FALSE(second.Acquire());
  EXPECT_TRUE(ShellTest::WaitUntil([&] { return raised.size() == 1; }));
  // Released, the lock is free for the next start.
  first.Release();
  EXPECT_TRUE(second.Acquire());
}

TEST_F(SingleInstanceTest, WithoutAUsableFolderTheApplicationStillRuns) {
  SingleInstance lonely(Folder() + "/missing/folder");
  EXPECT_TRUE(lonely.Acquire());
}

}  // namespace
