#pragma once

// The firmware server of the camera tests: camera runs (CameraRunTest) with
// the loopback web server as every endpoint and a web-service session on it.

#include <memory>

#include <QByteArray>

#include "json/json.h"
#include "pcapp/camera/camera_thread_test_support.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "platform/credential_store.h"
#include "util/util_test_support.h"

namespace CameraThreadTest {

class FirmwareRunTest : public CameraRunTest {
 protected:
  void SetUp() override {
    CameraRunTest::SetUp();
    ServerTest::UseEndpoints(server.BaseUrl());
    session = std::make_unique<ServerSession>();
    session->UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
  }

  // Every firmware check is offered `image` as version 2.0 (with release
  // notes at `notes` unless empty), its hash as sha1sum gives it; `slow`
  // paces its download over a few seconds.
  void Offer(const QByteArray& image, const std::string& notes = {}, bool slow = false) {
    const std::filesystem::path file = dir.Path() / "firmware.bin";
    UtilTest::WriteFile(file, image.toStdString());
    const std::string hash = "sha1-" + CameraThreadTest::Run({"sha1sum", file.string()}).substr(0, 40);
    json::Value release = {{"version", "2.0"}};
    if (!notes.empty()) json::EditMember(release, "url") = notes;
    const json::Value offer = {
        {"url", (server.BaseUrl() + "firmware.bin").toStdString()}, {"hash", hash}, {"release", release}};
    server.Script("/camera-update", json::Value::array({{{"body_json", offer}}}));
    json::Value reply = {{"body_b64", ServerTest::Base64(image)}};
    if (slow) json::EditMember(reply, "pace") = json::Value::array({4096, 0.05});
    server.Script("/firmware.bin", json::Value::array({reply}));
  }

  ServerTest::LoopbackServer server;
  std::unique_ptr<ServerSession> session;
};

}  // namespace CameraThreadTest
