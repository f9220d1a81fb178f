#include "pcapp/shell/selection.h"

#include <QMetaObject>
#include <QObject>
#include <QVariant>

#include "pcapp/library/library.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/ui/scene_query.h"
#include "pcapp/ui/selection_items.h"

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

ISelectionItems* Selection::Items() const { return qobject_cast<ISelectionItems*>(m_helper.data()); }

bool Selection::IsSelected(QObject* item) const {
  ISelectionItems* items = Items();
  return items && item && items->IsSelected(item);
}

int Selection::LastSelectedEventIndex() const {
  ISelectionItems* items = Items();
  return items ? items->GetLastSelectedEventIndex() : -1;
}

std::vector<int> Selection::SelectedPids() const {
  ISelectionItems* items = Items();
  return items ? items->GetSelectedPids() : std::vector<int>();
}

std::vector<PictureHandle> Selection::SelectedPictures(Library* library) const {
  std::vector<PictureHandle> pictures;
  if (!library) return pictures;
  for (const int pid : SelectedPids()) {
    if (PictureHandle picture = library->GetPicture(pid)) pictures.push_back(std::move(picture));
  }
  return pictures;
}

void Selection::EmitHasDisabledPicChanged() const {
  if (m_helper && m_helper->metaObject()->indexOfSignal("hasDisabledPicChanged()") >= 0) {
    QMetaObject::invokeMethod(m_helper.data(), "hasDisabledPicChanged", Qt::DirectConnection);
  }
}
