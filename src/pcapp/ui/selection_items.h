#pragma once

// What the shell asks of the library view's selection besides its pictures:
// the selected pictures' ids, whether an item is one of the selected ones,
// and where the last one sits. The view's selection object implements it and
// declares it with Q_INTERFACES, so that the QObject the root hands over
// casts to it. GUI thread.

#include <QObject>
#include <vector>

class ISelectionItems {
 public:
  virtual ~ISelectionItems() = default;

  // The ids of the selected pictures, in picture order.
  virtual std::vector<int> GetSelectedPids() = 0;
  virtual bool IsSelected(const QObject* object) const = 0;
  // The story index of the selected picture that comes last; -1 for none.
  virtual int GetLastSelectedEventIndex() = 0;
};

#define ISelectionItems_iid "com.kelvo.ISelectionItems"
Q_DECLARE_INTERFACE(ISelectionItems, ISelectionItems_iid)
