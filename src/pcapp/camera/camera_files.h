#pragma once

// The camera's persistent files (calibration on drive C:, further data on
// B:) kept on the computer as packages: a package P is a chain of picture
// containers "data.P.0", "data.P.1", ... in one folder (the camera's folder,
// GetCameraDirectory). Each part's master is
//   {"files": [{"name": camera path, "dataRef": chunk id}, ...], "nextFile": "data.P.n"}
// with "nextFile" absent in the last part; every camera file is one content
// chunk of the part that was current when it was copied. A part is closed
// after the file that takes its byte count above the part limit, so one part
// may hold more than the limit and a larger file fills a part alone.
//
// A chain is followed only through plain part names of its own package
// ("data.P." and a decimal number), each at most once: any other "nextFile"
// text, or a part met twice, is a damaged chain (LFEIO::LfpError). A
// "nextFile" that is absent or not text ends the chain.
//
// A backup never leaves a chain that runs from its new parts into an older
// backup's: before a part naming part n + 1 is committed, any older file of
// that name is deleted, so a backup cut short ends at a missing part and
// reads as incomplete. An empty folder (a camera whose serial names no
// folder) holds no package: nothing is read, written or deleted for it.
//
// No locks: one object serves one operation at a time on its caller's
// thread (a backup hashes and writes its files on threads of its own, all
// finished before it returns); objects on the same folder are not
// coordinated.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/json_fwd.h"
#include "lfe/lfp/chunk_id.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"

class Camera;
struct CameraFile;

namespace LFEIO {
class LfpStreamWriter;
}

// A package read into memory: camera file name to its chunk in a part file,
// in byte-wise ascending name order. Reading the bytes is left to the user.
using CameraPackage = std::map<std::string, std::shared_ptr<LFEIO::LfpBlob>>;

// Progress of a backup or restore: the caller's pointer and the percentage
// done, 0 to 100.
using ProgressFunction = void (*)(void* user, float percent);

// Reads all Size() bytes of a package item into `destination`, opening its
// part file for the read. LFEIO::LfpError when the file cannot be opened or
// the item reads short.
void ReadPackageItem(LFEIO::LfpBlob& item, unsigned char* destination);

class CameraFiles {
 public:
  // A part is closed once its byte count is strictly above this (256 MiB).
  static constexpr std::uint64_t kPartLimit = 268435456;

  // Stores the camera (may be empty: reading and removing need none) and the
  // folder of the parts; no I/O. `partLimit` is kPartLimit but for tests.
  CameraFiles(std::shared_ptr<Camera> camera, std::filesystem::path folder, std::uint64_t partLimit = kPartLimit);
  ~CameraFiles();
  CameraFiles(const CameraFiles&) = delete;
  CameraFiles& operator=(const CameraFiles&) = delete;

  // True when every part of the chain of package P loads; false for a
  // missing or damaged part, a damaged chain or an empty folder. Errors
  // other than the container's reach the caller.
  bool IsPackageComplete(const std::string& package);
  // Every file of the chain, the later part's entry winning for a name met
  // twice. Raises LFEIO::LfpError for a missing or damaged part, a damaged
  // chain, an empty folder or a "dataRef" that names no chunk of its part,
  // and json::Exception ("Object member not found: files", "... name",
  // "... dataRef", "Bad cast") for a master without them.
  CameraPackage ReadPackage(const std::string& package);
  // Copies every file of camera drive P + ":" into a new chain of package P,
  // creating the folder. Camera, container, JSON and filesystem errors leave
  // at once: parts closed so far stay on disk, the part in progress is not
  // written, and the chain then ends at a missing part. CameraError when
  // there is no camera; LFEIO::LfpError for an empty folder.
  void BackupPackage(const std::string& package, ProgressFunction progress, void* user);
  // Writes every file of package P back to its camera path, in name order,
  // skipping names shorter than 4 characters or with "." as the 4th (a
  // dot-file in a drive's root). Raises what ReadPackage raises (before
  // anything is written), LFEIO::LfpError for a chunk that reads short and
  // CameraError; files already written stay written.
  void RestorePackage(const std::string& package, ProgressFunction progress, void* user);
  // Deletes the part files of the chain as far as it loads; never raises
  // for a missing part or a damaged chain, and ignores files that cannot be
  // deleted.
  void RemovePackage(const std::string& package);

 private:
  // The path of part 0 of package P.
  std::filesystem::path FirstPartPath(const std::string& package) const;
  // The path of the part that the loaded part's "nextFile" names, or the
  // empty path at the end of the chain; LfpError for a damaged chain.
  std::filesystem::path NextPartPath(const LFEIO::Lfp& part, const std::string& package) const;
  // Follows the chain of package P, calling `visit` on each loaded part.
  template <class Visit>
  void WalkChain(const std::string& package, Visit&& visit);
  // Closes the current part, if any, naming the new one as its next, and
  // opens a new empty part.
  void StartNextPart();
  // The current part's master: its files in order, "nextFile" when given.
  json::Value PartMaster(const std::string* next) const;
  // The master text length of a part that starts with the backup's next
  // file, by the listed sizes.
  std::size_t ExpectedMasterBytes() const;
  // The progress of the file in transfer at fraction f (0 to 1).
  void ReportProgress(float fraction);
  static void ReportProgressOf(void* self, float fraction);
  void RequireFolder() const;

  class Hashers;

  std::shared_ptr<Camera> camera;
  std::filesystem::path folder;
  // The part in progress, written as its files come; each file is hashed
  // and written by `hashers` while the camera sends the next.
  std::unique_ptr<LFEIO::LfpStreamWriter> currentPart;
  Hashers* hashers = nullptr;
  std::vector<std::string> partNames;
  // Filled in by the hashers; a deque, so that adding keeps them in place.
  std::deque<LFEIO::ChunkId> partIds;
  const std::vector<CameraFile>* backupFiles = nullptr;
  std::size_t nextFileIndex = 0;
  // 64-bit: a part may hold files of up to 4 GiB each.
  std::uint64_t bytesInPart = 0;
  std::uint64_t partNumber = 0;
  std::string partPrefix;
  std::uint64_t totalBytes = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t currentFileSize = 0;
  ProgressFunction progressFunction = nullptr;
  void* progressUser = nullptr;
  std::uint64_t partLimit;
};
