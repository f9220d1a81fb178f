// The application controller's first-time-use counters (settings group
// "Ftu"), by QML dialog type.

#include "pcapp/shell/app_controller.h"

#include <QSettings>

#include "pcapp/shell/app_controller_internal.h"
#include "pcapp/shell/app_view.h"
#include "pcapp/shell/application_parts.h"
#include "pcapp/shell/viewer_parts.h"

using AppControllerInternal::ReadInt;

namespace {

// The type comes from QML as a plain number and is the index into kFtuRequirements. Outside the
// table the answer is null, which both callers test before use.
const FtuRequirement* FtuEntry(int type) {
  if (type < 0 || type >= static_cast<int>(std::size(kFtuRequirements))) return nullptr;
  return &kFtuRequirements[type];
}

// A missing, unreadable or negative counter counts as 0, as if the dialog had never been used.
int ReadFtuCounter(const FtuRequirement& entry) {
  QSettings settings;
  settings.beginGroup("Ftu");
  return ReadInt(settings, entry.settingsKey, 0).value_or(0);
}

}  // namespace

// With required 3, ExactStep shows the dialog only at counter 2, the other kind at 0, 1 and 2. An
// unknown type is never shown.
bool AppController::NeedToShowFtu(int ftuDialogType) {
  const FtuRequirement* entry = FtuEntry(ftuDialogType);
  if (!entry) return false;
  const int counter = ReadFtuCounter(*entry);
  if (entry->kind == FtuRequirement::Kind::ExactStep) return counter == entry->required - 1;
  return counter < entry->required;
}

// The counter stops at required: with required 3, a counter of 1 becomes 2, or 3 at once when
// completed.
void AppController::SetFtuUsage(int ftuDialogType, bool completedRequirement) {
  const FtuRequirement* entry = FtuEntry(ftuDialogType);
  if (!entry) return;
  const int counter = ReadFtuCounter(*entry);
  if (counter >= entry->required) return;
  QSettings settings;
  settings.beginGroup("Ftu");
  settings.setValue(entry->settingsKey, completedRequirement ? entry->required : counter + 1);
}
