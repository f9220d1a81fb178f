#pragma once

// The library view's selection helper as the shell uses it, through the
// helper's ISelectionItems. Every answer of a missing helper, or
// of an object that is no selection, is "nothing selected". GUI thread only.

#include <QPointer>
#include <vector>

#include "pcapp/library/picture.h"

class ISelectionItems;
class Library;
class QObject;

class Selection {
 public:
  explicit Selection(QObject* helper = nullptr) : m_helper(helper) {}

  // The helper of the library view below `root`: what the item named
  // "thumbnailView" answers to "getSelector"; null when there is none.
  static QObject* FindHelper(QObject* root);

  QObject* Helper() const { return m_helper.data(); }
  explicit operator bool() const { return !m_helper.isNull(); }

  int Count() const;
  bool HasUnstarredPicture() const;
  bool HasProcessingPicture() const;
  bool HasDisabledPicture() const;
  bool HasImportedPicture() const;
  // False for an empty selection and for one that is exactly the story's
  // `numPics` pictures.
  bool OkToSplitFromEvent(int eventIndex, int numPics) const;
  void ClearSelection() const;
  void SelectItem(QObject* item) const;
  bool IsSelected(QObject* item) const;
  // The story index of the selected picture that comes last; -1 for none.
  int LastSelectedEventIndex() const;
  // The ids of the selected pictures in picture order.
  std::vector<int> SelectedPids() const;
  // The selected pictures in picture order, as the library holds them.
  std::vector<PictureHandle> SelectedPictures(Library* library) const;
  // Tells QML to read the selection's perspective-shift state again.
  void EmitHasDisabledPicChanged() const;

 private:
  bool Ask(bool (ISelectionItems::*question)() const) const;
  ISelectionItems* Items() const;

  QPointer<QObject> m_helper;
};
