#include "pcapp/camera/camera_files.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/lfp_stream_writer.h"
#include "pcapp/camera/camera.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDamagedChain[] = "Damaged part chain.";
constexpr char kMissingChunk[] = "Package item names no chunk of its part.";
constexpr char kNoFolder[] = "No package folder.";

// "data.P." followed by a decimal number without leading zeros: the only
// names a backup gives its parts. Anything else in "nextFile" (a path, a
// name of another package) would take the walk, and RemovePackage's
// deletes, outside the package.
bool IsPartName(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view number = std::string_view(name).substr(prefix.size());
  if (number.size() > 19 || (number.size() > 1 && number[0] == '0')) return false;
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string PartPrefix(const std::string& package) { return "data." + package + "."; }

// Reopening the file per item costs one open: items are read one at a time
// and the part files are few.
class OpenItem {
 public:
  explicit OpenItem(LFEIO::LfpBlob& item) : m_item(item) { m_item.Open(); }
  ~OpenItem() { m_item.Close(); }
  OpenItem(const OpenItem&) = delete;
  OpenItem& operator=(const OpenItem&) = delete;

 private:
  LFEIO::LfpBlob& m_item;
};

// Hashing and writing a file take about as long as its transfer: the files
// of a backup are hashed and written on a few threads while the camera
// sends the next ones.
constexpr unsigned kMostHashers = 4;
// Files received but not yet written are held up to about this many bytes
// (always at least one file), so a fast camera cannot fill the memory.
constexpr std::uint64_t kHeldBytes = std::uint64_t{128} << 20;
// Buffers of written files kept for the next transfers: the camera then
// fills pages that are mapped and cached instead of fresh ones.
constexpr std::size_t kSpareBuffers = 2;

// The "dataRef" text every chunk id has the length of.
const std::string kIdTextPlaceholder = "sha1-" + std::string(40, '0');

}  // namespace

// Hashes the files handed to it and writes each as its chunk of a part; the
// hashes land where the caller said. Errors are kept for the caller: Add
// and Drain raise the first one. Destroying the object drops the files not
// yet begun and waits for those being written.
class CameraFiles::Hashers {
 public:
  Hashers() {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned count = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kMostHashers);
    try {
      for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { Work(); });
    } catch (...) {
      // A thread the system refused: those already started must not
      // outlive the failed call (a joinable thread destroyed ends the program).
      Stop();
      throw;
    }
  }
  ~Hashers() { Stop(); }
  Hashers(const Hashers&) = delete;
  Hashers& operator=(const Hashers&) = delete;

  void Add(std::vector<std::uint8_t> bytes, LFEIO::LfpStreamWriter& part, std::int64_t offset, LFEIO::ChunkId& id) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return failure != nullptr || unfinished == 0 || heldBytes < kHeldBytes; });
    if (failure != nullptr) std::rethrow_exception(failure);
    heldBytes += bytes.size();
    ++unfinished;
    jobs.push_back({std::move(bytes), &part, offset, &id});
    hold.unlock();
    changed.notify_all();
  }

  // A buffer for the next file: one that a written file left, else a new one.
  std::vector<std::uint8_t> TakeBuffer() {
    const std::lock_guard<std::mutex> hold(lock);
    if (spares.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(spares.back());
    spares.pop_back();
    return buffer;
  }

  void Drain() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return unfinished == 0; });
    if (failure != nullptr) std::rethrow_exception(failure);
  }

 private:
  struct Job {
    std::vector<std::uint8_t> bytes;
    LFEIO::LfpStreamWriter* part;
    std::int64_t offset;
    LFEIO::ChunkId* id;
  };

  void Stop() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

  void Work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [this] { return stopping || !jobs.empty(); });
      if (stopping) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      const bool failed = failure != nullptr;
      hold.unlock();
      std::exception_ptr error;
      if (!failed) {
        try {
          *job.id =
              job.part->WriteHashedChunk(job.offset, job.bytes.data(), static_cast<std::int64_t>(job.bytes.size()));
        } catch (...) {
          error = std::current_exception();
        }
      }
      const std::size_t size = job.bytes.size();
      hold.lock();
      if (error != nullptr && failure == nullptr) failure = error;
      heldBytes -= size;
      --unfinished;
      std::vector<std::uint8_t> unused;
      if (spares.size() < kSpareBuffers) {
        spares.push_back(std::move(job.bytes));
      } else {
        unused = std::move(job.bytes);
      }
      changed.notify_all();
      // Returned to the allocator without the lock held.
      hold.unlock();
      unused = {};
      hold.lock();
    }
  }

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Job> jobs;
  std::vector<std::vector<std::uint8_t>> spares;
  std::uint64_t heldBytes = 0;
  std::size_t unfinished = 0;
  bool stopping = false;
  std::exception_ptr failure;
  std::vector<std::thread> threads;
};

