#include "pcapp/shell/update_checker.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <vector>

#include "pcapp/shell/shell_test_support.h"

namespace {

// The page opens only when it is a web address and the checker is live; a
// browser that cannot be started leaves the address in a message instead.
TEST(UpdateCheckerTest, OnlyAWebPageIsOpenedAndOnlyWhileTheCheckerIsLive) {
  ShellTest::Environment env;
  struct Case {
    const char* address;
    bool kept;
  };
  const Case cases[] = {
      {"https://example.com/updates", true},
      {"http://example.com/updates", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/updates", false},
      {"example.com/updates", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    UpdateChecker checker;
    std::vector<QUrl> opened;
    checker.SetOpener([&](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    checker.SetAppcastUrl(QUrl(c.address));
    EXPECT_FALSE(checker.CheckUpdateWithUi());  // not initialised yet
    checker.Init();
    EXPECT_EQ(checker.CheckUpdateWithUi(), c.kept);
    checker.Cleanup();
    EXPECT_FALSE(checker.CheckUpdateWithUi());
    ASSERT_EQ(opened.size(), c.kept ? 1u : 0u);
    if (c.kept) EXPECT_EQ(opened[0], QUrl(c.address));
  }
  EXPECT_TRUE(env.Dialogs().shown.empty());

  UpdateChecker noBrowser;
  noBrowser.SetOpener([](const QUrl&) { return false; });
  noBrowser.SetAppcastUrl(QUrl("https://example.com/updates"));
  noBrowser.Init();
  EXPECT_FALSE(noBrowser.CheckUpdateWithUi());
  ASSERT_EQ(env.Dialogs().shown.size(), 1u);
  EXPECT_TRUE(env.Dialogs().shown[0].text.contains("https://example.com/updates"));
}

}  // namespace
