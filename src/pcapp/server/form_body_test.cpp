/*
 * Tests the form-body builder against Python, which reads multipart bodies back and quotes
 * urlencoded text on its own. The fixture keeps one LoopbackServer for the suite and sends it
 * commands with the bytes in base64. Multipart tests compare the parts Python finds with what was
 * added, the urlencoded test compares whole bodies, and the missing-file test looks at the raw
 * bytes without Python.
 */
#include "pcapp/server/form_body.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "json/json.h"
#include "pcapp/server/server_test_support.h"

namespace {

using ServerTest::Base64;
using ServerTest::FromBase64;

class FormBodyTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share one helper, which
  // TearDownTestSuite deletes after the last.
  static void SetUpTestSuite() {
    ServerTest::EnsureApplication();
    s_python = new ServerTest::LoopbackServer();
  }
  static void TearDownTestSuite() {
    delete s_python;
    s_python = nullptr;
  }

  // The finished multipart body as Python's email package reads it.
  static json::Value Parts(const FormBody& body) {
    const json::Value read = s_python->Command({{"cmd", "multipart"},
                                                {"content_type", body.ContentType()},
                                                {"body_b64", Base64(body.Body())}});
    // Python's email parser notes defects and still returns parts, so a malformed body could pass
    // unseen without this check. EXPECT lets the parts reach the caller even then.
    EXPECT_EQ(json::Write(json::Member(read, "defects")), "[]");
    return json::Member(read, "parts");
  }

  // Returns the path of a file that is already closed: the QFile goes out of scope on return,
  // which flushes the bytes before a test reads them.
  static QString WriteFile(const QString& name, const QByteArray& bytes) {
    const QString folder = ServerTest::TestRoot() + "/form files";
    QDir().mkpath(folder);
    QFile file(folder + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }

  static ServerTest::LoopbackServer* s_python;
};

ServerTest::LoopbackServer* FormBodyTest::s_python = nullptr;

TEST_F(FormBodyTest, MultipartFieldsAndFilesReadBackExactly) {
  QByteArray binary;
  // Three rounds of all 256 byte values give 768 bytes, NUL, CR and LF among them, to show that
  // file data passes through unescaped.
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) binary += char(byte);
  }
  binary += "\r\n--\r";  // ends like a boundary would begin
  // The name holds U+0109, which Latin-1 lacks, and U+00E9, which it has, so only the first is
  // lost in the filename attribute.
  const QString path = WriteFile(QString::fromUtf8("photo \xc4\x89 \xc3\xa9.lfp"), binary);

  FormBody body(FormBody::kMultipart);
  // The length is given because the literal holds a NUL: 6 + 1 + 5 = 12 bytes. Only the six of
  // "before" are expected back.
  body.AddField("caption", std::string("before\0after", 12));
  // Written raw, the quote would end the name early and the CR LF would start a header line of its
  // own.
  body.AddField(std::string("odd \"name\"\r\nX-Injected: 1"), "plain");
  body.AddFile("picture", path.toStdString(), "application/octet-stream");
  body.Finish();

  // Three parts but a count of two, as files are not counted.
  EXPECT_EQ(body.FieldCount(), 2);
  EXPECT_TRUE(QRegularExpression("^--------refocusFormBoundary[0-9a-f]{32}$")
                  .match(QString::fromLatin1(body.Boundary()))
                  .hasMatch())
      << body.Boundary().constData();
  // Ten dashes: the two that open every delimiter line and the eight the boundary itself begins
  // with.
  EXPECT_TRUE(body.Body().startsWith("----------refocusFormBoundary"));
  EXPECT_TRUE(body.Body().endsWith("--" + body.Boundary() + "--\r\n"));
  EXPECT_EQ(body.ContentType(), "multipart/form-data; boundary=" + body.Boundary().toStdString());

  const json::Value parts = Parts(body);
  ASSERT_EQ(parts.size(), 3u) << json::Write(parts);
  EXPECT_EQ(json::AsString(parts[0]["name"]), "caption");
  EXPECT_EQ(FromBase64(parts[0]["data_b64"]), QByteArray("before"));
  EXPECT_EQ(json::AsString(parts[1]["name"]), "odd %22name%22%0D%0AX-Injected: 1");
  EXPECT_EQ(FromBase64(parts[1]["data_b64"]), QByteArray("plain"));
  EXPECT_EQ(json::AsString(parts[2]["name"]), "picture");
  // The filename attribute is Latin-1: the one character beyond it is "?".
  const QString expected = QString(path).replace(QChar(0x109), '?');
  EXPECT_EQ(QString::fromStdString(json::AsString(parts[2]["filename"])), expected);
  EXPECT_EQ(json::AsString(parts[2]["content_type"]), "application/octet-stream");
  EXPECT_EQ(FromBase64(parts[2]["data_b64"]), binary);
}