void ReadPackageItem(LFEIO::LfpBlob& item, unsigned char* destination) {
  OpenItem open(item);
  item.Seek(0);
  if (item.Read(destination, 1, item.Size()) != item.Size()) throw LFEIO::LfpError(LFEIO::Msg::kErrorReadingBlob);
}

CameraFiles::CameraFiles(std::shared_ptr<Camera> camera, fs::path folder, std::uint64_t partLimit)
    : camera(std::move(camera)), folder(std::move(folder)), partLimit(partLimit) {}

CameraFiles::~CameraFiles() = default;

void CameraFiles::RequireFolder() const {
  // An empty folder would put the parts into the working folder.
  if (folder.empty()) throw LFEIO::LfpError(kNoFolder);
}

fs::path CameraFiles::FirstPartPath(const std::string& package) const { return folder / (PartPrefix(package) + "0"); }

fs::path CameraFiles::NextPartPath(const LFEIO::Lfp& part, const std::string& package) const {
  const json::Value* master = part.ReadMaster();
  const json::Value* next = master != nullptr ? json::Find(*master, "nextFile") : nullptr;
  if (next == nullptr || !next->is_string()) return {};
  const std::string& name = next->get_ref<const std::string&>();
  if (!IsPartName(name, PartPrefix(package))) throw LFEIO::LfpError(kDamagedChain);
  return folder / name;
}

template <class Visit>
void CameraFiles::WalkChain(const std::string& package, Visit&& visit) {
  RequireFolder();
  std::set<fs::path> visited;
  std::unique_ptr<LFEIO::Lfp> part;
  for (fs::path path = FirstPartPath(package); !path.empty(); path = NextPartPath(*part, package)) {
    // A chain that leads back to a part already read would never end.
    if (!visited.insert(path).second) throw LFEIO::LfpError(kDamagedChain);
    part = std::make_unique<LFEIO::Lfp>(path);
    part->Load();
    visit(*part);
  }
}

bool CameraFiles::IsPackageComplete(const std::string& package) {
  try {
    WalkChain(package, [](LFEIO::Lfp&) {});
  } catch (const LFEIO::LfpError&) {
    return false;
  }
  return true;
}

CameraPackage CameraFiles::ReadPackage(const std::string& package) {
  CameraPackage items;
  WalkChain(package, [&](LFEIO::Lfp& part) {
    static const json::Value kNoMaster = json::Value::object();
    const json::Value* master = part.ReadMaster();
    const json::Value& files = json::AsArray(json::Member(master != nullptr ? *master : kNoMaster, "files"));
    for (const json::Value& file : files) {
      const std::string& name = json::AsString(json::Member(file, "name"));
      std::shared_ptr<LFEIO::LfpBlob> blob = part.GetBlob(json::AsString(json::Member(file, "dataRef")));
      // Restore and the calibration reader take every entry as readable.
      if (blob == nullptr) throw LFEIO::LfpError(kMissingChunk);
      items.insert_or_assign(name, std::move(blob));
    }
  });
  return items;
}

void CameraFiles::RemovePackage(const std::string& package) {
  if (folder.empty()) return;
  try {
    WalkChain(package, [](LFEIO::Lfp& part) {
      std::error_code ignored;
      fs::remove(part.Path(), ignored);
    });
  } catch (const LFEIO::LfpError&) {
  }
}

void CameraFiles::BackupPackage(const std::string& package, ProgressFunction progress, void* user) {
  if (camera == nullptr) throw CameraError();
  RequireFolder();
  partPrefix = PartPrefix(package);
  fs::create_directories(folder);
  std::vector<CameraFile> files;
  camera->ListFilesRecursive(package + ":", files);
  progressFunction = progress;
  progressUser = user;
  totalBytes = 0;
  bytesDone = 0;
  if (progress != nullptr) {
    for (const CameraFile& file : files) totalBytes += file.size;
  }
  // Whatever leaves early, the part in progress is dropped unwritten, after
  // the hashers (declared below, so gone first) have stopped writing it.
  struct Drop {
    CameraFiles& self;
    ~Drop() {
      self.currentPart.reset();
      self.hashers = nullptr;
      self.backupFiles = nullptr;
      self.progressFunction = nullptr;
    }
  } drop{*this};
  Hashers fileHashers;
  hashers = &fileHashers;
  backupFiles = &files;
  nextFileIndex = 0;

  partNumber = 0;
  currentPart.reset();
  StartNextPart();
  while (nextFileIndex < files.size()) {
    const CameraFile& file = files[nextFileIndex++];
    currentFileSize = file.size;
    std::vector<std::uint8_t> bytes = hashers->TakeBuffer();
    camera->ReadFileInto(file.path, bytes, progress != nullptr ? &CameraFiles::ReportProgressOf : nullptr, this);
    bytesDone += file.size;
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t offset = currentPart->Reserve(size);
    partNames.push_back(file.path);
    partIds.emplace_back();
    hashers->Add(std::move(bytes), *currentPart, offset, partIds.back());
    bytesInPart += static_cast<std::uint64_t>(size);
    if (bytesInPart > partLimit) StartNextPart();
  }
  hashers->Drain();
  currentPart->Finish(PartMaster(nullptr));
  currentPart.reset();
  if (progress != nullptr) progress(user, 100.0f);
}

