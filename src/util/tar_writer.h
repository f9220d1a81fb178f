#pragma once

// A tar archive built in memory, entry by entry, and written to one file at the
// end. Headers use the version 7 layout (no ustar magic, no owner names, no
// links): every number is zero-filled octal text, every entry a 512-byte header
// followed by its data padded with zero bytes to a multiple of 512.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <filesystem>

// A failure to read an entry's file or to write the archive; the message ends
// with the path concerned.
class TarException : public std::exception {
 public:
  explicit TarException(const QString& message);
  TarException(const TarException& other);
  ~TarException() override;

  // The message as 8-bit text, valid as long as this exception.
  const char* what() const noexcept override;

 private:
  QString m_message;
  QByteArray m_text;
};

// Does nothing when `result` (of a read or write) is 0 or more; otherwise throws
// the TarException "Failed to write to: <path>" or "Failed to read to: <path>".
void CheckTarIo(std::int64_t result, const std::filesystem::path& path, bool writing);

// The bytes of one archive entry. A bare record is a block of 512 zero bytes,
// which is also the end-of-archive block.
class TarRecord {
 public:
  TarRecord();
  TarRecord(const TarRecord&) = delete;
  TarRecord& operator=(const TarRecord&) = delete;
  virtual ~TarRecord();

  // The record's bytes (implicitly shared, not copied).
  QByteArray GetBytes() const { return m_bytes; }

 protected:
  QByteArray m_bytes;
};

// A regular-file entry: mode 000644, owner and group 0, type "0". The name is
// stored as UTF-8 without everything up to its last ".." component (a leading
// "/" stays), with every byte of 0x80 or more replaced by "_", cut to 100 bytes
// and, where the cut leaves slashes at the end, before them (a name ending in
// "/" reads as a folder). Sizes up to 8 GiB - 1 fit the fields; times after
// the year 2242 are stored as its last second.
class TarFile : public TarRecord {
 public:
  // An entry of `size` bytes from memory, dated now. Throws std::invalid_argument
  // for a negative size or one beyond 8 GiB - 1.
  TarFile(const std::filesystem::path& name, const char* data, std::int64_t size);

  // An entry from a file on disk, named by the whole path, dated by its last
  // write. Exactly the size found on disk is stored: a file that grows while it
  // is read is cut there, one that shrinks is filled with zero bytes. Throws
  // std::filesystem::filesystem_error when its size or time cannot be read (or
  // it is no regular file or too large for an entry) and TarException when it
  // cannot be read.
  explicit TarFile(const std::filesystem::path& path);

  ~TarFile() override;

  // At least `width` octal digits of a non-negative value, zero-filled on the left.
  static QByteArray ToOctal(std::int64_t value, int width);

  void SetName(const QString& name);
  void SetMode(const QByteArray& mode);
  void SetSize(std::int64_t size);
  void SetModificationTime(std::int64_t secondsSince1970);
  void SetTypeFlag(char flag);
  // Writes the checksum of the header as it stands; call after every other field.
  void UpdateChecksum();

 private:
  void ReadFile(const std::filesystem::path& path, std::int64_t size);
};

// An archive under construction. Nothing reaches the disk before Write; a call
// that fails leaves the archive as it was.
class TarBall {
 public:
  TarBall();
  TarBall(const TarBall&) = delete;
  TarBall& operator=(const TarBall&) = delete;
  virtual ~TarBall();

  // Appends the record's bytes; entries keep the order in which they were added.
  void AddRecord(const TarRecord& record);

  // Appends an entry for the file at `path` (see TarFile); throws as TarFile does.
  void AddFile(const std::filesystem::path& path);

  // Writes the entries and two end-of-archive blocks to `path`, replacing the
  // file. Throws TarException when the file cannot be opened, written, flushed
  // or closed; a partly written file is left in place.
  void Write(const std::filesystem::path& path) const;

 private:
  QByteArray m_bytes;
};