// Old bodies drew one of 32768 boundaries: a caption holding every one of
// them, each followed by a forged part, must stay one field.
TEST_F(FormBodyTest, ACaptionHoldingEveryOldBoundaryStaysOneField) {
  std::string caption;
  // Each round adds a full delimiter line, numbers 0 to 32767, led by CR LF as a real one would
  // be. None equals the body's boundary, which ends in 32 hexadecimal digits.
  for (int value = 0; value < 32768; ++value) {
    caption += "\r\n----------refocusFormBoundary" + std::to_string(value) +
               "\r\nContent-Disposition: form-data; name=\"forged\"\r\n\r\nx";
  }
  FormBody body(FormBody::kMultipart);
  body.AddField("caption", caption);
  body.AddField("after", "1");
  body.Finish();
  const json::Value parts = Parts(body);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(FromBase64(parts[0]["data_b64"]).toStdString(), caption);
  EXPECT_EQ(json::AsString(parts[1]["name"]), "after");
  // With 128 random bits in each boundary, two equal ones are not to be expected.
  EXPECT_NE(FormBody(FormBody::kMultipart).Boundary(), body.Boundary());
}

TEST_F(FormBodyTest, UrlEncodedFieldsMatchPythonsQuote) {
  // The pairs cover a space, the separators "&" and "=" inside a name, the characters kept as they
  // are, bytes above 0x7F, an empty pair that leaves just "=", and control characters. The byte
  // 0xFF, for one, must come out as "%C3%BF".
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"name", "Ann Lee"},
      {"a&b=c", "x+y/z?%"},
      {"keep", "AZaz09-._~"},
      {"latin", "caf\xe9 \xff\x80"},
      {"", ""},
      {"ctl", std::string("\x01\n\t\x7f", 4)},
  };
  // Base64 carries the bytes because a lone 0xE9 is not valid UTF-8 and could not travel as JSON
  // text.
  const auto quote = [](const std::string& bytes) {
    return json::AsString(json::Member(
        s_python->Command({{"cmd", "quote"}, {"bytes_b64", Base64(QByteArray::fromStdString(bytes))}}), "text"));
  };
  FormBody body(FormBody::kUrlEncoded);
  QByteArray expected;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    body.AddField(fields[i].first, fields[i].second);
    if (i > 0) expected += '&';
    expected += QByteArray::fromStdString(quote(fields[i].first) + "=" + quote(fields[i].second));
  }
  body.Finish();
  EXPECT_EQ(body.Body(), expected);
  EXPECT_EQ(body.ContentType(), "application/x-www-form-urlencoded");
  EXPECT_TRUE(body.Boundary().isEmpty());
  EXPECT_EQ(body.FieldCount(), int(fields.size()));
}

TEST_F(FormBodyTest, AMissingFileThrowsAndKeepsItsHeaderLines) {
  FormBody body(FormBody::kMultipart);
  const std::string path = (ServerTest::TestRoot() + "/no such file.lfp").toStdString();
  try {
    body.AddFile("picture", path, "image/jpeg");
    // Reached only if AddFile returns; FAIL ends the test there, so the checks below run only
    // after the exception.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Error opening file for upload: " + path);
  }
  // The part stops at the blank line after its headers, with neither file bytes nor the closing CR
  // LF of a complete part.
  EXPECT_TRUE(body.Body().endsWith("Content-Type: image/jpeg\r\n\r\n"));
  EXPECT_EQ(body.FieldCount(), 0);
}

}  // namespace
