// The light-field and depth-map tasks: LoadLightfield, ComputeDepthMap,
// SaveDepthMap and LoadDepthMap, with the two file readers.

#include <QThreadPool>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <system_error>
#include <utility>

#include "json/json.h"
#include "lfe/foundation/image.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/lfp/depth_map_entry.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/master_document.h"
#include "lfe/raw/calibration_data_manager.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/hex_disk_array_model.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_decode.h"
#include "lfe/raw/standardize_lightfield.h"
#include "lfe/refocus/depth_map_algorithm.h"
#include "lfe/refocus/depth_map_state.h"
#include "pcapp/library/library_folder.h"
#include "pcapp/processing/depth_state.h"
#include "pcapp/processing/internal/task_support.h"
#include "pcapp/processing/lfe_manager.h"
#include "pcapp/processing/lfe_workers.h"
#include "pcapp/processing/builtin_noise_profiles.h"
#include "pcapp/processing/qlfe_thread_pool.h"
#include "pcapp/processing/task_table.h"
#include "util/log.h"
#include "util/user_folders.h"

namespace LFEWorkers {

namespace {

namespace fs = std::filesystem;
using TaskSupport::kModule;
using TaskSupport::Require;
using TaskTable::FixedReservation;
using TaskTable::TaskClass;

// ReadDepthMapFile takes the first entry of the master's "accelerationArray" whose "type" equals
// this string exactly.
constexpr char kDepthMapType[] = "com.kelvo.acceleration.depthMap";

// A byte count in the log's %d: exact for every picture a camera takes;
// sizes from damaged metadata beyond an int show as the largest int.
int LoggedBytes(std::int64_t bytes) { return static_cast<int>(std::clamp<std::int64_t>(bytes, INT_MIN, INT_MAX)); }

// The engine depth map's independent copy that DepthState carries.
SharedDepthStatePtr MakeDepthState(SharedDepthMapStatePtr state) {
  // The clone has to be made first: the next statement moves `state` away, and a moved-from shared
  // pointer is null.
  std::shared_ptr<LFE::Image<LFE::Color1<float>>> copy(LFE::DepthMapAlgorithm::GetDepthMap(*state).Clone());
  return std::make_shared<DepthState>(std::move(state), std::move(copy), QImage());
}

// A depth-map file's stored size as a raster side: a number of at least 1
// that an int holds, truncated toward zero as the image readers do.
bool RasterSide(double value, int& side) {
  // Written as a negated "in range" test so that NaN, which fails every comparison, is refused
  // too. The check must precede the cast, because converting a double outside int's range is
  // undefined. For example 0.5 is refused, 480.9 gives 480, and INT_MAX itself is refused since
  // the upper bound is strict.
  if (!(value >= 1.0 && value < static_cast<double>(INT_MAX))) return false;
  side = static_cast<int>(value);
  return true;
}

// Narrows a lambda to float and refuses NaN, the infinities and magnitudes above FLT_MAX, which a
// float cannot hold. Negative values pass. On refusal `lambda` keeps its old value.
bool FloatLambda(double value, float& lambda) {
  if (!(std::fabs(value) <= static_cast<double>(FLT_MAX))) return false;
  lambda = static_cast<float>(value);
  return true;
}

// Whether the blob a raw image description names holds width x height
// floats: checked before the state that receives the maps is allocated, so
// that a small damaged file cannot ask for a huge one.
bool BlobHoldsRaster(const LFEIO::Lfp& lfp, const json::Value& description, int width, int height) {
  const std::shared_ptr<LFEIO::LfpBlob> blob = lfp.GetBlob(json::AsString(json::Member(description, "imageRef")));
  // Dividing avoids the product width x height x 4, which could overflow for sides near INT_MAX.
  // For 480 x 480 the limit is 921600 bytes: 921600 / 4 / 480 = 480 passes, while one byte less
  // gives 479 and fails. `width` must be at least 1, which RasterSide has ensured for the caller.
  return blob && blob->Size() / 4 / width >= height;
}

}  // namespace

// A null `picture` is accepted here; run() then hands ReadPictureFile an empty path.
LoadLightfield::LoadLightfield(std::shared_ptr<LFEManager> manager, std::string name, PictureHandle picture,
                               std::shared_ptr<QThreadPool> pool)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::LoadLightfield)),
      picture(std::move(picture)),
      pool(std::move(pool)) {}

LoadLightfield::~LoadLightfield() = default;

