/*
 * Builds the bytes of a form post in one growing buffer, either as multipart parts or as
 * percent-encoded pairs. The constructor settles the kind, the content type and, for multipart,
 * the boundary with its opening and closing lines. AddField and AddFile append to the buffer in
 * call order, and Finish puts the closing line behind the last part, so it must be called once and
 * last.
 */
#include "pcapp/server/form_body.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include "lfe/foundation/huge_pages.h"

namespace {

constexpr char kCrLf[] = "\r\n";

// Header text: the three bytes that could end a quoted value or the header
// line are written as percent escapes.
QByteArray Escaped(const QByteArray& bytes) {
  QByteArray quoted;
  quoted.reserve(bytes.size());
  for (const char c : bytes) {
    if (c == '"') {
      quoted += "%22";
    } else if (c == '\r') {
      quoted += "%0D";
    } else if (c == '\n') {
      quoted += "%0A";
    } else {
      // A percent sign passes unchanged, so a literal "%22" and an escaped quote look the same in
      // the output.
      quoted += c;
    }
  }
  return quoted;
}

QByteArray QuotedParameter(const QByteArray& bytes) { return '"' + Escaped(bytes) + '"'; }

QByteArray PercentEncoded(const std::string& latin1) {
  // Each input byte is one Latin-1 character: 0xE9 becomes the UTF-8 bytes C3 A9 and ends up as
  // "%C3%A9".
  const QByteArray utf8 = QString::fromLatin1(latin1.data(), qsizetype(latin1.size())).toUtf8();
  static constexpr char kHex[] = "0123456789ABCDEF";
  QByteArray encoded;
  encoded.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    // Unsigned, because a negative char would give a negative index into kHex after the shift.
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (kept) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

}  // namespace

FormBody::FormBody(int kind) : m_kind(kind) {
  if (m_kind != kMultipart) {
    m_contentType = "application/x-www-form-urlencoded";
    return;
  }
  quint32 random[4];
  QRandomGenerator::system()->fillRange(random);
  m_boundary = "--------refocusFormBoundary";
  // Four words of eight digits make 32; the padding keeps that length, so 0x1f is written as
  // "0000001f".
  for (const quint32 word : random) m_boundary += QByteArray::number(word, 16).rightJustified(8, '0');
  m_openingLine = "--" + m_boundary + kCrLf;
  m_closingLine = "--" + m_boundary + "--" + kCrLf;
  m_contentType = "multipart/form-data; boundary=" + m_boundary.toStdString();
}

void FormBody::AddField(const std::string& name, const std::string& value) {
  if (m_kind == kMultipart) {
    m_body += m_openingLine;
    m_body += "Content-Disposition: form-data; name=";
    m_body += QuotedParameter(QByteArray::fromStdString(name));
    m_body += kCrLf;
    m_body += kCrLf;
    m_body.append(value.data(), qsizetype(strnlen(value.data(), value.size())));
    m_body += kCrLf;
  } else {
    if (m_fieldCount > 0) m_body += '&';
    m_body += PercentEncoded(name);
    m_body += '=';
    m_body += PercentEncoded(value);
  }
  ++m_fieldCount;
}

// The header lines go in before the file is opened, so after an exception the body holds an
// unfinished part and is not fit to post. Files do not raise m_fieldCount.
void FormBody::AddFile(const std::string& name, const std::string& path, const std::string& contentType) {
  const QString filePath = QString::fromUtf8(path.data(), qsizetype(path.size()));
  m_body += m_openingLine;
  m_body += "Content-Disposition: form-data; name=";
  m_body += QuotedParameter(QByteArray::fromStdString(name));
  m_body += "; filename=";
  // Only the header text is reduced to Latin-1; the file is opened by the full Unicode path.
  m_body += QuotedParameter(filePath.toLatin1());
  m_body += kCrLf;
  m_body += "Content-Type: ";
  m_body += Escaped(QByteArray::fromStdString(contentType));
  m_body += kCrLf;
  m_body += kCrLf;
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("Error opening file for upload: " + path);
  const qint64 size = file.size();
  const qsizetype start = m_body.size();
  // Comparing with the room left, not with start + size, keeps the check itself from overflowing,
  // and half the range leaves space for the additions below.
  if (size > std::numeric_limits<qsizetype>::max() / 2 - start) throw std::runtime_error("File too large for upload: " + path);
  if (size > 0) {
    // Room for the part's end and the closing line too: growing a body of this
    // size later would copy it whole.
    m_body.reserve(start + size + qsizetype(sizeof kCrLf) + m_closingLine.size());
    LFE::AdviseHugePages(m_body.data() + start, std::size_t(size));
    m_body.resize(start + size);
    qint64 done = 0;
    while (done < size) {
      const qint64 got = file.read(m_body.data() + start + done, size - done);
      if (got <= 0) break;
      done += got;
    }
    // A file that shrank after its size was asked leaves an unfilled tail: with 100 bytes expected
    // and 60 read, the body is cut back to start + 60.
    m_body.resize(start + done);
  }
  // Files whose size the system does not report (pipes, /proc) are read to their end.
  m_body += file.readAll();
  m_body += kCrLf;
}

void FormBody::Finish() {
  // Does nothing for urlencoded bodies, so callers can finish both kinds alike.
  if (m_kind == kMultipart) m_body += m_closingLine;
}
