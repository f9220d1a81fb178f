/*
 * Chooses pictures for perspective-shift processing and passes their pids to the job manager.
 * Collect copies the shared register under its mutex, then filters and sorts the copy; the counts,
 * the lists and the tryOne candidate all build on it. The selected kind comes from the view's
 * selection instead and does not touch the register. ProcessPictures builds one set, checks the
 * disk for the whole of it, and queues either the full set or nothing.
 */
#include "pcapp/library/batch_process_helper.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "pcapp/library/library.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/library/selected_pictures.h"
#include "util/log.h"

namespace {


bool NeedsPerspectiveShift(const Picture& picture) { return !picture.IsParallaxEnabled() && !picture.IsImporting(); }

// What the tryOne order compares, read once per picture.
struct CandidateKey {
  bool highDepth;
  bool starred;
  qint64 date;  // milliseconds since the epoch; the smallest value without a date
  int pid;
  PictureHandle picture;
};

CandidateKey CandidateKeyOf(const PictureHandle& picture) {
  const QDateTime date = picture->GetDate();
  // The smallest value puts an undated picture behind every dated one of equal depth and star.
  return {picture->GetDepthType() == Picture::highDepth, picture->IsStarred(),
          date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), picture->GetPid(), picture};
}

// True when a goes first. Depth outweighs the star and the star outweighs the date: an unstarred
// great-depth picture from 2010 beats a starred one without great depth from 2024.
bool IsBetterCandidate(const CandidateKey& a, const CandidateKey& b) {
  if (a.highDepth != b.highDepth) return a.highDepth;
  if (a.starred != b.starred) return a.starred;
  if (a.date != b.date) return a.date > b.date;
  return a.pid < b.pid;
}

// What the selected kind's order compares, read once per picture: a sort over
// values that change under it may run past the list's ends.
struct SelectionKey {
  bool starred;
  Picture::SelectionOrder order;
  PictureHandle picture;
};

SelectionKey SelectionKeyOf(const PictureHandle& picture) {
  return {picture->IsStarred(), picture->GetSelectionOrder(), picture};
}

bool IsSelectedBefore(const SelectionKey& a, const SelectionKey& b) {
  if (a.starred != b.starred) return a.starred;
  return Picture::Precedes(a.order, b.order);
}

}  // namespace

// Both pointers are borrowed and used without a null check, so the register and its mutex must
// outlive the helper.
BatchProcessHelper::BatchProcessHelper(const QHash<int, PictureHandle>* pictures, std::mutex* mutex)
    : m_pictures(pictures), m_mutex(mutex) {}

// Defined here and not in the header, so it can only be instantiated by the callers in this source
// file.
template <class Keep>
std::vector<PictureHandle> BatchProcessHelper::Collect(Keep keep) const {
  // The pictures are read outside the register's mutex, which is never held
  // while calling out.
  std::vector<PictureHandle> pictures;
  {
    std::lock_guard lock(*m_mutex);
    pictures.reserve(static_cast<std::size_t>(m_pictures->size()));
    for (const PictureHandle& picture : *m_pictures) pictures.push_back(picture);
  }
  // The need is tested first, so `keep` sees only pictures that qualify. Handles are dereferenced
  // unchecked: the register must hold no null ones.
  std::erase_if(pictures, [&keep](const PictureHandle& p) { return !NeedsPerspectiveShift(*p) || !keep(*p); });
  // A QHash has no dependable order; sorting turns pids 7, 3, 5 into 3, 5, 7 on each call.
  std::sort(pictures.begin(), pictures.end(),
            [](const PictureHandle& a, const PictureHandle& b) { return a->GetPid() < b->GetPid(); });
  return pictures;
}

namespace {

bool IsStarred(const Picture& picture) { return picture.IsStarred(); }
bool HasGreatDepth(const Picture& picture) { return picture.GetDepthType() == Picture::highDepth; }
// Lets everything through, leaving the perspective-shift test as the only filter.
bool Any(const Picture&) { return true; }

}  // namespace

// Counted afresh on each call, so a number shown earlier can differ from the set ProcessPictures
// builds later.
int BatchProcessHelper::GetNonParallaxStarredCount() const { return static_cast<int>(Collect(IsStarred).size()); }

int BatchProcessHelper::GetNonParallaxGreatDepthCount() const {
  return static_cast<int>(Collect(HasGreatDepth).size());
}

int BatchProcessHelper::GetNonParallaxAllCount() const { return static_cast<int>(Collect(Any).size()); }

void BatchProcessHelper::GetNonParallaxStarredPictures(std::vector<PictureHandle>& list) const {
  const std::vector<PictureHandle> found = Collect(IsStarred);
  list.insert(list.end(), found.begin(), found.end());
}

