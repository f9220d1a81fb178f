#pragma once

// One connected application: reads its requests in any split, hands each to
// its camera, and writes replies and notifications back in the order they were
// queued. A client that asks faster than it reads is not read from while 16
// of its commands are in flight or 4 MiB of its messages wait to be written,
// nor while all clients together hold more than the server's bound and this
// one holds at least its share (Server::IsOverShare). What a client holds is
// the memory of its waiting messages and of its transfers in flight; it is
// given back as they are written or complete, and all at once when the client
// goes.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kelvoservice/io_operation.h"
#include "kelvoservice/protocol/pipe_protocol.h"

namespace KelvoService {

class Device;
class Server;

constexpr int kMaxTransfersInFlight = 16;
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

class ServerClient : public std::enable_shared_from_this<ServerClient> {
 public:
  // Takes the connected socket (attached to the port by the server).
  ServerClient(Server& server, int fd);
  ServerClient(const ServerClient&) = delete;
  ServerClient& operator=(const ServerClient&) = delete;
  // Prints "ServerClient shutdown.\n" on standard error.
  ~ServerClient();

  // Starts reading the first header.
  void Start();
  // Ends the connection: the socket is detached and closed (what was started
  // on it finishes as cancelled) and the cached camera released. The object
  // lives on until the last of its packets has been delivered.
  void Shutdown();

  void NotifyCameraAttached(const Device& device);
  // Marks the cached device removed when it is this one, then announces it.
  void NotifyCameraRemoved(const Device& device);

  // Starts reading again when reading waits and no bound holds it back
  // any more.
  void ResumeReading();

  int TransfersInFlight() const { return m_inFlight; }
  std::size_t QueuedBytes() const { return m_queuedBytes; }
  // Memory of the waiting messages and of the transfers in flight.
  std::size_t HeldBytes() const { return m_queuedBytes + m_inFlightBytes; }
  bool IsReadPaused() const { return m_readPaused; }
  bool IsClosed() const { return m_closed; }

 private:
  void DoRead();
  void ReadBody();
  void ContinueReading();
  void ReadHeaderComplete(IoOperation& operation);
  void ReadBodyComplete(IoOperation& operation);
  void HandleRequest();
  std::shared_ptr<Device> GetCamera(std::uint32_t id);
  void TransferComplete(IoOperation& operation);
  void SendFailure();
  // A message waiting to be written: its header, and its data (a reply's
  // bytes from the camera, moved here without a copy).
  struct Outgoing {
    std::array<std::uint8_t, PipeProtocol::kHeaderSize> header;
    std::vector<std::uint8_t> data;
  };
  void Queue(const PipeProtocol::MessageHeader& header, std::vector<std::uint8_t> data = {});
  void DoWrite();
  void WriteComplete(IoOperation& operation);
  // Ends this client only, printing why (a read or write that failed other
  // than by the peer going away, or a request too long to take).
  void EndClient(const char* reason);
  bool IsThrottled() const;

  Server& m_server;
  int m_fd;
  IoOperation m_readHeader;
  IoOperation m_readBody;
  IoOperation m_write;
  bool m_writing = false;
  std::deque<Outgoing> m_queue;
  std::size_t m_queuedBytes = 0;
  std::uint32_t m_received = 0;
  std::array<std::uint8_t, PipeProtocol::kHeaderSize> m_headerBytes{};
  PipeProtocol::MessageHeader m_header;
  std::vector<std::uint8_t> m_body;
  std::optional<std::uint32_t> m_cachedId;
  std::shared_ptr<Device> m_cached;
  int m_inFlight = 0;
  std::size_t m_inFlightBytes = 0;
  bool m_readPaused = false;
  bool m_closed = false;
};

}  // namespace KelvoService
