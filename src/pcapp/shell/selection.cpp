#include "pcapp/shell/selection.h"

#include <QMetaObject>
#include <QObject>
#include <QVariant>

#include "pcapp/library/library.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/shell/shell_hooks.h"
#include "pcapp/ui/scene_query.h"

QObject* Selection::FindHelper(QObject* root) {
  QVariant selector;
  if (!CallQml(SceneQuery::FindByName(root, "thumbnailView"), "getSelector", {}, &selector)) return nullptr;
  return selector.value<QObject*>();
}

bool Selection::AskBool(const char* name) const {
  bool answer = false;
  if (m_helper) QMetaObject::invokeMethod(m_helper.data(), name, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
  return answer;
}

int Selection::Count() const {
  int count = 0;
  if (m_helper) {
    QMetaObject::invokeMethod(m_helper.data(), "getNumberOfSelectedItems", Qt::DirectConnection,
                              Q_RETURN_ARG(int, count));
  }
  return count;
}

bool Selection::HasUnstarredPicture() const { return AskBool("hasUnstarredPicture"); }
bool Selection::HasProcessingPicture() const { return AskBool("hasProcessingPicture"); }
bool Selection::HasDisabledPicture() const { return AskBool("hasDisabledPicture"); }
bool Selection::HasImportedPicture() const { return AskBool("hasImportedPicture"); }

bool Selection::OkToSplitFromEvent(int eventIndex, int numPics) const {
  bool answer = false;
  if (m_helper) {
    QMetaObject::invokeMethod(m_helper.data(), "okToSplitFromEvent", Qt::DirectConnection, Q_RETURN_ARG(bool, answer),
                              Q_ARG(int, eventIndex), Q_ARG(int, numPics));
  }
  return answer;
}

void Selection::ClearSelection() const {
  if (m_helper) QMetaObject::invokeMethod(m_helper.data(), "clearSelection", Qt::DirectConnection);
}

void Selection::SelectItem(QObject* item) const {
  if (m_helper) {
    QMetaObject::invokeMethod(m_helper.data(), "selectItem", Qt::DirectConnection,
                              Q_ARG(QVariant, QVariant::fromValue(item)));
  }
}

bool Selection::IsSelected(QObject* item) const {
  const ShellHooks& hooks = GetShellHooks();
  return m_helper && item && hooks.IsSelected && hooks.IsSelected(m_helper.data(), item);
}

int Selection::LastSelectedEventIndex() const {
  const ShellHooks& hooks = GetShellHooks();
  if (!m_helper || !hooks.GetLastSelectedEventIndex) return -1;
  return hooks.GetLastSelectedEventIndex(m_helper.data());
}

std::vector<PictureHandle> Selection::SelectedPictures(Library* library) const {
  std::vector<PictureHandle> pictures;
  const ShellHooks& hooks = GetShellHooks();
  if (!m_helper || !library || !hooks.GetSelectedPictures) return pictures;
  for (const int pid : hooks.GetSelectedPictures(m_helper.data())) {
    if (PictureHandle picture = library->GetPicture(pid)) pictures.push_back(std::move(picture));
  }
  return pictures;
}

void Selection::EmitHasDisabledPicChanged() const {
  if (m_helper && m_helper->metaObject()->indexOfSignal("hasDisabledPicChanged()") >= 0) {
    QMetaObject::invokeMethod(m_helper.data(), "hasDisabledPicChanged", Qt::DirectConnection);
  }
}