void BatchProcessHelper::GetNonParallaxGreatDepthPictures(std::vector<PictureHandle>& list) const {
  const std::vector<PictureHandle> found = Collect(HasGreatDepth);
  list.insert(list.end(), found.begin(), found.end());
}

void BatchProcessHelper::GetNonParallaxAllPictures(std::vector<PictureHandle>& list) const {
  const std::vector<PictureHandle> found = Collect(Any);
  list.insert(list.end(), found.begin(), found.end());
}

PictureHandle BatchProcessHelper::GetBestCandidate() const {
  std::vector<CandidateKey> keys;
  for (const PictureHandle& picture : Collect(Any)) keys.push_back(CandidateKeyOf(picture));
  // The comparison answers "better", so the minimum is the best candidate; an empty list yields
  // end() and hence a null handle.
  const auto best = std::min_element(keys.begin(), keys.end(), IsBetterCandidate);
  return best != keys.end() ? best->picture : PictureHandle();
}

int BatchProcessHelper::CheckDiskSpace(int count, Library& library) const {
  // An empty set needs no room, and the volume is not queried for it.
  if (count <= 0) return 0;
  std::uintmax_t available = 0;
  try {
    available = library.GetAvailableSpace();
  } catch (const std::filesystem::filesystem_error& e) {
    KLOG_ERROR(kAppLogModule, "Error checking for disk space on parallax processing: %s", e.what());
    return 0;
  }
  // Widened before multiplying: 3 times 1000000000 does not fit an int.
  const long long needed = static_cast<long long>(kMegabytesPerPicture) * count;
  // Whole megabytes are compared and the fraction is dropped. Ten pictures need 30: 30.9 free
  // counts as 30 and passes, 29.9 counts as 29 and the answer is 30.
  if (available / 1048576 >= static_cast<std::uintmax_t>(needed)) return 0;
  // Capped at the largest int, so a huge need cannot wrap to a negative number or to 0, which
  // would mean there is room.
  return static_cast<int>(std::min<long long>(needed, std::numeric_limits<int>::max()));
}

int BatchProcessHelper::ProcessPictures(ISelectedPictures* selection, Library& library, IPictureJobs& jobManager,
                                        int kind) const {
  std::vector<PictureHandle> list;
  switch (kind) {
    case tryOne:
      // Without a candidate the list stays empty, the disk check answers 0 and nothing is queued.
      if (PictureHandle candidate = GetBestCandidate()) list.push_back(std::move(candidate));
      break;
    case starred:
      GetNonParallaxStarredPictures(list);
      break;
    case greatDepth:
      GetNonParallaxGreatDepthPictures(list);
      break;
    case all:
      GetNonParallaxAllPictures(list);
      break;
    default:
      // Reached by 1 and by any unlisted number, such as 9.
      list = GetSelectedPictures(selection);
      break;
  }
  // Checked once for the whole set before anything is queued, so a set that does not fit is never
  // started in part.
  const int result = CheckDiskSpace(static_cast<int>(list.size()), library);
  if (result == 0) {
    for (const PictureHandle& picture : list) jobManager.EnqueueParallaxProcessing(picture->GetPid());
  }
  return result;
}

void BatchProcessHelper::ShowProcessPicturesDialog(ISelectedPictures* selection, bool isFtuExperience,
                                                   const std::function<void(bool, int)>& open) const {
  if (!open) return;
  // The dialog is opened even when the count is 0.
  open(isFtuExperience, static_cast<int>(GetSelectedPictures(selection).size()));
}

// Reads both pictures anew on each call; to sort a list, build the keys first as
// GetSelectedPictures does.
bool BatchProcessHelper::ComparePicturesStarredFirst(const PictureHandle& a, const PictureHandle& b) {
  return IsSelectedBefore(SelectionKeyOf(a), SelectionKeyOf(b));
}

std::vector<PictureHandle> BatchProcessHelper::GetSelectedPictures(ISelectedPictures* selection) {
  std::vector<SelectionKey> keys;
  // The leading :: is needed: inside this class the plain name would find this method and not the
  // free function.
  for (const PictureHandle& picture : ::GetSelectedPictures(selection, true)) keys.push_back(SelectionKeyOf(picture));
  // Stable, so pictures that compare equal keep the order the selection gave them.
  std::stable_sort(keys.begin(), keys.end(), IsSelectedBefore);
  std::vector<PictureHandle> pictures;
  pictures.reserve(keys.size());
  for (SelectionKey& key : keys) pictures.push_back(std::move(key.picture));
  return pictures;
}
