/*
 * Asks a server whether newer firmware exists for a camera, and fetches an image while hashing it
 * piece by piece. FirmwareCheck turns the camera's information block into a JSON post; a failure
 * in Start or in the reply becomes NoUpdateAvailable. FirmwareDownload keeps the image and its
 * hash state in step: Start resets both, TakeArrivedBytes extends both, and NetworkFinished
 * compares the hash text before handing the image on. Cancel and the read-failure path emit
 * Complete themselves, so they count on NetworkFinished ignoring a cancelled reply.
 */
#include "pcapp/server/firmware_requests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include "json/json.h"
#include "lfe/foundation/huge_pages.h"
#include "pcapp/server/reply_readers.h"
#include "util/log.h"

namespace {

// 256 * 1024 = 262144 bytes, the most the reply holds unread before it stops taking more from the
// socket.
constexpr qint64 kReadBufferBytes = qint64(256) << 10;

// A manager of the creating thread, released with the request.
QSharedPointer<QNetworkAccessManager> OwnManager() {
  // deleteLater leaves the deletion to the event loop of the manager's thread, so the last
  // reference may be dropped inside a slot that one of its replies called.
  return QSharedPointer<QNetworkAccessManager>(new QNetworkAccessManager, &QObject::deleteLater);
}

}  // namespace

Sha1Stream::Sha1Stream() : m_context(EVP_MD_CTX_new()) {
  // A throwing constructor gets no destructor call, so the context is freed here first;
  // EVP_MD_CTX_free accepts null, which covers a failed allocation too.
  if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(m_context);
    throw std::runtime_error("SHA-1 digest failed");
  }
}

Sha1Stream::~Sha1Stream() { EVP_MD_CTX_free(m_context); }

void Sha1Stream::Add(QByteArrayView data) {
  if (EVP_DigestUpdate(m_context, data.data(), std::size_t(data.size())) != 1) {
    throw std::runtime_error("SHA-1 digest failed");
  }
}

QByteArray Sha1Stream::Digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A finished context takes no more data until it is initialised again, so the second call is
  // what lets the stream start over.
  if (EVP_DigestFinal_ex(m_context, digest, &length) != 1 || EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
}

QByteArray Sha1Digest(QByteArrayView data) {
  Sha1Stream sha1;
  sha1.Add(data);
  return sha1.Digest();
}

namespace {

// Shared by Sha1HashText and the download's check, so both compare the same form of text.
QString HashText(const QByteArray& digest) { return "sha1-" + QString::fromLatin1(digest.toHex()); }

}  // namespace

QString Sha1HashText(QByteArrayView data) { return HashText(Sha1Digest(data)); }

// The mask keeps the low six bits: a first digest byte of 0xC5 gives 0x05, group 5. The same
// serial always lands in the same group.
int FirmwareGroupId(const QByteArray& serial) { return static_cast<unsigned char>(Sha1Digest(serial)[0]) & 0x3F; }

FirmwareCheck::FirmwareCheck(IRequestSession* session, QString address, const char* cameraInformation)
    : ServerRequest(session, std::move(address)), m_cameraInformation(cameraInformation) {
  SetNetworkAccessManager(OwnManager());
  SetAuthenticationDemand(AuthenticationDemand::FailAndTell);
}

// An exception here means no reply will come to end the request, so the catch block emits the
// result and Complete itself.
void FirmwareCheck::Start() {
  try {
    // Stands in for a null information pointer, so that ReadCameraBlock still has a full block to
    // read.
    const char empty[kCameraBlockSize] = {};
    const CameraFields camera = ReadCameraBlock(m_cameraInformation ? m_cameraInformation : empty);
    json::Value query;
    json::EditMember(query, "current_fw_version") = QString::fromLatin1(camera.firmwareVersion).toStdString();
    json::EditMember(query, "sku") = QString::fromLatin1(camera.sku).toStdString();
    json::EditMember(query, "channel") = "prod";
    json::EditMember(query, "group_id") = FirmwareGroupId(camera.serial);
    json::EditMember(query, "capabilities") = json::Value::array({"fullburn"});
    PostJson(BaseAddress(), query);
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "FirmwareCheck error: %s", e.what());
    emit NoUpdateAvailable();
    EmitComplete();
  }
}

void FirmwareCheck::Cancel() {}

void FirmwareCheck::NetworkFinished() {
  // A failed reply offers nothing, whatever its body says.
  const std::optional<FirmwareOffer> offer =
      ReplyError() == QNetworkReply::NoError ? ReadFirmwareOffer(ReadReplyBody()) : std::nullopt;
  // Empty both for a failed reply and for a body that holds no usable offer.
  if (offer) {
    emit UpdateAvailable(offer->url, offer->hash, offer->version, offer->releaseNotes);
  } else {
    emit NoUpdateAvailable();
  }
  EmitComplete();
}

void FirmwareCheck::NetworkError(QNetworkReply::NetworkError code) {
  // The reply's end follows and reports no update.
  KLOG_ERROR(kAppLogModule, "FirmwareCheck network error code: %i", int(code));
}