json::Value CameraFiles::PartMaster(const std::string* next) const {
  json::Value master = json::Value::object();
  master["files"] = json::Value::array();
  json::Value& entries = master["files"];
  for (std::size_t i = 0; i < partNames.size(); ++i) {
    json::Value entry = json::Value::object();
    entry["name"] = partNames[i];
    entry["dataRef"] = LFEIO::ChunkIdText(partIds[i]);
    entries.push_back(std::move(entry));
  }
  if (next != nullptr) master["nextFile"] = *next;
  return master;
}

std::size_t CameraFiles::ExpectedMasterBytes() const {
  // As the backup will close the part, had the files the sizes listed.
  json::Value master = json::Value::object();
  master["files"] = json::Value::array();
  json::Value& entries = master["files"];
  std::uint64_t bytes = 0;
  for (std::size_t i = nextFileIndex; i < backupFiles->size(); ++i) {
    json::Value entry = json::Value::object();
    entry["name"] = (*backupFiles)[i].path;
    entry["dataRef"] = kIdTextPlaceholder;
    entries.push_back(std::move(entry));
    bytes += (*backupFiles)[i].size;
    if (bytes > partLimit) {
      master["nextFile"] = partPrefix + std::to_string(partNumber);
      break;
    }
  }
  return json::Write(master).size();
}

void CameraFiles::StartNextPart() {
  const std::string name = partPrefix + std::to_string(partNumber);
  ++partNumber;
  bytesInPart = 0;
  const fs::path path = folder / name;
  if (currentPart != nullptr) {
    hashers->Drain();
    // An older backup's part of this name would otherwise continue this
    // chain should the backup stop before the new part is written: the chain
    // must end at a missing part instead.
    fs::remove(path);
    currentPart->Finish(PartMaster(&name));
    currentPart.reset();
  }
  partNames.clear();
  partIds.clear();
  // Its first and only write makes the whole file, replacing any older
  // file of that name.
  currentPart = std::make_unique<LFEIO::LfpStreamWriter>(path, ExpectedMasterBytes());
}

void CameraFiles::RestorePackage(const std::string& package, ProgressFunction progress, void* user) {
  if (camera == nullptr) throw CameraError();
  CameraPackage items = ReadPackage(package);
  progressFunction = progress;
  progressUser = user;
  totalBytes = 0;
  bytesDone = 0;
  if (progress != nullptr) {
    for (const auto& item : items) totalBytes += static_cast<std::uint64_t>(item.second->Size());
  }
  struct Forget {
    CameraFiles& self;
    ~Forget() { self.progressFunction = nullptr; }
  } forget{*this};

  for (const auto& [name, blob] : items) {
    if (name.size() < 4 || name[3] == '.') continue;
    const auto size = static_cast<std::size_t>(blob->Size());
    {
      std::vector<std::uint8_t> bytes(size);
      ReadPackageItem(*blob, bytes.data());
      currentFileSize = size;
      camera->WriteFile(name, bytes.data(), static_cast<std::uint32_t>(size),
                        progress != nullptr ? &CameraFiles::ReportProgressOf : nullptr, this);
    }
    bytesDone += size;
  }
  if (progress != nullptr) progress(user, 100.0f);
}

void CameraFiles::ReportProgress(float fraction) {
  if (totalBytes == 0 || progressFunction == nullptr) return;
  const double done = static_cast<double>(currentFileSize) * fraction + static_cast<double>(bytesDone);
  progressFunction(progressUser, static_cast<float>(done / static_cast<double>(totalBytes) * 100.0));
}

void CameraFiles::ReportProgressOf(void* self, float fraction) { static_cast<CameraFiles*>(self)->ReportProgress(fraction); }
