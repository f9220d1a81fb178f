/*
 * Turns an sg node path into the vendor, model and revision texts that sysfs holds for the device
 * behind it. ScsiGenericNumber is the gate: ReadScsiIdentity builds a folder path from the node's
 * last component only after that name has been accepted. ReadAttribute then fetches each file and
 * TrimSpaces strips the padding. The functions share no state.
 */
#include "platform/sysfs_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

namespace {

constexpr std::size_t kMaxAttribute = 256;

std::optional<std::string> ReadAttribute(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxAttribute, '\0');
  std::size_t size = 0;
  // One read may return less than was asked for, so the loop goes on to the end of the file or a
  // full buffer. A longer attribute is cut there without an error.
  while (size < text.size()) {
    const ssize_t got = read(fd, text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  text.resize(size);
  // sysfs ends each attribute with one line end.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::string TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::optional<unsigned> ScsiGenericNumber(std::string_view node) {
  const std::size_t slash = node.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? node : node.substr(slash + 1);
  // Two letters and one to six digits: "sg12" passes, "sg" and "sg1234567" do not. With a highest
  // value of 999999, the arithmetic below cannot overflow.
  if (name.size() < 3 || name.size() > 8 || name.substr(0, 2) != "sg") return std::nullopt;
  unsigned number = 0;
  for (const char c : name.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

std::optional<ScsiIdentity> ReadScsiIdentity(const std::string& node, const std::string& sysfsRoot) {
  if (!ScsiGenericNumber(node)) return std::nullopt;
  // The name is "sg" and digits only, so it cannot lead out of the class folder.
  const std::string name = node.substr(node.find_last_of('/') + 1);
  const std::string folder = sysfsRoot + "/class/scsi_generic/" + name + "/device/";
  const std::optional<std::string> vendor = ReadAttribute(folder + "vendor");
  const std::optional<std::string> revision = ReadAttribute(folder + "rev");
  // Only a failed read ends here; an attribute that is empty or all spaces counts as read and
  // gives an empty text.
  if (!vendor || !revision) return std::nullopt;
  ScsiIdentity identity;
  identity.vendor = TrimSpaces(*vendor);
  identity.revision = TrimSpaces(*revision);
  identity.model = TrimSpaces(ReadAttribute(folder + "model").value_or(std::string()));
  return identity;
}

}  // namespace Platform
