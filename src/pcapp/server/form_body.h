#pragma once

// The body of a form post: multipart/form-data (kind 0) or
// application/x-www-form-urlencoded (any other kind). Lines are written in
// Latin-1; texts given as byte strings pass through unchanged, file paths are
// read as UTF-8 and a character above U+00FF in one becomes "?" where it is
// written. Call order: constructor, AddField and AddFile any number of times,
// Finish, then post ContentType() and Body(). Used by one thread at a time.

#include <QByteArray>
#include <string>

class FormBody {
 public:
  static constexpr int kMultipart = 0;
  static constexpr int kUrlEncoded = 1;

  // Multipart bodies get the boundary "--------refocusFormBoundary" followed by
  // 32 hexadecimal digits from the system's random source, so no field value
  // can guess it and open a field of its own.
  explicit FormBody(int kind);

  // A text field. Multipart: the value up to its first NUL byte; `"`, CR and LF
  // in the name are written as %22, %0D and %0A. Urlencoded: name and value
  // percent-encoded (UTF-8 of the Latin-1 text; A-Z a-z 0-9 - . _ ~ kept),
  // fields joined by "&".
  void AddField(const std::string& name, const std::string& value);
  // A file part (multipart) with the whole file's bytes; the path is also the
  // filename attribute, escaped like a name. Throws std::runtime_error "Error
  // opening file for upload: " and the path when the file cannot be opened (the
  // part's header lines stay in the body).
  void AddFile(const std::string& name, const std::string& path, const std::string& contentType);
  // Appends the closing line (multipart).
  void Finish();

  const std::string& ContentType() const { return m_contentType; }
  const QByteArray& Body() const { return m_body; }
  // The multipart boundary; empty for urlencoded bodies.
  const QByteArray& Boundary() const { return m_boundary; }
  int FieldCount() const { return m_fieldCount; }

 private:
  int m_kind;
  std::string m_contentType;
  QByteArray m_body;
  QByteArray m_boundary;
  QByteArray m_openingLine;
  QByteArray m_closingLine;
  int m_fieldCount = 0;
};
