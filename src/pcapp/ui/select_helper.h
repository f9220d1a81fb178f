#pragma once

// The selected thumbnails of the library view and every question asked about
// them: which pictures, in which order, whether they can be split into a new
// story, whether a drop position lies inside them, the first one's metadata
// and file. The entries are QML thumbnail items, reached by name: the picture
// through "picturePtr" (a Picture* variant), its place through
// "parentEventIndex", "indexInEvent" and "parentEvent". An entry whose item
// was destroyed stays as a null entry, skipped by every operation, until the
// selection is cleared. Draws nothing; GUI thread only.

#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <vector>

#include "pcapp/library/picture.h"
#include "pcapp/library/selected_pictures.h"
#include "pcapp/ui/selection_items.h"

class SelectHelper : public QQuickItem, public ISelectedPictures, public ISelectionItems {
  Q_OBJECT
  Q_INTERFACES(ISelectedPictures ISelectionItems)
  QML_ELEMENT
  Q_PROPERTY(int size READ getNumberOfSelectedItems NOTIFY sizeChanged)
  Q_PROPERTY(bool hasDisabledPic READ hasDisabledPicture NOTIFY hasDisabledPicChanged)

 public:
  explicit SelectHelper(QQuickItem* parent = nullptr);

  // Selects the items of `selectableTypeName` whose bounding rectangle meets
  // the area item's and that accept (their "select" answers true).
  Q_INVOKABLE void selectItemsInArea(const QVariant& selectionArea, const QString& selectableTypeName,
                                     bool clearPrevious);
  // Calls "deselect" of every live entry, then empties the selection.
  Q_INVOKABLE void clearSelection() override;
  // Empties the selection without touching the items.
  Q_INVOKABLE void clear();
  Q_INVOKABLE void selectItem(const QVariant& item) override;
  Q_INVOKABLE void deselectItem(const QVariant& item);
  // Of the picture at `index` in picture order; empty, 0 out of range.
  Q_INVOKABLE QUrl getThumbnail(qint32 index);
  Q_INVOKABLE int getTurns(qint32 index);
  Q_INVOKABLE int getNumberOfSelectedItems() const override { return static_cast<int>(m_selection.size()); }
  Q_INVOKABLE bool hasUnstarredPicture() const override;
  Q_INVOKABLE bool hasProcessingPicture() const override;
  // Perspective shift suppressed or not enabled.
  Q_INVOKABLE bool hasDisabledPicture() const override;
  // No longer importing.
  Q_INVOKABLE bool hasImportedPicture() const override;
  // The first entry's picture file's first frame metadata, tabs as four
  // spaces; "" without one or on any error.
  Q_INVOKABLE QString getMetadata() const;
  Q_INVOKABLE QString getFilePath() const;
  Q_INVOKABLE void openFirstPicture();
  Q_INVOKABLE void rotatePictures(bool clockwise);
  Q_INVOKABLE void markPicturesInDrag(bool inDrag);
  Q_INVOKABLE bool okToSplitFromEvent(int eventIndex, int eventNumPics) const override;
  Q_INVOKABLE bool isPositionInContiguousSelection(int event, int pic) const;
  Q_INVOKABLE void setSelectedEventsToAnimateChanges();
  Q_INVOKABLE QQuickItem* getCurrentSelectedEvent() const;
  Q_INVOKABLE QQuickItem* getCurrentSelectedPicture() const;

  // New references to the live entries' pictures (without the
  // parallax-enabled ones when asked), in picture order; the selection
  // itself is neither sorted nor changed.
  void GetSelectedPictures(std::vector<PictureHandle>& pictures, bool excludeParallaxEnabled) override;
  std::vector<int> GetSelectedPids() override;
  bool IsSelected(const QObject* object) const override;
  // The story index of the last entry in picture order; -1 when empty.
  int GetLastSelectedEventIndex() override;
  void EmitHasDisabledPicChanged() override { emit hasDisabledPicChanged(); }

 signals:
  void sizeChanged();
  // Emitted by the application after it changed pictures' parallax flags.
  void hasDisabledPicChanged();

 private:
  void SortIfNeeded();
  bool Contains(const QObject* object) const;
  void Append(QQuickItem* item);
  template <typename Predicate>
  bool AnyPicture(Predicate predicate) const;

  std::vector<QPointer<QQuickItem>> m_selection;
  // The entries by address, so that membership is not a walk of the list.
  QHash<const QObject*, QPointer<QQuickItem>> m_members;
  bool m_needsSort = false;
};
