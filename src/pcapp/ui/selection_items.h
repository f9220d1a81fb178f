#pragma once

// What the shell asks of and tells the library view's selection besides its
// pictures: how many are selected and what kind they are, whether they can be
// split from their story, the selected pictures' ids, whether an item is one
// of the selected ones and where the last one sits; clearing it, adding an
// item and announcing changed perspective-shift flags. The view's selection
// object implements it and declares it with Q_INTERFACES, so that the QObject
// the root hands over casts to it. The lowerCamelCase members are the
// selection's own QML operations under the same names. GUI thread; every call
// is direct.

#include <QObject>
#include <QVariant>
#include <vector>

class ISelectionItems {
 public:
  virtual ~ISelectionItems() = default;

  virtual int getNumberOfSelectedItems() const = 0;
  virtual bool hasUnstarredPicture() const = 0;
  virtual bool hasProcessingPicture() const = 0;
  // Perspective shift suppressed or not enabled.
  virtual bool hasDisabledPicture() const = 0;
  // No longer importing.
  virtual bool hasImportedPicture() const = 0;
  // False for an empty selection and for one that is exactly the story's
  // `eventNumPics` pictures.
  virtual bool okToSplitFromEvent(int eventIndex, int eventNumPics) const = 0;
  virtual void clearSelection() = 0;
  // `item` holds the thumbnail item as a QObject*.
  virtual void selectItem(const QVariant& item) = 0;
  // Emits the selection's hasDisabledPicChanged signal, so that QML reads
  // the perspective-shift state again.
  virtual void EmitHasDisabledPicChanged() = 0;

  // The ids of the selected pictures, in picture order.
  virtual std::vector<int> GetSelectedPids() = 0;
  virtual bool IsSelected(const QObject* object) const = 0;
  // The story index of the selected picture that comes last; -1 for none.
  virtual int GetLastSelectedEventIndex() = 0;
};

#define ISelectionItems_iid "com.kelvo.ISelectionItems"
Q_DECLARE_INTERFACE(ISelectionItems, ISelectionItems_iid)
