#include "pcapp/server/firmware_requests.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

#include <QNetworkAccessManager>
#include <QUrl>

#include "json/json.h"
#include "pcapp/server/reply_readers.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "ostrevin";

// A manager of the creating thread, released with the request.
QSharedPointer<QNetworkAccessManager> OwnManager() {
  return QSharedPointer<QNetworkAccessManager>(new QNetworkAccessManager, &QObject::deleteLater);
}

}  // namespace

QByteArray Sha1Digest(QByteArrayView data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), std::size_t(data.size()), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length));
}

QString Sha1HashText(QByteArrayView data) { return "sha1-" + QString::fromLatin1(Sha1Digest(data).toHex()); }

int FirmwareGroupId(const QByteArray& serial) { return static_cast<unsigned char>(Sha1Digest(serial)[0]) & 0x3F; }

FirmwareCheck::FirmwareCheck(ServerSession* session, QString address, const char* cameraInformation)
    : ServerRequest(session, std::move(address)), m_cameraInformation(cameraInformation) {
  SetNetworkAccessManager(OwnManager());
  SetAuthenticationDemand(AuthenticationDemand::FailAndTell);
}

void FirmwareCheck::Start() {
  try {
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
    KLOG_ERROR(kModule, "FirmwareCheck error: %s", e.what());
    emit NoUpdateAvailable();
    EmitComplete();
  }
}

void FirmwareCheck::Cancel() {}

void FirmwareCheck::NetworkFinished() {
  // A failed reply offers nothing, whatever its body says.
  const std::optional<FirmwareOffer> offer =
      ReplyError() == QNetworkReply::NoError ? ReadFirmwareOffer(ReadReplyBody()) : std::nullopt;
  if (offer) {
    emit UpdateAvailable(offer->url, offer->hash, offer->version, offer->releaseNotes);
  } else {
    emit NoUpdateAvailable();
  }
  EmitComplete();
}

void FirmwareCheck::NetworkError(QNetworkReply::NetworkError code) {
  // The reply's end follows and reports no update.
  KLOG_ERROR(kModule, "FirmwareCheck network error code: %i", int(code));
}

FirmwareDownload::FirmwareDownload(ServerSession* session, QString address, QString expectedHash)
    : ServerRequest(session, std::move(address)), m_expectedHash(std::move(expectedHash)) {
  SetNetworkAccessManager(OwnManager());
  SetAuthenticationDemand(AuthenticationDemand::FailAndTell);
}

void FirmwareDownload::Start() {
  // The address comes from the server's answer: nothing but a web address is
  // fetched (no local file, no resource of the program).
  const QUrl url(BaseAddress(), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty()) {
    Failed(QNetworkReply::ProtocolUnknownError);
    return;
  }
  Get(BaseAddress());
}

void FirmwareDownload::Cancel() {
  if (QNetworkReply* reply = Reply()) reply->abort();
  EmitComplete();
}

void FirmwareDownload::NetworkFinished() {
  const QNetworkReply::NetworkError error = ReplyError();
  if (error == QNetworkReply::OperationCanceledError) return;
  if (error != QNetworkReply::NoError) {
    Failed(error);
    return;
  }
  try {
    const QByteArray image = ReadReplyBody();
    if (Sha1HashText(image) == m_expectedHash) {
      emit DownloadComplete(image);
    } else {
      emit Error(QStringLiteral("Firmware download failed: hash does not match"));
    }
  } catch (const std::exception& e) {
    KLOG_ERROR(kModule, "Firmware download failed: %s", e.what());
    emit Error(QStringLiteral("Firmware download failed: ") + QString::fromLocal8Bit(e.what()));
  }
  EmitComplete();
}

void FirmwareDownload::NetworkError(QNetworkReply::NetworkError) {
  // The reply's end follows and reports the failure once.
}

void FirmwareDownload::NetworkDownloadProgress(qint64 bytesDownloaded, qint64 bytesTotal) {
  emit Progress(bytesDownloaded, bytesTotal);
}

void FirmwareDownload::Failed(int code) {
  const QString text = QStringLiteral("Firmware download failed: %1").arg(code);
  KLOG_ERROR(kModule, "%s", text.toLocal8Bit().constData());
  emit Error(text);
  EmitComplete();
}
