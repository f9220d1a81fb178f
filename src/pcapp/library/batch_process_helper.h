#pragma once

// Picks the pictures of the process-pictures dialog's kinds, counts them for
// the dialog, checks that the library's volume has room for their perspective
// stacks and hands each chosen picture to the thumbnail job manager. A member
// of the library, over its picture register and the register's mutex. GUI
// thread.
//
// A picture needs perspective shift when it is neither parallax-enabled nor
// importing. The lists of the kinds starred, greatDepth and all are in pid
// order; equal tryOne candidates go by pid too.

#include <QHash>
#include <functional>
#include <mutex>
#include <vector>

#include "pcapp/library/picture.h"

class IPictureJobs;
class ISelectedPictures;
class Library;

class BatchProcessHelper {
 public:
  // The kinds of picture set, numbered as the dialog numbers them; any other
  // number is `selected`.
  enum PictureSetType { tryOne = 0, selected = 1, starred = 2, greatDepth = 3, all = 4 };

  // Megabytes of disk that the perspective stacks of one picture need.
  static constexpr int kMegabytesPerPicture = 3;

  BatchProcessHelper(const QHash<int, PictureHandle>* pictures, std::mutex* mutex);

  // The number of pictures of the kinds starred, greatDepth and all.
  int GetNonParallaxStarredCount() const;
  int GetNonParallaxGreatDepthCount() const;
  int GetNonParallaxAllCount() const;
  // Append the pictures of those kinds to `list`.
  void GetNonParallaxStarredPictures(std::vector<PictureHandle>& list) const;
  void GetNonParallaxGreatDepthPictures(std::vector<PictureHandle>& list) const;
  void GetNonParallaxAllPictures(std::vector<PictureHandle>& list) const;

  // The tryOne picture: of those that need perspective shift, great depth
  // first, then starred, then the later capture date; null when none.
  PictureHandle GetBestCandidate() const;

  // 0 when the library's volume has room for `count` pictures, else the
  // megabytes they need (3 per picture). A failed query of the free space is
  // logged and answers 0.
  int CheckDiskSpace(int count, Library& library) const;

  // Builds the set of `kind`, checks the disk and, when there is room, hands
  // every picture of the set to `jobManager` in order. Answers CheckDiskSpace:
  // 0 = started, else the megabytes needed and nothing started. The library
  // sees no view: the shell hands over the main view's selection (its root
  // item's "selectionArea"), which is read only for the `selected` kind; none
  // is an empty selection.
  int ProcessPictures(ISelectedPictures* selection, Library& library, IPictureJobs& jobManager, int kind) const;

  // Opens the process-pictures dialog with the flag and the number of
  // selected pictures that are not parallax-enabled. The main view's root
  // item is no argument here: the shell hands over its selection and `open`,
  // its call of the root's "showProcessPicturesDialog"; without `open` (no
  // main view) nothing happens.
  void ShowProcessPicturesDialog(ISelectedPictures* selection, bool isFtuExperience,
                                 const std::function<void(bool isFtuExperience, int count)>& open) const;

  // The order of the `selected` kind: a starred picture first, otherwise
  // Picture::ComparePictures.
  static bool ComparePicturesStarredFirst(const PictureHandle& a, const PictureHandle& b);

  // The `selected` kind of a selection: without parallax-enabled pictures,
  // starred first.
  static std::vector<PictureHandle> GetSelectedPictures(ISelectedPictures* selection);

 private:
  // The registered pictures that need perspective shift and pass `keep`, in
  // pid order.
  template <class Keep>
  std::vector<PictureHandle> Collect(Keep keep) const;

  const QHash<int, PictureHandle>* m_pictures;
  std::mutex* m_mutex;
};
