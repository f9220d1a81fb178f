#pragma once

// What the kernel says about the SCSI device behind an sg node, read from
// sysfs: the inquiry's vendor, model and revision texts.

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

struct ScsiIdentity {
  std::string vendor;
  std::string model;
  std::string revision;
};

// Leading and trailing spaces removed (nothing else).
std::string TrimSpaces(std::string_view text);

// The identity of `node` (a path whose last component is "sg" and digits),
// from <sysfsRoot>/class/scsi_generic/<name>/device/{vendor,model,rev}, each
// without the line end sysfs adds and trimmed. Nothing for another kind of name or when vendor or revision cannot
// be read; a missing model reads as empty. Each file is read to at most 256
// bytes, whatever it holds.
std::optional<ScsiIdentity> ReadScsiIdentity(const std::string& node, const std::string& sysfsRoot = "/sys");

// The number of an sg node ("/dev/sg12" gives 12), or nothing for another name.
std::optional<unsigned> ScsiGenericNumber(std::string_view node);

}  // namespace Platform
