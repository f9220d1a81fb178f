#pragma once

// The web side of a camera's firmware update, run from the camera thread that
// runs the update: each request sends through a network access manager of its
// own, made in that thread, and its timers live there too.
//
// FirmwareCheck describes the camera to the camera-update endpoint and ends
// with exactly one UpdateAvailable (address, hash, version, release notes) or
// NoUpdateAvailable, then Complete. FirmwareDownload fetches the image and
// hands it over only when its SHA-1 text equals the expected hash exactly,
// ending with exactly one DownloadComplete or Error, then Complete; a cancel
// ends it with Complete alone. Every failure, host not found and refusals
// included, takes these paths (the session still hears of both).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "pcapp/server/server_request.h"

// SHA-1 of bytes given piece by piece (libcrypto's).
class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;

  void Add(QByteArrayView data);
  // The 20 bytes of the digest of everything added since the start or the
  // last Digest; the stream then starts over.
  QByteArray Digest();

 private:
  struct evp_md_ctx_st* m_context;
};

// The 20 bytes of the SHA-1 digest of `data`.
QByteArray Sha1Digest(QByteArrayView data);
// "sha1-" and the digest as 40 lower-case hexadecimal digits.
QString Sha1HashText(QByteArrayView data);
// The first byte of the serial number's SHA-1 digest, masked with 0x3F (0..63).
int FirmwareGroupId(const QByteArray& serial);

class FirmwareCheck : public ServerRequest {
  Q_OBJECT

 public:
  // `cameraInformation`: the 512-byte information block, not owned, read at
  // Start (which the session calls at once).
  FirmwareCheck(IRequestSession* session, QString address, const char* cameraInformation);

 signals:
  void UpdateAvailable(QString url, QString hash, QString version, QString relnotes);
  void NoUpdateAvailable();

 public slots:
  void Start() override;
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;

 private:
  const char* m_cameraInformation;
};

class FirmwareDownload : public ServerRequest {
  Q_OBJECT

 public:
  // `address`: the image's whole address, as the check reported it; only http
  // and https addresses are fetched.
  FirmwareDownload(IRequestSession* session, QString address, QString expectedHash);

 signals:
  void Progress(qint64 bytesDownloaded, qint64 bytesTotal);
  void DownloadComplete(QByteArray firmware);
  void Error(QString error);

 public slots:
  void Start() override;
  // Aborts the transfer and completes; nothing else is reported.
  void Cancel() override;
  void NetworkFinished() override;
  void NetworkError(QNetworkReply::NetworkError code) override;
  void NetworkDownloadProgress(qint64 bytesDownloaded, qint64 bytesTotal) override;

 protected:
  void NetworkReadyRead() override;

 private:
  void Failed(int code);
  // Appends what the reply has received to the image and hashes it while it
  // is fresh in the cache.
  void TakeArrivedBytes();

  QString m_expectedHash;
  QByteArray m_image;
  Sha1Stream m_sha1;
};
