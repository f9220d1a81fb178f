#include "util/tar_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr qsizetype kBlock = 512;
constexpr qsizetype kNameField = 100;
constexpr qsizetype kModeOffset = 100;
constexpr qsizetype kSizeOffset = 124;
constexpr qsizetype kTimeOffset = 136;
constexpr qsizetype kChecksumOffset = 148;
constexpr qsizetype kChecksumLength = 8;
constexpr qsizetype kTypeFlagOffset = 156;
// The largest value that 11 octal digits hold.
constexpr std::int64_t kMaxFieldValue = 077777777777;

QString PathText(const fs::path& path) { return QString::fromStdString(path.string()); }

qsizetype PaddedLength(std::int64_t size) { return static_cast<qsizetype>((size + kBlock - 1) / kBlock * kBlock); }

// An 11-digit field followed by a blank. Values outside what the field holds
// are clamped; callers reject sizes that do not fit before they get here.
QByteArray ElevenDigitField(std::int64_t value) {
  return TarFile::ToOctal(std::clamp<std::int64_t>(value, 0, kMaxFieldValue), 11) + ' ';
}

// The name without everything up to its last ".." component (and the slashes
// after it), as archivers store such names: one that climbs out of the folder
// it is unpacked into is refused on extraction. A leading "/" stays.
QByteArray WithoutDotDotComponents(const QByteArray& name) {
  qsizetype keepFrom = 0;
  for (qsizetype at = 0; at <= name.size();) {
    qsizetype end = name.indexOf('/', at);
    if (end < 0) end = name.size();
    if (end - at == 2 && name[at] == '.' && name[at + 1] == '.') keepFrom = end;
    at = end + 1;
  }
  if (keepFrom == 0) return name;
  while (keepFrom < name.size() && name[keepFrom] == '/') ++keepFrom;
  return (name.startsWith('/') ? QByteArray("/") : QByteArray()) + name.mid(keepFrom);
}

void WriteAll(int fd, const char* data, qsizetype length, const fs::path& path) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, static_cast<std::size_t>(length));
    if (written < 0 && errno == EINTR) continue;
    // A write that makes no progress is a failure too, not a reason to spin.
    CheckTarIo(written > 0 ? written : -1, path, true);
    data += written;
    length -= written;
  }
}

}  // namespace

TarException::TarException(const QString& message) : m_message(message), m_text(message.toLocal8Bit()) {}

TarException::TarException(const TarException& other) = default;

TarException::~TarException() = default;

const char* TarException::what() const noexcept { return m_text.constData(); }

void CheckTarIo(std::int64_t result, const fs::path& path, bool writing) {
  if (result >= 0) return;
  throw TarException(QStringLiteral("Failed to ") + (writing ? "write" : "read") + " to: " + PathText(path));
}

TarRecord::TarRecord() : m_bytes(kBlock, '\0') {}

TarRecord::~TarRecord() = default;

TarFile::TarFile(const fs::path& name, const char* data, std::int64_t size) {
  if (size < 0 || size > kMaxFieldValue) throw std::invalid_argument("tar entry size out of range");
  SetName(PathText(name));
  SetMode("000644");
  SetModificationTime(static_cast<std::int64_t>(std::time(nullptr)));
  SetSize(size);
  SetTypeFlag('0');
  UpdateChecksum();
  m_bytes.resize(kBlock + PaddedLength(size), '\0');
  std::copy_n(data, size, m_bytes.data() + kBlock);
}

TarFile::TarFile(const fs::path& path) {
  // stat(2) rather than the library's file clock, whose nanosecond count ends
  // in 2262: the time field holds later dates (clamped to its largest value).
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw fs::filesystem_error("cannot read the file's status", path, std::error_code(errno, std::generic_category()));
  }
  if (S_ISDIR(status.st_mode)) {
    throw fs::filesystem_error("not a file for a tar entry", path, std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(status.st_mode)) {
    throw fs::filesystem_error("not a file for a tar entry", path, std::make_error_code(std::errc::not_supported));
  }
  if (status.st_size > kMaxFieldValue) {
    throw fs::filesystem_error("file too large for a tar entry", path, std::make_error_code(std::errc::file_too_large));
  }
  SetName(PathText(path));
  SetMode("000644");
  SetModificationTime(static_cast<std::int64_t>(status.st_mtim.tv_sec));
  SetSize(static_cast<std::int64_t>(status.st_size));
  SetTypeFlag('0');
  UpdateChecksum();
  ReadFile(path, static_cast<std::int64_t>(status.st_size));
}