FirmwareDownload::FirmwareDownload(IRequestSession* session, QString address, QString expectedHash)
    : ServerRequest(session, std::move(address)), m_expectedHash(std::move(expectedHash)) {
  SetNetworkAccessManager(OwnManager());
  SetAuthenticationDemand(AuthenticationDemand::FailAndTell);
}

void FirmwareDownload::Start() {
  // The address comes from the server's answer: nothing but a web address is
  // fetched (no local file, no resource of the program).
  const QUrl url(BaseAddress(), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty()) {
    // No request has been sent, so Failed has to end this one; the text then reads "Firmware
    // download failed: 301", Qt's number for this error.
    Failed(QNetworkReply::ProtocolUnknownError);
    return;
  }
  m_image.clear();
  // Called only for its reset; the digest is dropped. Bytes hashed by an earlier run would
  // otherwise count towards this image.
  m_sha1.Digest();
  Get(BaseAddress());
  // The image is taken as it comes: a bounded buffer in the network layer
  // makes it read the socket in pieces whose memory is used again, instead of
  // buffering up the whole image ahead of us.
  if (QNetworkReply* reply = Reply()) reply->setReadBufferSize(kReadBufferBytes);
}

void FirmwareDownload::Cancel() {
  // The abort ends the reply with OperationCanceledError, which NetworkFinished ignores, so
  // Complete is emitted below, also when there is no reply.
  if (QNetworkReply* reply = Reply()) reply->abort();
  EmitComplete();
}

void FirmwareDownload::NetworkFinished() {
  const QNetworkReply::NetworkError error = ReplyError();
  // Whoever aborted the reply, Cancel or NetworkReadyRead, emits Complete; going on here would
  // report a second end.
  if (error == QNetworkReply::OperationCanceledError) return;
  if (error != QNetworkReply::NoError) {
    Failed(error);
    return;
  }
  try {
    // Bytes may still wait in the reply after the last ready-read call; without them the image and
    // its hash would be short.
    TakeArrivedBytes();
    const QByteArray image = std::exchange(m_image, QByteArray());
    // The match is exact and case-sensitive: an expected hash in upper-case digits or without
    // "sha1-" is a mismatch.
    if (HashText(m_sha1.Digest()) == m_expectedHash) {
      emit DownloadComplete(image);
    } else {
      emit Error(QStringLiteral("Firmware download failed: hash does not match"));
    }
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Firmware download failed: %s", e.what());
    emit Error(QStringLiteral("Firmware download failed: ") + QString::fromLocal8Bit(e.what()));
  }
  EmitComplete();
}

void FirmwareDownload::NetworkError(QNetworkReply::NetworkError) {
  // The reply's end follows and reports the failure once.
}

void FirmwareDownload::NetworkReadyRead() {
  try {
    TakeArrivedBytes();
  } catch (const std::exception& e) {
    KLOG_ERROR(kAppLogModule, "Firmware download failed: %s", e.what());
    emit Error(QStringLiteral("Firmware download failed: ") + QString::fromLocal8Bit(e.what()));
    EmitComplete();
    // Aborting comes after the Error and Complete signals; the cancelled end it causes adds
    // nothing to them.
    if (QNetworkReply* reply = Reply()) reply->abort();
  }
}

void FirmwareDownload::TakeArrivedBytes() {
  QNetworkReply* reply = Reply();
  if (!reply) return;
  // Asked again after each read, since emptying the bounded buffer can let more bytes in.
  for (qint64 available = reply->bytesAvailable(); available > 0; available = reply->bytesAvailable()) {
    const qsizetype start = m_image.size();
    if (m_image.capacity() < start + available) {
      // The declared length at once when it is within the cap, otherwise
      // doubling: the image is copied a few times at most.
      const qint64 cap = Limits().replyCapBytes;
      const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
      const qint64 hint = cap > 0 && declared <= cap ? declared : 0;
      m_image.reserve(std::max({start + available, qint64(start) * 2, hint}));
      // Covers only the unused room behind the bytes already held, before the reads below fill it.
      LFE::AdviseHugePages(m_image.data() + start, std::size_t(m_image.capacity() - start));
    }
    m_image.resize(start + available);
    const qint64 got = ReadReplyInto(m_image.data() + start, available);
    m_image.resize(start + got);
    if (got <= 0) break;
    // Hashes just the bytes this read delivered, so no second pass over the finished image is
    // needed.
    m_sha1.Add(QByteArrayView(m_image.constData() + start, got));
  }
}

void FirmwareDownload::NetworkDownloadProgress(qint64 bytesDownloaded, qint64 bytesTotal) {
  emit Progress(bytesDownloaded, bytesTotal);
}

// Ends the request with Error and Complete, so callers must return right after it.
void FirmwareDownload::Failed(int code) {
  const QString text = QStringLiteral("Firmware download failed: %1").arg(code);
  KLOG_ERROR(kAppLogModule, "%s", text.toLocal8Bit().constData());
  emit Error(text);
  EmitComplete();
}
