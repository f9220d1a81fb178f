/*
 * Forwards questions and commands about the selection to a helper object that the QML scene hands
 * out. FindHelper fetches such an object from the scene; the other methods reach the one in
 * m_helper through Items, directly or by way of one another. Without a helper the questions get
 * neutral answers (false, 0, -1 or an empty list) and the commands do nothing.
 */
#include "pcapp/shell/selection.h"

#include <QObject>
#include <QVariant>

#include "pcapp/library/library.h"
#include "pcapp/shell/qml_calls.h"
#include "pcapp/ui/scene_query.h"
#include "pcapp/ui/selection_items.h"

QObject* Selection::FindHelper(QObject* root) {
  QVariant selector;
  // A view that is not found needs no check of its own, as CallQml answers false for a null
  // object.
  if (!CallQml(SceneQuery::FindByName(root, "thumbnailView"), "getSelector", {}, &selector)) return nullptr;
  return selector.value<QObject*>();
}

bool Selection::Ask(bool (ISelectionItems::*question)() const) const {
  ISelectionItems* items = Items();
  return items && (items->*question)();
}

int Selection::Count() const {
  ISelectionItems* items = Items();
  return items ? items->getNumberOfSelectedItems() : 0;
}

bool Selection::HasUnstarredPicture() const { return Ask(&ISelectionItems::hasUnstarredPicture); }
bool Selection::HasProcessingPicture() const { return Ask(&ISelectionItems::hasProcessingPicture); }
bool Selection::HasDisabledPicture() const { return Ask(&ISelectionItems::hasDisabledPicture); }
bool Selection::HasImportedPicture() const { return Ask(&ISelectionItems::hasImportedPicture); }

bool Selection::OkToSplitFromEvent(int eventIndex, int numPics) const {
  ISelectionItems* items = Items();
  return items && items->okToSplitFromEvent(eventIndex, numPics);
}

void Selection::ClearSelection() const {
  if (ISelectionItems* items = Items()) items->clearSelection();
}

void Selection::SelectItem(QObject* item) const {
  if (ISelectionItems* items = Items()) items->selectItem(QVariant::fromValue(item));
}

// The cast gives null both without a helper and for an object that does not implement the
// interface, so callers need just one check.
ISelectionItems* Selection::Items() const { return qobject_cast<ISelectionItems*>(m_helper.data()); }

bool Selection::IsSelected(QObject* item) const {
  ISelectionItems* items = Items();
  return items && item && items->IsSelected(item);
}

int Selection::LastSelectedEventIndex() const {
  ISelectionItems* items = Items();
  // -1 stands for no event, since 0 is a valid index.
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
    // Pids for which the library gives no picture are skipped, so the result can be shorter than
    // the selection: 4, 9 and 12 with 9 unknown give the pictures of 4 and 12, in that order.
    if (PictureHandle picture = library->GetPicture(pid)) pictures.push_back(std::move(picture));
  }
  return pictures;
}

void Selection::EmitHasDisabledPicChanged() const {
  if (ISelectionItems* items = Items()) items->EmitHasDisabledPicChanged();
}
