/*
 * Drives one client connection as a chain of asynchronous operations on the server's port. A
 * header read leads to a body read when there is a body, then to a camera transfer, and reading
 * goes on without waiting for that transfer. Finished transfers, refusals and camera notices all
 * join one queue, which is written one message at a time. What the client holds is counted here
 * and on the server through Hold and Release, and those counts decide whether reading pauses.
 * Callbacks can still arrive after Shutdown, so the handlers have to cope with m_closed.
 */
#include "kelvoservice/server_client.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kelvoservice/device.h"
#include "kelvoservice/server.h"
#include "platform/completion_port.h"
#include "platform/system_error.h"

namespace KelvoService {

using namespace PipeProtocol;

namespace {

// The peer closed its end, or the socket was closed under the operation: the
// normal end of a client, not an error.
bool IsPeerGone(std::uint32_t error) { return error == EPIPE || error == ECANCELED; }

}  // namespace

// The callbacks capture a bare this. What keeps it valid is keepAlive, set from shared_from_this()
// before an operation starts, so the client must already be owned by a shared_ptr when Start is
// called.
ServerClient::ServerClient(Server& server, int fd)
    : m_server(server),
      m_fd(fd),
      m_readHeader([this](IoOperation& operation) { ReadHeaderComplete(operation); }),
      m_readBody([this](IoOperation& operation) { ReadBodyComplete(operation); }),
      m_write([this](IoOperation& operation) { WriteComplete(operation); }) {}

ServerClient::~ServerClient() {
  std::fprintf(stderr, "ServerClient shutdown.\n");
  // Shutdown leaves -1 here and an empty m_cached, so this cleanup is for a client destroyed
  // without it. Closing twice could hit a descriptor number that has since been reused.
  if (m_fd >= 0) {
    m_server.Port().Detach(m_fd);
    close(m_fd);
  }
  if (m_cached) m_cached->Close();
  // The client's last buffer has gone with its last packet. Freed memory
  // otherwise stays with the process, scattered between the buffers of
  // the clients still there: give the whole free pages back to the system.
  malloc_trim(0);
}

void ServerClient::Start() { DoRead(); }

void ServerClient::Shutdown() {
  if (m_closed) return;
  // Set before anything is torn down: from here on Queue drops messages and no read or write is
  // started.
  m_closed = true;
  m_server.Port().Detach(m_fd);
  close(m_fd);
  m_fd = -1;
  m_queue.clear();
  // Only the queued bytes are given back here. Those in m_inFlightBytes follow in
  // TransferComplete, so releasing them here too would count them twice.
  m_server.Release(m_queuedBytes);
  m_queuedBytes = 0;
  // The request buffer goes too; the transfers still in flight give theirs
  // back as they complete.
  std::vector<std::uint8_t>().swap(m_body);
  if (m_cached) {
    m_cached->Close();
    m_cached.reset();
    m_cachedId.reset();
  }
}

// Callers pass c_str() of a temporary string, which lives just as long as the call, so reason must
// not be kept.
void ServerClient::EndClient(const char* reason) {
  if (m_closed) return;
  std::fprintf(stderr, "%s\n", reason);
  m_server.RemoveClient(*this);
}

// Checked before a request is read, not when a reply is queued: transfers already in flight can
// still push m_queuedBytes past its bound.
bool ServerClient::IsThrottled() const {
  return m_inFlight >= kMaxTransfersInFlight || m_queuedBytes >= kMaxQueuedBytes || m_server.IsOverShare(HeldBytes());
}

void ServerClient::ResumeReading() {
  // Without the m_readPaused test, a second read could be started on m_readHeader while the first
  // is pending.
  if (m_readPaused && !IsThrottled()) ContinueReading();
}

void ServerClient::DoRead() {
  if (m_closed) return;
  m_readHeader.keepAlive = shared_from_this();
  if (!m_server.Port().Read(m_fd, m_headerBytes.data() + m_received,
                            static_cast<std::uint32_t>(kHeaderSize - m_received), &m_readHeader)) {
    // m_readHeader is a member that holds a shared_ptr to its own client. Left set after a failed
    // start, that cycle would keep the client alive for good.
    m_readHeader.keepAlive.reset();
    EndClient(Platform::SystemErrorText("DoRead ReadFile failed.", errno).c_str());
  }
}

void ServerClient::ContinueReading() {
  if (m_closed) return;
  // Reached after a whole request has been handled; partial reads call DoRead or ReadBody
  // directly. A pause therefore falls between requests and not inside one.
  if (IsThrottled()) {
    m_readPaused = true;
    return;
  }
  m_readPaused = false;
  DoRead();
}

void ServerClient::ReadHeaderComplete(IoOperation& operation) {
  // A read cancelled by Shutdown must not get as far as RemoveClient, which throws for a client
  // that is no longer listed.
  if (m_closed) return;
  if (operation.status == IoOperation::kFailed) {
    if (IsPeerGone(operation.errorCode)) {
      m_server.RemoveClient(*this);
    } else {
      EndClient(Platform::SystemErrorText("DoRead ReadFile failed.", static_cast<int>(operation.errorCode)).c_str());
    }
    return;
  }
  m_received += operation.byteCount;
  // The same operation serves the next read. A completion on one that is not pending is dropped,
  // so the reset must come before DoRead.
  operation.Reset();
  if (m_received < kHeaderSize) {
    DoRead();
    return;
  }
  // m_received counts header bytes and then body bytes, so it goes back to zero between the two.
  m_received = 0;
  m_header = DecodeHeader(m_headerBytes.data());
  // Lengths come from any local process: one that no request can have ends
  // the connection before anything is allocated for it.
  if (m_header.length > kMaxRequestLength) {
    EndClient("Request length too large, closing client.");
    return;
  }
  if (m_header.length > 0) {
    m_body.assign(m_header.length, 0);
    ReadBody();
    return;
  }
  m_body.clear();
  // Handled first, so that a transfer just started is already counted when ContinueReading checks
  // the bounds.
  HandleRequest();
  ContinueReading();
}

void ServerClient::ReadBody() {
  if (m_closed) return;
  m_readBody.keepAlive = shared_from_this();
  if (!m_server.Port().Read(m_fd, m_body.data() + m_received, m_header.length - m_received, &m_readBody)) {
    m_readBody.keepAlive.reset();
    EndClient(Platform::SystemErrorText("ReadBodyComplete failed.", errno).c_str());
  }
}

void ServerClient::ReadBodyComplete(IoOperation& operation) {
  if (m_closed) return;
  if (operation.status == IoOperation::kFailed) {
    if (IsPeerGone(operation.errorCode)) {
      m_server.RemoveClient(*this);
    } else {
      EndClient(Platform::SystemErrorText("ReadBodyComplete failed.", static_cast<int>(operation.errorCode)).c_str());
    }
    return;
  }
  m_received += operation.byteCount;
  operation.Reset();
  if (m_received < m_header.length) {
    ReadBody();
    return;
  }
  m_received = 0;
  HandleRequest();
  ContinueReading();
}

void ServerClient::HandleRequest() {
  // The body has been read by now, so a request of unknown kind is dropped without a reply and the
  // next header is still found in its place.
  if (!IsRequestKind(m_header.kind)) return;
  // Without a whole command block there is nothing to hand to the camera.
  if (m_header.length < kCommandBlockSize) {
    SendFailure();
    return;
  }
  std::shared_ptr<Device> device;
  try {
    device = GetCamera(m_header.cameraId);
  } catch (const Platform::SystemError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    SendFailure();
    return;
  }
  if (!device) {
    std::fprintf(stderr, "Bad camera in request.\n");
    SendFailure();
    return;
  }
  if (device->IsRemoved()) {
    SendFailure();
    return;
  }
  CommandBlock block;
  std::copy(m_body.begin(), m_body.begin() + kCommandBlockSize, block.begin());
  const std::span<const std::uint8_t> payload(m_body.data() + kCommandBlockSize, m_body.size() - kCommandBlockSize);
  // A read from the camera gets room for the largest answer, whatever the request carried.
  // Otherwise the length is what follows the command block: kCommandBlockSize + 100 gives 100.
  const std::uint32_t length =
      m_header.kind == kDataFromCamera ? kMaxDataSize : static_cast<std::uint32_t>(m_header.length - kCommandBlockSize);
  // Several transfers can be in flight, so each has its own operation on the heap, while reads and
  // writes reuse the members.
  auto operation = std::make_unique<IoOperation>([this](IoOperation& done) { TransferComplete(done); });
  operation->keepAlive = shared_from_this();
  try {
    device->Transfer(*operation, m_header, block, payload, length);
  } catch (const Platform::SystemError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    operation.reset();
    // Queued before the camera is removed, so this client sees its failed reply ahead of the
    // removal notice.
    SendFailure();
    m_server.RemoveCamera(*device);
    return;
  }
  // The buffer of the command, asked-for room included, counts until it
  // completes.
  operation->heldBytes = operation->transfer->scsi.data.capacity();
  m_inFlightBytes += operation->heldBytes;
  m_server.Hold(operation->heldBytes);
  // Ownership passes to the pending completion and TransferComplete takes it back. The counts rise
  // after Transfer returns, so the completion must not run inside that call.
  operation.release();
  ++m_inFlight;
}

std::shared_ptr<Device> ServerClient::GetCamera(std::uint32_t id) {
  // A removed camera still matches here and comes back marked, which HandleRequest then refuses
  // through IsRemoved().
  if (m_cachedId && *m_cachedId == id) return m_cached;
  if (m_cached) {
    m_cached->Close();
    m_cached.reset();
    m_cachedId.reset();
  }
  std::shared_ptr<Device> device = m_server.FindCamera(id);
  if (!device) return nullptr;
  // Opened before it is cached: if this throws, the cache stays empty and the next request tries
  // again.
  device->Open();
  m_cached = device;
  m_cachedId = id;
  return device;
}

void ServerClient::TransferComplete(IoOperation& operation) {
  const std::unique_ptr<IoOperation> owned(&operation);
  // No m_closed test here, because the server must get the bytes back even after Shutdown. Queue
  // and DoRead then do nothing for a closed client.
  --m_inFlight;
  m_inFlightBytes -= operation.heldBytes;
  m_server.Release(operation.heldBytes);
  TransferBuffer& buffer = *operation.transfer;
  if (operation.status == IoOperation::kFailed || !buffer.scsi.Succeeded()) {
    Queue({kFailed, buffer.sequence, buffer.cameraId, 0});
  } else {
    const std::uint32_t size =
        buffer.fromCamera ? std::min<std::uint32_t>(operation.byteCount, static_cast<std::uint32_t>(buffer.scsi.data.size())) : 0;
    // Header and data go out in one write, so no other message comes between.
    std::vector<std::uint8_t> data;
    if (size > 0) {
      data = std::move(buffer.scsi.data);
      // resize leaves the capacity alone. With a capacity of 65536, a 4-byte answer is shrunk,
      // while 40000 bytes stay put since 65536 is not above 80000.
      data.resize(size);
      // A short answer in a buffer made for the largest one would hold all
      // of it while it waits.
      if (data.capacity() > 2 * std::size_t{size}) data.shrink_to_fit();
    }
    Queue({kDone, buffer.sequence, buffer.cameraId, size}, std::move(data));
  }
  ResumeReading();
}

void ServerClient::SendFailure() { Queue({kFailed, m_header.sequence, m_header.cameraId, 0}); }

void ServerClient::NotifyCameraAttached(const Device& device) {
  Queue({kCameraAttached, kNotificationSequence, device.CameraId(), 0});
}

void ServerClient::NotifyCameraRemoved(const Device& device) {
  if (m_cached && m_cachedId && *m_cachedId == device.CameraId()) m_cached->MarkRemoved();
  Queue({kCameraRemoved, kNotificationSequence, device.CameraId(), 0});
}

void ServerClient::Queue(const MessageHeader& header, std::vector<std::uint8_t> data) {
  if (m_closed) return;
  // Counted by capacity and before the move, which empties data. WriteComplete works out the same
  // sum from the stored message, so both sides agree.
  const std::size_t bytes = kHeaderSize + data.capacity();
  m_queuedBytes += bytes;
  m_server.Hold(bytes);
  m_queue.push_back({EncodeHeader(header), std::move(data)});
  DoWrite();
}

void ServerClient::DoWrite() {
  if (m_closed || m_writing || m_queue.empty()) return;
  m_writing = true;
  m_write.keepAlive = shared_from_this();
  // The message stays at the front until WriteComplete because the write reads from its buffers.
  // Adding to the back of a deque does not move it.
  const Outgoing& front = m_queue.front();
  if (!m_server.Port().Write(m_fd, front.header.data(), kHeaderSize, front.data.data(),
                             static_cast<std::uint32_t>(front.data.size()), &m_write)) {
    m_writing = false;
    m_write.keepAlive.reset();
    EndClient(Platform::SystemErrorText("Write failed.", errno).c_str());
  }
}

void ServerClient::WriteComplete(IoOperation& operation) {
  m_writing = false;
  // Shutdown has emptied the queue by then, so front() below would be invalid.
  if (m_closed) return;
  const std::size_t bytes = kHeaderSize + m_queue.front().data.capacity();
  m_queuedBytes -= bytes;
  m_queue.pop_front();
  m_server.Release(bytes);
  if (operation.status == IoOperation::kFailed) {
    if (IsPeerGone(operation.errorCode)) {
      m_server.RemoveClient(*this);
    } else {
      EndClient(Platform::SystemErrorText("Write failed.", static_cast<int>(operation.errorCode)).c_str());
    }
    return;
  }
  operation.Reset();
  DoWrite();
  ResumeReading();
}

}  // namespace KelvoService
