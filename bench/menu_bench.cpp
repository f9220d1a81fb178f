// The menus' enable rules after a selection change, on a started
// application whose library view's selection is a stand-in holding the
// flags of its pictures:
// - 5,000 pictures selected: the rules (which ask the selection whether any
//   picture processes or lacks perspective shift) against one plain pass
//   reading those two flags of the 5,000 pictures; goal 2;
// - a change between none and one picture selected: the rules against the
//   bare setEnabled calls that give the menu entries the same states; goal
//   1.5.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QAction>
#include <QTimer>

#include "pcapp/shell/shell_test_support.h"
#include "peer.h"
#include "util/log.h"

namespace {

using ShellTest::FakeSelectHelper;

AppController* g_app = nullptr;
FakeSelectHelper* g_helper = nullptr;

constexpr char kRoot[] = R"(
import QtQuick
Item {
    id: root
    property var helper: null
    property var selectionArea: helper
    Item { objectName: "thumbnailView"; function getSelector() { return root.helper } }
}
)";

std::vector<QAction*> KeptActions() {
  const AppController::MenuActions& a = g_app->Actions();
  return {a.about,
          a.checkUpdate,
          a.signIn,
          a.selectAll,
          a.clearSelection,
          a.deleteSelected,
          a.expandAll,
          a.collapseAll,
          a.moveToNewStory,
          a.viewPicture,
          a.starPicture,
          a.sharePictures,
          a.rotateClockwise,
          a.rotateCounterclockwise,
          a.processParallax,
          a.removeParallax,
          a.cancelAllProcessing,
          a.cancelSelectedProcessing,
          a.showAll,
          a.showStarred,
          a.showParallax,
          a.starIconToggle,
          a.psIconToggle,
          a.pictureDepthToggle,
          a.filtersToggle,
          a.infoToggle,
          a.welcomeTutorial,
          a.depthHelp,
          a.filterHelp};
}

void Select(int count) { g_helper->entries.assign(static_cast<size_t>(count), FakeSelectHelper::Entry()); }

void BM_MenuStatesWithALargeSelection(benchmark::State& state) {
  constexpr int kPictures = 5000;
  Select(kPictures);
  g_app->SlotUiInteractionAllowed(true);
  g_app->SlotAppInEventView(true);
  bool sink = false;
  KelvoBench::Compare(
      state, 2.0, [] { g_app->SlotSelectedCountChanged(kPictures); },
      [&] {
        bool processing = false;
        bool disabled = false;
        for (const FakeSelectHelper::Entry& entry : g_helper->entries) {
          processing |= entry.processing;
          disabled |= entry.disabled;
        }
        sink ^= processing ^ disabled;
        benchmark::DoNotOptimize(sink);
      });
}
BENCHMARK(BM_MenuStatesWithALargeSelection)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MenuStatesWithOnePicture(benchmark::State& state) {
  Select(1);
  const std::vector<QAction*> actions = KeptActions();
  // The states the rules give with one picture selected and with none.
  std::vector<bool> withOne;
  std::vector<bool> withNone;
  g_app->SlotSelectedCountChanged(1);
  for (QAction* a : actions) withOne.push_back(a->isEnabled());
  g_app->SlotSelectedCountChanged(0);
  for (QAction* a : actions) withNone.push_back(a->isEnabled());
  // Each call, ours and the peer's alike, flips the entries from the state
  // the other left, so both change every entry that depends on the count.
  bool one = false;
  KelvoBench::Compare(
      state, 1.5,
      [&] {
        one = !one;
        g_app->SlotSelectedCountChanged(one ? 1 : 0);
      },
      [&] {
        one = !one;
        const std::vector<bool>& states = one ? withOne : withNone;
        for (size_t i = 0; i < actions.size(); ++i) actions[i]->setEnabled(states[i]);
      });
}
BENCHMARK(BM_MenuStatesWithOnePicture)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ShellTest::Environment env;
  SetLogLevel(kLogCritical);
  auto app = ShellTest::MakeController();
  FakeSelectHelper helper;
  g_app = app.get();
  g_helper = &helper;
  ShellTest::RunStartUp(*app, [&] {
    ShellTest::LoadRoot(*app, env, kRoot)->setProperty("helper", QVariant::fromValue<QObject*>(&helper));
    benchmark::RunSpecifiedBenchmarks();
  });
  benchmark::Shutdown();
  return 0;
}
