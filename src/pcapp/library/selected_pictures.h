#pragma once

// What the library and the batch processing need of the view's selection: the
// pictures of the selected items. The view's selection object implements it
// and declares it with Q_INTERFACES, so that the QObject that QML hands over
// (a variant of an invokable, the root item's "selectionArea") casts to it.

#include <QObject>
#include <QVariant>
#include <vector>

#include "pcapp/library/picture.h"

class ISelectedPictures {
 public:
  virtual ~ISelectedPictures() = default;

  // Appends the pictures of the selected items to `pictures`, in the order of
  // Picture::ComparePictures; leaves out parallax-enabled pictures when
  // `withoutParallaxEnabled` is true. An empty selection appends nothing.
  // Model's thread.
  virtual void GetSelectedPictures(std::vector<PictureHandle>& pictures, bool withoutParallaxEnabled) = 0;
};

#define ISelectedPictures_iid "com.kelvo.ISelectedPictures"
Q_DECLARE_INTERFACE(ISelectedPictures, ISelectedPictures_iid)

// The selection object that a variant carries (a QObject pointer); null when
// it carries none or an object that is no selection.
ISelectedPictures* ToSelectedPictures(const QVariant& selector);

// The selection's pictures; empty without a selection.
std::vector<PictureHandle> GetSelectedPictures(ISelectedPictures* selection, bool withoutParallaxEnabled);