// Fills `metadata`, `rawSize` and `rawBytes` for run(). No exception leaves it: a failure becomes
// false, mostly after a log line that names the cause, and run() adds its own line after that. On
// false the members may be partly set, since `metadata` is assigned before the image blob is
// looked at.
bool LoadLightfield::ReadPictureFile(const fs::path& file) {
  const char* shown = name.c_str();
  try {
    LFEIO::Lfp lfp(file);
    lfp.Load();
    // The metadata is parsed before the image is sought because the size limit further down needs
    // its sensor size.
    const std::string text = LFEIO::ReadFrameMetadata(lfp);
    metadata = std::make_shared<LFE::Metadata>(text.c_str());
    const json::Value& master = Require(lfp.ReadMaster(), "The picture file has no master document");
    // The first element of "frameArray" is the one used. A missing member on this path ends in the
    // JSON handler below.
    const json::Value& frame =
        json::Member(json::Item(json::Member(json::Member(master, "picture"), "frameArray"), 0), "frame");
    const std::shared_ptr<LFEIO::LfpBlob> blob = lfp.GetBlob(json::AsString(json::Member(frame, "imageRef")));
    if (!blob) {
      KLOG_ERROR(kModule, "Failed to get raw blob from %s", shown);
      return false;
    }
    // An empty blob needs its own test, because the short-read check below compares 0 with 0 and
    // would let it through.
    if (blob->Size() == 0) {
      KLOG_ERROR(kModule, "Empty image blob in %s", shown);
      return false;
    }
    // No raw format takes more than 16 bits a pixel: a larger blob is not
    // this sensor's image, and is refused before its bytes are allocated.
    const LFE::SizeI sensor = metadata->GetCameraModel().Sensor().ImageSize();
    // The 64-bit factor comes first so that the whole product is computed in 64 bits. A 480 x 480
    // sensor allows 460800 bytes; 460801 is refused.
    if (blob->Size() > std::int64_t{2} * sensor.width * sensor.height) {
      KLOG_ERROR(kModule, "Failed to read raw image from %s", shown);
      return false;
    }
    rawSize = blob->Size();
    // The buffer is left uninitialized since the read overwrites it; a short read returns false
    // before the bytes are used.
    rawBytes = std::make_shared_for_overwrite<unsigned char[]>(static_cast<std::size_t>(rawSize));
    blob->Open();
    const std::int64_t read = blob->Read(rawBytes.get(), 1, rawSize);
    blob->Close();
    if (read < rawSize) {
      KLOG_ERROR(kModule, "Failed to read raw image from %s", shown);
      return false;
    }
    return true;
  } catch (const json::Exception&) {
    KLOG_ERROR(kModule, "JSON exception reading %s", shown);
  } catch (const LFEIO::LfpError&) {
    KLOG_ERROR(kModule, "LFP exception reading %s", shown);
  } catch (const LFE::CancelException&) {
    // A cancel is no error in the log, but it returns false like the failures, so run() has to ask
    // IsCanceled() to tell them apart.
    KLOG_INFO(kModule, "Canceled while reading %s", shown);
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, "LFE exception reading %s: %s", shown, e.what());
  } catch (...) {
  }
  return false;
}

