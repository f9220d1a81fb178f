#include "pcapp/shell/dialog_provider.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "pcapp/shell/shell_test_support.h"

using ShellTest::Environment;
using ShellTest::MakeController;

namespace {

// Plays the user of the real save dialog: types `typed` into its name field
// and presses Return; a question that follows (replace the file?) is noted
// and answered Yes. Anything still open after five seconds is closed, so the
// test never hangs on a dialog.
class SaveDialogUser : public QObject {
 public:
  explicit SaveDialogUser(QString typed) : m_typed(std::move(typed)) {
    m_clock.start();
    connect(&m_timer, &QTimer::timeout, this, &SaveDialogUser::Look);
    m_timer.start(20);
  }

  QStringList questions;

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (m_clock.elapsed() > 5000) {
      modal->close();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      questions << box->text();
      box->button(QMessageBox::Yes)->click();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog || m_typedOnce) return;
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!name) return;
    m_typedOnce = true;
    name->clear();
    QTest::keyClicks(name, m_typed);
    // Return from a call of its own: a question it raises runs its own loop,
    // in which this timer must fire again to answer it.
    QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
  }

  QString m_typed;
  bool m_typedOnce = false;
  QTimer m_timer;
  QElapsedTimer m_clock;
};

TEST(WidgetDialogProviderTest, TheSaveDialogAddsTheDefaultSuffixBeforeAskingToReplace) {
  Environment env;
  auto app = MakeController();
  const QString folder = QString::fromStdString(env.Root().string());
  // A file of the suffixed name exists: the question must be about it.
  QFile existing(folder + "/taken.jpg");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();

  struct Case {
    QString filter;
    QString suffix;
    QString typed;
    QString written;
    bool asked;
  };
  const Case cases[] = {
      {"Images (*.jpg)", "jpg", "full", "full.jpg", false},
      {"Lightfields (*.lfp)", "lfp", "full", "full.lfp", false},
      {"Images (*.jpg)", "jpg", "full.jpg", "full.jpg", false},
      {"Images (*.jpg)", "jpg", "taken", "taken.jpg", true},
      // Without a suffix the name stays as typed.
      {"Tar Archives (*.tar)", "", "full", "full", false},
  };
  const std::shared_ptr<DialogProvider> provider = MakeWidgetDialogProvider();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString() + " with " + c.filter.toStdString());
    FileDialogRequest request;
    request.caption = "Export file";
    request.startPath = folder;
    request.filter = c.filter;
    request.defaultSuffix = c.suffix;
    SaveDialogUser user(c.typed);
    EXPECT_EQ(provider->GetSaveFileName(request), folder + "/" + c.written);
    ASSERT_EQ(user.questions.size(), c.asked ? 1 : 0) << user.questions.join("; ").toStdString();
    if (c.asked) EXPECT_TRUE(user.questions[0].contains("taken.jpg")) << user.questions[0].toStdString();
  }
}

}  // namespace

namespace {

// Without a user (a run with no screen) every message takes its default
// answer: the one the request names, else its first button by value. A question whose
// default is No must never be answered Yes.
TEST(LoggingDialogProviderTest, AMessageTakesItsNamedDefaultElseItsFirstButton) {
  Environment env;
  struct Case {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton answer;
  };
  const Case cases[] = {
      {QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No},
      {QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, QMessageBox::Yes},
      {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel},
      {QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Cancel},
      {QMessageBox::NoButton, QMessageBox::NoButton, QMessageBox::NoButton},
  };
  const std::shared_ptr<DialogProvider> logging = MakeLoggingDialogProvider();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.buttons) << " default " << int(c.defaultButton));
    MessageBoxRequest request;
    request.title = "Delete";
    request.text = "Delete them?";
    request.buttons = c.buttons;
    request.defaultButton = c.defaultButton;
    EXPECT_EQ(DefaultButtonOf(request), c.answer);
    EXPECT_EQ(logging->ShowMessageBox(request), c.answer);
  }
}

}  // namespace
