// The readers of the web service's replies and the form-body builder on any
// bytes, without a network. A reader either returns a result or raises
// json::Exception; its texts stay within the reply. A multipart body holds its
// boundary exactly once per field, plus the closing line, and every field's
// header reads back as written.
//
// Input: one byte choosing the target (login, registration and access replies;
// multipart and urlencoded bodies; Facebook's user, permissions and user-name
// replies, the country list, the firmware offer and the metrics verdict; the
// camera information block; the story and upload-record replies), then its
// bytes. Form fields are split at 0xFF
// bytes into name, value, name, value... The camera block takes the first 512
// bytes, zero-padded.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "json/json.h"
#include "pcapp/server/form_body.h"
#include "pcapp/server/reply_readers.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

qsizetype Count(const QByteArray& haystack, const QByteArray& needle) {
  qsizetype count = 0;
  for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) ++count;
  return count;
}

std::vector<std::string> Split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xff) {
      pieces.emplace_back();
    } else {
      pieces.back() += char(data[i]);
    }
  }
  return pieces;
}

void Multipart(const std::vector<std::string>& pieces) {
  FormBody body(FormBody::kMultipart);
  QByteArray expected;
  const QByteArray opening = "--" + body.Boundary() + "\r\n";
  int fields = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    body.AddField(pieces[i], pieces[i + 1]);
    ++fields;
    QByteArray name = QByteArray::fromStdString(pieces[i]);
    name.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
    const std::string& value = pieces[i + 1];
    expected += opening + "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                QByteArray(value.c_str()) + "\r\n";
  }
  if (pieces.size() % 2 == 1 && !pieces.back().empty()) {
    // A path that does not exist: the part's header stays, escaped like a name.
    try {
      std::string name = pieces.back();
      for (char& c : name) c = c == '/' ? '_' : c;
      body.AddFile("file", "/nonexistent/" + name, pieces.back());
      Require(false);
    } catch (const std::runtime_error&) {
    }
    Require(Count(body.Body(), "\r\nContent-Type: ") >= 1);
  } else {
    Require(body.Body() == expected);
  }
  body.Finish();
  Require(body.FieldCount() == fields);
  // The boundary is random: no name or value the input holds can repeat it.
  Require(Count(body.Body(), body.Boundary()) == qsizetype(fields + (pieces.size() % 2 == 1 && !pieces.back().empty()) + 1));
  Require(body.Body().endsWith("--" + body.Boundary() + "--\r\n"));
}

void UrlEncoded(const std::vector<std::string>& pieces) {
  FormBody body(FormBody::kUrlEncoded);
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) body.AddField(pieces[i], pieces[i + 1]);
  body.Finish();
  for (const char c : body.Body()) {
    const auto byte = static_cast<unsigned char>(c);
    Require((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '%' || byte == '&' || byte == '=');
  }
  Require(Count(body.Body(), "&") == qsizetype(pieces.size() / 2 > 0 ? pieces.size() / 2 - 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t target = data[0] % 14;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  try {
    switch (target) {
      case 0: {
        const LoginReply reply = ReadLoginReply(bytes, QStringLiteral("login"));
        if (reply.success) {
          Require(!reply.data.fullName.isEmpty() && !reply.data.userId.isEmpty() && !reply.data.authToken.isEmpty());
        }
        break;
      }
      case 1: {
        const RegisterReply reply = ReadRegisterReply(bytes);
        if (reply.success) {
          Require(!reply.userId.isEmpty() && !reply.authToken.isEmpty() && reply.failureMessage.isEmpty());
        }
        break;
      }
      case 2:
        ReadAccessReply(bytes);
        break;
      case 3:
        Multipart(Split(data + 1, size - 1));
        break;
      case 4:
        UrlEncoded(Split(data + 1, size - 1));
        break;
      case 5: {
        const GraphUser user = ReadGraphUser(bytes);
        if (user.isError) Require(user.id.isEmpty() && user.name.isEmpty());
        break;
      }
      case 6:
        ReadPermissionsReply(bytes);
        break;
      case 7:
        ReadUsernameReply(bytes);
        break;
      case 8: {
        QStringList names;
        ReadCountryList(bytes, names);
        break;
      }
      case 9: {
        // Never throws: a bad answer is no offer.
        const std::optional<FirmwareOffer> offer = ReadFirmwareOffer(bytes);
        if (offer && offer->version.isEmpty()) Require(offer->releaseNotes.isEmpty());
        break;
      }
      case 10:
        ReadMetricsVerdict(bytes);
        break;
      case 11: {
        char block[kCameraBlockSize] = {};
        std::memcpy(block, data + 1, std::min<std::size_t>(size - 1, sizeof block));
        const CameraFields fields = ReadCameraBlock(block);
        Require(fields.sku.size() <= 256 && fields.serial.size() <= 128 && fields.firmwareVersion.size() <= 128);
        Require(!fields.sku.contains('\0') && !fields.serial.contains('\0') && !fields.firmwareVersion.contains('\0'));
        break;
      }
      case 12:
      case 13: {
        // Only a positive integer names a record, only an http(s) address
        // becomes the story's address.
        const CreatedRecord record = ReadCreatedRecord(bytes, target == 12 ? "story" : "upload");
        for (const QChar c : record.id) Require(c >= '0' && c <= '9');
        Require(!record.id.startsWith('0'));
        const QString scheme = QUrl(record.url).scheme();
        Require(record.url.isEmpty() || scheme == "http" || scheme == "https");
        break;
      }
    }
  } catch (const json::Exception&) {
    Require(target <= 2 || (target >= 5 && target <= 10 && target != 9) || target >= 12);
  }
  return 0;
}