// Reads the file, sets up the calibration, decodes the raw image and standardizes it into an RGB
// light field. Each way out emits Done or Error, and both carry `demodStatus`, which stays an
// empty but non-null string.
void LoadLightfield::run() {
  // Declared before the other locals, so it is destroyed after them and after the final signal has
  // been emitted.
  CompletedNotifier completed(this);
  const SharedDemodStatusPtr demodStatus = std::make_shared<std::string>();
  if (IsCanceled()) {
    emit Error(true, demodStatus);
    return;
  }
  const char* shown = name.c_str();
  KLOG_INFO(kModule, "Loading lightfield %s", shown);
  if (!ReadPictureFile(picture ? picture->GetLfpPath() : fs::path())) {
    KLOG_ERROR(kModule, "Error loading lfp file for %s", shown);
    emit Error(IsCanceled(), demodStatus);
    return;
  }
  try {
    // Ties the engine calls to this task's cancel flag; a cancel noticed inside this block leaves
    // through the CancelException handler as Error(true).
    LFE::ThreadStatusBoolPtr status(&canceled);
    // Declared first, so that it outlives everything that may hand it work.
    QLFEThreadPool enginePool(pool);
    // Declared outside the inner block because it must outlive it. The block's end destroys the
    // calibration and the decoded input before Done is emitted.
    SharedRgbHexLightfieldPtr output;
    {
      // The picture's metadata stays alive while the calibration that was
      // initialized with it is in use.
      const SharedMetadataPtr pictureMetadata = metadata;
      // `camera` and `info` come from the picture's own metadata, which `pictureMetadata` keeps
      // alive after `metadata` is replaced below.
      const LFE::CameraModel& camera = metadata->GetCameraModel();
      const LFE::ImageInfo& info = metadata->GetImageInfo();
      // A serial number that names no folder gives an empty path here; the load still goes on,
      // with basic calibration.
      const fs::path folder = GetCameraDirectory(QString::fromStdString(info.serialNumber));
      const std::unique_ptr<LFE::CalibrationDataManager> calibration =
          Require(manager, "The task has no engine manager").MakeCalibration(folder.string(), &enginePool);
      calibration->Initialize(*metadata, status);
      // Asked after Initialize, which is given the picture's metadata, and passed on to choose how
      // the standardizer works.
      const bool demodulationData = calibration->HasDemodulationData();
      const LFE::StandardizeLightfield standardizer(true, demodulationData);

      const LFE::SizeI sensor = camera.Sensor().ImageSize();
      // The size the sensor's image takes in the packing the metadata names
      // (16 bits a pixel, else the camera's 12 packed), so that only an image
      // that really is too long or too short is reported.
      const std::int64_t pixels = std::int64_t{sensor.width} * sensor.height;
      // For 480 x 480 there are 230400 pixels: 460800 bytes at 16 bits, or 230400 * 6 / 4 = 345600
      // at 12 bits packed.
      const std::int64_t expected = metadata->GetRawBufferLayout().RawBpp() == 16 ? pixels * 2 : pixels * 6 / 4;
      // A wrong size is logged but does not stop the load. An image with extra bytes at its end
      // still decodes, while one that is too short makes DecodeRaw throw.
      if (rawSize != expected) {
        KLOG_ERROR(kModule, "Image data in %s has wrong size (%d bytes, expected %d bytes)", shown,
                   LoggedBytes(rawSize), LoggedBytes(expected));
      }

      status.CheckCanceled();
      auto decoded = LFE::DecodeRaw<LFE::Color1<float>>(rawBytes.get(), rawSize, *metadata, &enginePool, status);
      // Decoding returns its own metadata. It must replace the member before `input` and `output`
      // are built, so that the light field refers to the same object that Done hands out.
      metadata = std::shared_ptr<LFE::Metadata>(std::move(decoded.second));
      // Drops the task's hold on the raw bytes before the much larger RGB image is allocated.
      rawBytes.reset();
      status.CheckCanceled();

      // release() gives up the decoded image's ownership, so from here the light field is
      // responsible for it.
      LFE::HexLightfield<LFE::Color1<float>> input(metadata, decoded.first.release());
      output = std::make_shared<LFE::HexLightfield<LFE::Color4<float>>>(
          metadata, new LFE::Image<LFE::Color4<float>>(sensor.width, sensor.height));
      if (calibration->HasDemodulationData()) {
        KLOG_INFO(kModule, "Processing raw lightfield %s using advanced calibration.", shown);
      } else {
        KLOG_INFO(kModule, "Processing raw lightfield %s using basic calibration", shown);
      }
      standardizer.StandardizeRaw(input, *output, calibration.get(), &enginePool, status);
    }
    KLOG_INFO(kModule, "Done loading lightfield %s", shown);
    // `output` and `metadata` go out together; the light field refers to this very metadata
    // object.
    emit Done(output, metadata, demodStatus);
  } catch (const LFE::CancelException&) {
    KLOG_INFO(kModule, "Canceled loading lightfield %s", shown);
    emit Error(true, demodStatus);
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, "Error loading lightfield %s: %s", shown, e.what());
    emit Error(false, demodStatus);
  } catch (...) {
    KLOG_ERROR(kModule, "Error loading lightfield %s.", shown);
    emit Error(false, demodStatus);
  }
}

ComputeDepthMap::ComputeDepthMap(std::shared_ptr<LFEManager> manager, std::string name,
                                 SharedRgbHexLightfieldPtr lightfield, SharedMetadataPtr metadata,
                                 std::shared_ptr<QThreadPool> pool)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::ComputeDepthMap)),
      lightfield(std::move(lightfield)),
      metadata(std::move(metadata)),
      pool(std::move(pool)) {}

ComputeDepthMap::~ComputeDepthMap() = default;

