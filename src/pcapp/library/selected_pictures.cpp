/*
 * Unwraps the QObject that QML passes in a variant to its selection interface and gathers that
 * selection's pictures in a new vector, tolerating a null selection.
 */
#include "pcapp/library/selected_pictures.h"

ISelectedPictures* ToSelectedPictures(const QVariant& selector) {
  if (!selector.canConvert<QObject*>()) return nullptr;
  return qobject_cast<ISelectedPictures*>(selector.value<QObject*>());
}

std::vector<PictureHandle> GetSelectedPictures(ISelectedPictures* selection, bool withoutParallaxEnabled) {
  std::vector<PictureHandle> pictures;
  if (selection != nullptr) selection->GetSelectedPictures(pictures, withoutParallaxEnabled);
  return pictures;
}