TarFile::~TarFile() = default;

QByteArray TarFile::ToOctal(std::int64_t value, int width) {
  QByteArray digits = QByteArray::number(static_cast<qlonglong>(value), 8);
  if (digits.size() < width) digits.prepend(QByteArray(width - digits.size(), '0'));
  return digits;
}

void TarFile::SetName(const QString& name) {
  QByteArray bytes = WithoutDotDotComponents(name.toUtf8());
  for (char& byte : bytes) {
    if (static_cast<unsigned char>(byte) >= 0x80) byte = '_';
  }
  // The field is 100 bytes; a name of exactly 100 bytes has no terminating zero.
  // A cut that ends in "/" would make readers take the entry for a folder.
  qsizetype length = bytes.size();
  if (length > kNameField) {
    length = kNameField;
    while (length > 0 && bytes[length - 1] == '/') --length;
  }
  std::fill_n(m_bytes.data(), kNameField, '\0');
  std::copy_n(bytes.constData(), length, m_bytes.data());
}

void TarFile::SetMode(const QByteArray& mode) {
  const QByteArray field = mode + ' ';
  std::copy_n(field.constData(), field.size(), m_bytes.data() + kModeOffset);
}

void TarFile::SetSize(std::int64_t size) {
  const QByteArray field = ElevenDigitField(size);
  std::copy_n(field.constData(), field.size(), m_bytes.data() + kSizeOffset);
}

void TarFile::SetModificationTime(std::int64_t secondsSince1970) {
  const QByteArray field = ElevenDigitField(secondsSince1970);
  std::copy_n(field.constData(), field.size(), m_bytes.data() + kTimeOffset);
}

void TarFile::SetTypeFlag(char flag) { m_bytes[kTypeFlagOffset] = flag; }

void TarFile::UpdateChecksum() {
  // Every header byte is below 0x80, so signed and unsigned sums agree.
  std::int64_t sum = kChecksumLength * ' ';
  for (qsizetype i = 0; i < kBlock; ++i) {
    if (i < kChecksumOffset || i >= kChecksumOffset + kChecksumLength) sum += static_cast<unsigned char>(m_bytes[i]);
  }
  const QByteArray field = ToOctal(sum, 6) + '\0' + ' ';
  std::copy_n(field.constData(), kChecksumLength, m_bytes.data() + kChecksumOffset);
}

void TarFile::ReadFile(const fs::path& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TarException(QStringLiteral("Failed to open file for reading: ") + PathText(path));
  // The data area is zero bytes from the start: a file that has become shorter
  // than its recorded size leaves zeros, one that has grown is read only as far
  // as the size in the header, so the archive stays consistent.
  QByteArray bytes = m_bytes;
  bytes.resize(kBlock + PaddedLength(size), '\0');
  char* at = bytes.data() + kBlock;
  std::int64_t remaining = size;
  while (remaining > 0) {
    const ssize_t count = ::read(fd, at, static_cast<std::size_t>(std::min<std::int64_t>(remaining, 1 << 20)));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) ::close(fd);
    CheckTarIo(count, path, false);
    if (count == 0) break;
    at += count;
    remaining -= count;
  }
  ::close(fd);
  m_bytes = bytes;
}

TarBall::TarBall() = default;

TarBall::~TarBall() = default;

void TarBall::AddRecord(const TarRecord& record) { m_bytes.append(record.GetBytes()); }

void TarBall::AddFile(const fs::path& path) { AddRecord(TarFile(path)); }

void TarBall::Write(const fs::path& path) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw TarException(QStringLiteral("Failed to open tarball for writing: ") + PathText(path));
  // A cut archive left under the chosen name would pass for the whole one:
  // a regular file that could not be written whole goes. Anything else (a
  // device) is not ours to remove.
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const auto removeCut = [&] {
    if (regular) ::unlink(path.c_str());
  };
  const QByteArray end(2 * kBlock, '\0');
  try {
    WriteAll(fd, m_bytes.constData(), m_bytes.size(), path);
    WriteAll(fd, end.constData(), end.size(), path);
  } catch (...) {
    ::close(fd);
    removeCut();
    throw;
  }
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0) {
    removeCut();
    CheckTarIo(-1, path, true);
  }
}