// Runs the engine's depth algorithm on a finished light field and wraps the result for the
// application. There is no early return for a canceled task: the start line is logged first, and
// the check inside the try turns the cancel into Error(true).
void ComputeDepthMap::run() {
  CompletedNotifier completed(this);
  const char* shown = name.c_str();
  KLOG_INFO(kModule, "Computing depth map for %s.", shown);
  try {
    LFE::ThreadStatusBoolPtr status(&canceled);
    QLFEThreadPool enginePool(pool);
    status.CheckCanceled();
    const LFE::HexLightfield<LFE::Color4<float>>& lf = Require(lightfield, "The task has no light field");
    LFE::Metadata& m = Require(metadata, "The task has no metadata");
    const LFE::HexDiskArrayModel model(m.GetCameraModel(), m.GetMainLensFocalLength());
    const LFE::DepthMapAlgorithm algorithm(model, lf.Logic(), m.GetRawInfo());
    // The shared pointer takes over the state that the engine returns. The noise profiles come
    // from the manager, not from the picture.
    const SharedDepthMapStatePtr state(algorithm.ComputeDepthMapState(
        lf, *Require(manager, "The task has no engine manager").GetNoiseProfileProvider(), &enginePool, status));
    // Reached when the engine returns normally; an exception or a cancel inside the computation
    // skips it.
    EngineWorkReturned();
    status.CheckCanceled();
    const SharedDepthStatePtr depth = MakeDepthState(state);
    status.CheckCanceled();
    KLOG_INFO(kModule, "Done computing depth map for %s.", shown);
    // The last point at which a cancel still replaces Done with Error(true).
    status.CheckCanceled();
    emit Done(depth);
  } catch (const LFE::CancelException&) {
    KLOG_INFO(kModule, "Depth map canceled for %s.", shown);
    emit Error(true);
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, "Error computing depth map for %s: %s", shown, e.what());
    emit Error(false);
  } catch (...) {
    KLOG_ERROR(kModule, "Error computing depth map for %s.", shown);
    emit Error(false);
  }
}

SaveDepthMap::SaveDepthMap(std::shared_ptr<LFEManager> manager, std::string name, SharedDepthStatePtr depth,
                           QString targetPath, PictureHandle picture)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::SaveDepthMap)),
      depth(std::move(depth)),
      targetPath(std::move(targetPath)),
      picture(std::move(picture)) {}

SaveDepthMap::~SaveDepthMap() = default;

// Writes a new file made of a copy of the picture's master document plus the depth map. The cancel
// flag is read once, before the start; the body makes no check of its own, so a later cancel does
// not interrupt the writing.
void SaveDepthMap::run() {
  CompletedNotifier completed(this);
  if (IsCanceled()) {
    emit Error(true);
    return;
  }
  const std::string target = targetPath.toStdString();
  KLOG_INFO(kModule, "Saving Depth Map to %s", target.c_str());
  try {
    LFEIO::Lfp file(ToFilesystemPath(targetPath));
    LFEIO::Lfp source(Require(picture, "The task has no picture").GetLfpPath());
    source.Load();
    // The picture's own master, so the depth-map file names the picture's
    // chunks; none of those chunks is copied.
    const json::Value* master = source.ReadMaster();
    // Thrown as an LfpError so that a picture without a master is logged like any other unreadable
    // picture file.
    if (master == nullptr) throw LFEIO::LfpError();
    // `master` points to a document held by `source`, so the new file is given a copy that it
    // owns.
    file.SetMaster(std::make_unique<json::Value>(*master));
    LFEIO::WriteDepthMap(Require(depth, "The task has no depth").state, file);
    // Done is emitted after Commit has returned; an exception before that skips the commit and
    // ends in Error.
    file.Commit();
    KLOG_INFO(kModule, "Done Saving Depth Map to %s", target.c_str());
    emit Done(targetPath);
  } catch (const LFE::CancelException&) {
    emit Error(true);
  } catch (const LFEIO::LfpError&) {
    KLOG_ERROR(kModule, "Lfp exception saving Depth Map to %s.", target.c_str());
    emit Error(false);
  } catch (...) {
    KLOG_ERROR(kModule, "Error saving Depth Map to %s.", target.c_str());
    emit Error(false);
  }
}

LoadDepthMap::LoadDepthMap(std::shared_ptr<LFEManager> manager, std::string name, QString path)
    : LFEWorker(std::move(manager), std::move(name), FixedReservation(TaskClass::LoadDepthMap)),
      path(std::move(path)) {}

LoadDepthMap::~LoadDepthMap() = default;

// Reports a missing file, an empty file and an unreadable one alike as Error(false), without an
// error line in the log, because ReadDepthMapFile answers damage with null.
void LoadDepthMap::run() {
  CompletedNotifier completed(this);
  if (IsCanceled()) {
    emit Error(true);
    return;
  }
  const std::string shown = path.toStdString();
  try {
    LFE::ThreadStatusBoolPtr status(&canceled);
    const fs::path file = ToFilesystemPath(path);
    KLOG_INFO(kModule, "Loading Depth Map from %s", shown.c_str());
    status.CheckCanceled();
    SharedDepthMapStatePtr state;
    std::error_code error;
    // The error_code overloads report trouble through `error` instead of throwing. On failure
    // file_size returns the largest value, not 0, so `error` must be tested along with the size.
    if (fs::exists(file, error)) {
      const std::uintmax_t size = fs::file_size(file, error);
      if (!error && size != 0) state = ReadDepthMapFile(file);
    }
    // Checked before `state`, so that a load that was canceled and also found nothing counts as
    // canceled.
    status.CheckCanceled();
    if (!state) {
      emit Error(false);
      return;
    }
    const SharedDepthStatePtr depth = MakeDepthState(std::move(state));
    KLOG_INFO(kModule, "Done Loading Depth Map from %s", shown.c_str());
    emit Done(depth);
  } catch (const LFE::CancelException&) {
    emit Error(true);
  } catch (const LFEIO::LfpError&) {
    KLOG_ERROR(kModule, "Lfp exception loading Depth Map from %s.", shown.c_str());
    emit Error(false);
  } catch (...) {
    KLOG_ERROR(kModule, "Error loading Depth Map from %s.", shown.c_str());
    emit Error(false);
  }
}

// Returns null for whatever keeps the file from giving both maps. The order matters: sizes are
// validated, then the blobs are measured against them, and then the state is allocated and filled.
SharedDepthMapStatePtr ReadDepthMapFile(const fs::path& file) {
  try {
    LFEIO::Lfp lfp(file);
    lfp.Load();
    const json::Value* master = lfp.ReadMaster();
    if (master == nullptr) return nullptr;
    const json::Value& entries = json::AsArray(json::Member(json::Member(*master, "picture"), "accelerationArray"));
    const json::Value* entry = nullptr;
    for (const json::Value& candidate : entries) {
      const json::Value* type = json::Find(candidate, "type");
      // Entries with no "type", or with one that is not a string, are passed over. The is_string()
      // test must come first, since get_ref throws on a value of another type and that would end
      // the whole read.
      if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == kDepthMapType) {
        // Points into the master document, so it is valid as long as `lfp` is.
        entry = &candidate;
        break;
      }
    }
    if (entry == nullptr) return nullptr;
    const json::Value& vendor = json::Member(*entry, "vendorContent");
    int width = 0;
    int height = 0;
    float minLambda = 0.0f;
    float maxLambda = 0.0f;
    // The sides are proved to be at least 1 here, which the division in BlobHoldsRaster relies on.
    if (!RasterSide(json::AsNumber(json::Member(vendor, "width")), width) ||
        !RasterSide(json::AsNumber(json::Member(vendor, "height")), height) ||
        !FloatLambda(json::AsNumber(json::Member(vendor, "minLambda")), minLambda) ||
        !FloatLambda(json::AsNumber(json::Member(vendor, "maxLambda")), maxLambda)) {
      return nullptr;
    }
    const json::Value& depthMap = json::Member(vendor, "depthMap");
    const json::Value& confidenceMap = json::Member(vendor, "confidenceMap");
    if (!BlobHoldsRaster(lfp, depthMap, width, height) || !BlobHoldsRaster(lfp, confidenceMap, width, height)) {
      return nullptr;
    }
    auto state = std::make_shared<LFE::DepthMapState>(width, height, minLambda, maxLambda);
    // Both readers write into `state`. If either fails, the half-filled state is dropped with its
    // one local owner and never reaches the caller.
    if (!LFEIO::ReadDepthMapImage(lfp, depthMap, *state)) return nullptr;
    if (!LFEIO::ReadConfidenceMapImage(lfp, confidenceMap, *state)) return nullptr;
    return state;
  } catch (...) {
    // A damaged file is an answer of its own: no depth map.
    return nullptr;
  }
}

}  // namespace LFEWorkers
