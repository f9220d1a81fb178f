// The web services' speed. A multipart body with a 32 MiB file (warm in the
// page cache) must be built within twice the time of reading the file with
// read(2) and copying it once, measured in the same iterations; a whole
// sign-in through the session against an in-process responder on the loopback
// interface must take at most 1 ms at the median, printed beside a raw-socket
// round trip of the same request and reply. A 256 MiB firmware image
// downloaded from the loopback server and verified must take at most 1.5 times
// curl fetching it piped into sha1sum, same run; one metrics count at most 1.5
// times a bare settings read and write of one key in the same file. A story
// upload of 10 pictures (1080 x 1080 stacks of 12 images) to the loopback
// server must post within 1.3 times curl posting the same rewritten files as
// the same multipart forms, same run; the stack rewrites are timed apart and
// left out of the ratio.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "json/json.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/metrics/metrics_manager.h"
#include "pcapp/processing/stack_controller.h"
#include "pcapp/server/firmware_requests.h"
#include "pcapp/server/form_body.h"
#include "pcapp/server/request_factory.h"
#include "pcapp/server/server_session.h"
#include "pcapp/server/server_test_support.h"
#include "pcapp/server/upload_request.h"
#include "peer.h"
#include "platform/credential_store.h"

namespace WebBench {

using Clock = std::chrono::steady_clock;

// Fractional microseconds, so round trips shorter than a millisecond keep their detail;
// steady_clock does not jump when the system time is set.
double Microseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes the samples by value, so the sort leaves the caller's order alone. An even count gives the
// upper of the two middle samples: 30 samples give index 15, the 16th smallest. No samples give 0,
// which the ratio's guard below relies on.
double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Times peer and form body in turn within one iteration, so a slow spell of the machine falls on
// both, and compares their medians instead of the benchmark's own loop time, which covers the two
// together.
void BM_FormBodyOf32MiBFile(benchmark::State& state) {
  constexpr std::size_t kSize = std::size_t(32) << 20;
  QTemporaryDir folder;
  const std::string path = (folder.path() + "/picture.lfp").toStdString();
  std::vector<char> data(kSize);
  // Bytes that vary along the file yet come out the same in each run; the cast to char keeps the
  // low 8 bits of the shifted product.
  for (std::size_t i = 0; i < kSize; ++i) data[i] = char((i * 2654435761u) >> 13);
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, data.data(), kSize) != ssize_t(kSize)) state.SkipWithError("cannot write the file");
    close(fd);
  }
  // Both buffers are allocated and zero-filled before the loop, so the peer's time holds no first
  // touch of fresh memory.
  std::vector<char> readBuffer(kSize);
  std::vector<char> copy(kSize);
  std::vector<double> bodySamples;
  std::vector<double> peerSamples;
  for (auto _ : state) {
    // The peer: read(2) of the whole file, then one copy of its bytes.
    const Clock::time_point peerStart = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    std::size_t got = 0;
    // read(2) may return fewer bytes than asked for, so the loop goes on from where the last call
    // stopped; 0 (end of file) or an error ends it.
    while (got < kSize) {
      const ssize_t n = read(fd, readBuffer.data() + got, kSize - got);
      if (n <= 0) break;
      got += std::size_t(n);
    }
    close(fd);
    std::memcpy(copy.data(), readBuffer.data(), kSize);
    // Makes the copy count as used; otherwise the compiler could drop the memcpy, whose result
    // nobody reads.
    benchmark::DoNotOptimize(copy.data());
    peerSamples.push_back(Microseconds(peerStart));

    // The time runs from the empty form to the finished bytes. The body is destroyed at the end of
    // the iteration, after its sample was taken, so freeing it is not counted.
    const Clock::time_point start = Clock::now();
    FormBody body(FormBody::kMultipart);
    body.AddField("name", "Trip");
    body.AddFile("picture", path, "application/octet-stream");
    body.Finish();
    benchmark::DoNotOptimize(body.Body().constData());
    bodySamples.push_back(Microseconds(start));
    // The finished body holds the whole file plus the field and the part headers, so anything
    // below 32 MiB means that file bytes were lost.
    if (body.Body().size() < qsizetype(kSize)) state.SkipWithError("short body");
  }
  const double median = Median(bodySamples);
  const double peer = Median(peerSamples);
  state.counters["median_ms"] = median / 1000;
  state.counters["read_and_copy_median_ms"] = peer / 1000;
  // Medians of 12 ms against 8 ms would give 1.5, within the goal of 2. The goal is only printed
  // beside the ratio; nothing here fails when it is missed.
  state.counters["ratio_to_read_and_copy"] = peer > 0 ? median / peer : 0;
  state.counters["ratio_goal"] = 2;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}
BENCHMARK(BM_FormBodyOf32MiBFile)->Iterations(30)->Unit(benchmark::kMillisecond);

// Answers every HTTP request on its connections with the same sign-in reply,
// from a thread of its own.
class Responder {
 public:
  // The thread starts last, when the listener and the port are set, so Serve() never sees them
  // half made. Clients may connect as soon as the constructor returns: listen() has run, and the
  // kernel queues connections until accept4 takes them.
  Responder() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the kernel picks a free one; getsockname below reads
    // back which.
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 16);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  // The shutdown wakes the accept4 that Serve() may be blocked in, so its loop ends. The join then
  // also waits for the connection threads, which return only when their client closes or a
  // transfer fails, so clients must be gone before or they hold this up.
  ~Responder() {
    m_stop = true;
    shutdown(m_listener, SHUT_RDWR);
    close(m_listener);
    m_thread.join();
  }
  int Port() const { return m_port; }

  // Built once, with the Content-Length taken from the body itself. RawClient uses the same string
  // to know how many bytes to wait for, so both ends agree when the body is edited. The
  // initialization of function statics is thread-safe, which matters as connection threads call
  // this too.
  static const std::string& Reply() {
    static const std::string body =
        R"({"user":{"id":42,"authentication_token":"tok","first_name":"Ann","last_name":"Lee","avatar_url":"",)"
        R"("authentications":[]}})";
    static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
  }

 private:
  // One thread per connection, so a client that keeps its connection open does not hold up the
  // next one. Each thread owns its descriptor and closes it in Answer().
  void Serve() {
    std::vector<std::thread> connections;
    while (!m_stop) {
      const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      connections.emplace_back([fd] { Answer(fd); });
    }
    for (std::thread& connection : connections) connection.join();
  }

  // Reads a request head and its Content-Length body, answers, repeats.
  static void Answer(int fd) {
    // Turns off Nagle's algorithm, so a small reply goes out at once instead of waiting for an
    // earlier one to be acknowledged, which would show in the round trips.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Lives across requests: bytes received beyond one request stay here as the start of the next.
    std::string buffer;
    char chunk[8192];
    for (;;) {
      std::size_t head = buffer.find("\r\n\r\n");
      while (head == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        buffer.append(chunk, std::size_t(n));
        head = buffer.find("\r\n\r\n");
      }
      std::size_t length = 0;
      // The first letter is left out so that both "Content-Length" and "content-length" match; the
      // text is 15 characters long, hence the offset to the number. A match past the head belongs
      // to the body and is ignored, and without the field the body counts as empty.
      const std::size_t field = buffer.find("ontent-Length: ");
      if (field != std::string::npos && field < head) length = std::stoul(buffer.substr(field + 15));
      // The 4 is the blank line's "\r\n\r\n". RawClient's 40-byte body, for example, is complete
      // once 44 bytes from the head's end have arrived.
      while (buffer.size() < head + 4 + length) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        buffer.append(chunk, std::size_t(n));
      }
      buffer.erase(0, head + 4 + length);
      // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it SIGPIPE
      // would end the whole benchmark.
      if (send(fd, Reply().data(), Reply().size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return;
      }
    }
  }

  int m_listener = -1;
  int m_port = 0;
  // Atomic because the destructor sets it on one thread while Serve() reads it on another.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A raw client of the responder: one connection, one request and its reply per call.
class RawClient {
 public:
  // Connects and builds the request text once, so a timed round trip holds nothing but the send
  // and the receives.
  explicit RawClient(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const std::string body = R"({"user":{"login":"ann","password":"pw"}})";
    m_request = "POST /users/sign_in.json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  ~RawClient() { close(m_fd); }
  // Counts received bytes without parsing them. That works because one request is outstanding at a
  // time and the reply's length is known in advance; a reply may still arrive in several pieces.
  // False when the connection closes or fails first.
  bool RoundTrip() {
    if (send(m_fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) < 0) return false;
    std::size_t got = 0;
    char buffer[4096];
    while (got < Responder::Reply().size()) {
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got += std::size_t(n);
    }
    return true;
  }

 private:
  int m_fd = -1;
  std::string m_request;
};

// Each iteration takes one raw round trip and one session sign-in against the same responder, so
// the difference between the two medians is what the session adds to the bare sockets.
void BM_SignInAgainstInProcessResponder(benchmark::State& state) {
  ServerTest::EnsureApplication();
  ServerTest::ClearSettings();
  // Declared before the session and the raw client, so it is destroyed after them: its destructor
  // waits for connection threads that end when their clients close.
  Responder responder;
  ServerTest::UseEndpoints(QStringLiteral("http://127.0.0.1:%1/").arg(responder.Port()));
  ServerSession session;
  session.UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
  RawClient raw(responder.Port());
  QEventLoop loop;
  int signedIn = 0;
  // Both outcomes leave the event loop, but only a success raises the count, which is how the
  // iteration tells them apart once exec() has returned.
  QObject::connect(&session, &ServerSession::loginSuccessful, &loop, [&] {
    ++signedIn;
    loop.quit();
  });
  QObject::connect(&session, &ServerSession::loginFailure, &loop, [&] { loop.quit(); });
  std::vector<double> samples;
  std::vector<double> rawSamples;
  for (auto _ : state) {
    const Clock::time_point rawStart = Clock::now();
    if (!raw.RoundTrip()) state.SkipWithError("the raw round trip failed");
    rawSamples.push_back(Microseconds(rawStart));

    const int before = signedIn;
    const Clock::time_point start = Clock::now();
    session.login("ann", "pw");
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    samples.push_back(Microseconds(start));
    if (signedIn != before + 1) {
      state.SkipWithError("the sign-in failed");
      break;
    }
    // The finished request is deleted here, outside the timed part.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The samples are already in microseconds, so the goal of 1 ms is written as 1000.
  state.counters["median_us"] = Median(samples);
  state.counters["median_goal_us"] = 1000;
  state.counters["raw_round_trip_median_us"] = Median(rawSamples);
}
BENCHMARK(BM_SignInAgainstInProcessResponder)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace WebBench

namespace WebBench {

// The image is fetched and verified by the session, then by curl and sha1sum, from the same
// address on the same server. The expected hash comes from a local copy of the bytes, so both
// sides are checked against a value that neither of them produced.
void BM_FirmwareDownloadOf256MiB(benchmark::State& state) {
  ServerTest::EnsureApplication();
  ServerTest::LoopbackServer server(QString(), QString(), 3600);
  ServerTest::UseEndpoints(server.BaseUrl());
  constexpr qint64 kSize = qint64(256) << 20;
  server.Script("/fw.bin", json::Value::array({{{"fill", json::Value::array({kSize, "x"})},
                                                {"headers", json::Value::array({json::Value::array(
                                                                {"Content-Type", "application/octet-stream"})})}}}));
  const QString url = server.BaseUrl() + "fw.bin";
  const QString hash = Sha1HashText(QByteArray(kSize, 'x'));
  ServerSession session;
  session.UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
  TimeAgainstPeer(
      state, 1.5, double(kSize), [] {},
      [&] {
        // The pointer turns null when the request is deleted, and that is what the wait below
        // looks for. The request's end is thus noticed on failure too, when DownloadComplete does
        // not come.
        QPointer<FirmwareDownload> request =
            session.WithFactory([&](RequestFactory& f) { return f.CreateFirmwareDownload(url, hash); });
        // Stays false unless the completed image arrives with all 268435456 bytes, so a request
        // that merely goes away counts as an error.
        bool verified = false;
        QObject::connect(request, &FirmwareDownload::DownloadComplete,
                         [&](QByteArray image) { verified = image.size() == kSize; });
        session.StartRequest(request);
        ServerTest::WaitUntil([&] { return !request; }, 600000);
        if (!verified) state.SkipWithError("the image did not verify");
      },
      [&] {
        QProcess process;
        // sh takes the argument after the script as $0, so the address reaches curl as one quoted
        // word and is not parsed as shell text.
        process.start("sh", {"-c", "curl -s \"$0\" | sha1sum", url});
        process.waitForFinished(600000);
        // sha1sum prints the bare hex digest first, so the five characters in front of the digest
        // in the hash text are skipped before comparing.
        if (!process.readAll().startsWith(hash.mid(5).toLatin1())) state.SkipWithError("curl and sha1sum disagree");
      });
}
BENCHMARK(BM_FirmwareDownloadOf256MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Starts from a removed settings file and counts once before the timing, so the first timed count
// is not also the first after the removal.
void BM_MetricsIncrement(benchmark::State& state) {
  ServerTest::EnsureApplication();
  const QString path = MetricsManager::settingsPath();
  QFile::remove(path);
  MetricsManager::incrementCount("timesStarted");
  TimeAgainstPeer(
      state, 1.5, [] { MetricsManager::incrementCount("timesStarted"); },
      [&] {
        // A fresh QSettings on the same path per call, and a sync() to write the change out, make
        // this one read and write of the file. The peer counts under a key of its own,
        // "Metrics/bare", so it leaves the timesStarted count alone.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("Metrics/bare", settings.value("Metrics/bare", 0).toLongLong() + 1);
        settings.sync();
      });
}
BENCHMARK(BM_MetricsIncrement)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace WebBench

namespace WebBench {

// An upload that times its stack rewrites: from the report that a picture
// begins (the rewrite starts right after it) to the rewritten file's arrival.
class TimedUpload : public UploadRequest {
 public:
  // Each progress report overwrites the last time stamp, so the span measured in UploadPicture
  // starts at the most recent report.
  TimedUpload(IRequestSession* session, QString address) : UploadRequest(session, std::move(address)) {
    connect(this, &UploadRequest::Progress, [this] { m_lastReport = Clock::now(); });
  }
  // Called with the rewritten file, so the time since the last report is the rewrite's: a report
  // at 2.0 s and a file at 2.3 s add 0.3 s. The base class then posts the picture as usual,
  // outside that span. Without a target set, nothing is measured.
  void UploadPicture(QString path) override {
    if (rewriteSeconds) *rewriteSeconds += std::chrono::duration<double>(Clock::now() - m_lastReport).count();
    UploadRequest::UploadPicture(path);
  }
  // Outlives the request, which goes as soon as it completes.
  double* rewriteSeconds = nullptr;

 private:
  Clock::time_point m_lastReport = Clock::now();
};

// Posts ten rewritten pictures through the session, then the same forms with curl. The peer's
// files are rewritten once before the loop, while the upload rewrites its own in each iteration;
// TimedUpload measures that part so it can be subtracted.
void BM_StoryUploadOf10Pictures(benchmark::State& state) {
  namespace fs = std::filesystem;
  constexpr int kPictures = 10;
  constexpr int kSide = 1080;
  ServerTest::EnsureApplication();
  ServerTest::ClearSettings();
  ServerTest::LoopbackServer server(QString(), QString(), 3600);
  ServerTest::UseEndpoints(server.BaseUrl());
  // The ids scripted here, story 42 and upload 5, are the ones that curl's form fields name below,
  // so both sides post the same values. Change them together.
  server.Script("/stories.json", ServerTest::Json(R"([{"body_json": {"story": {"id": 42}}}])"));
  server.Script("/uploads.json", ServerTest::Json(R"([{"body_json": {"upload": {"id": 5}}}])"));
  server.Script("/pictures.json", ServerTest::Json(R"([{"body_json": {"picture": {"id": 1}}}])"));
  // Stays outside the block below, so the directory is removed only after the library inside it
  // has been destroyed.
  QTemporaryDir folder;
  {
    auto library = std::make_unique<Library>(fs::path(folder.path().toStdString()) / "library");
    EventHandle story(new Event(library.get()));
    std::vector<PictureHandle> pictures;
    std::vector<QString> rewritten;
    for (int n = 0; n < kPictures; ++n) {
      PictureHandle picture(new Picture(story.get(), 1, "IMG_" + std::to_string(n) + ".lfp", false, n % 4));
      ServerTest::WriteUploadPicture(picture, kSide, kSide, 12, n);
      picture->SetLambda(0.5f);
      picture->SetCaption("Picture " + std::to_string(n));
      picture->MarkImported();
      pictures.push_back(picture);
      // The peer's files: the same rewrite, done once here.
      const QString target = folder.path() + QStringLiteral("/peer-%1.lfp").arg(n);
      // Takes the picture's own settings, 0.5 and n % 4, so that the peer posts what the upload's
      // rewrite makes. A change to the picture above must be repeated here.
      UpdateStackWorker worker(QString::fromStdString(picture->GetLfpPath().string()),
                               QString::fromStdString(picture->GetStackPath().string()), 0.5f, n % 4, target, false,
                               nullptr, nullptr, nullptr);
      // The worker lives on the stack and is run directly on this thread, so it must not be
      // deleted by anyone else.
      worker.setAutoDelete(false);
      worker.run();
      rewritten.push_back(target);
    }
    // curl, one process and connection for all ten forms, like the upload.
    QStringList curl = {"-s", "-o", "/dev/null"};
    for (int n = 0; n < kPictures; ++n) {
      // --next begins a new request with options of its own, so the output option has to be given
      // again for each form after the first.
      if (n > 0) curl << "--next" << "-s" << "-o" << "/dev/null";
      curl << "-F" << "auth_token=token" << "-F" << "picture[upload_id]=5" << "-F" << "picture[story_id]=42" << "-F"
           << QStringLiteral("picture[caption]=Picture %1").arg(n) << "-F"
           << "picture[asset]=@" + rewritten[std::size_t(n)] + ";type=application/octet-stream"
           << server.BaseUrl() + "pictures.json";
    }

    ServerSession session;
    session.UseCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    // Signs the session in directly, without a sign-in request. The token must equal the
    // auth_token in curl's forms.
    LoginResponseData login;
    login.userId = "1";
    login.authToken = "token";
    login.fullName = "Bench";
    session.LoginSuccessful(login);
    double oursSeconds = 0;
    double peerSeconds = 0;
    double rewriteSeconds = 0;
    for (auto _ : state) {
      QPointer<TimedUpload> upload = new TimedUpload(&session, server.BaseUrl());
      // Belongs to this iteration; the upload writes to it through the pointer set below, apart
      // from the request, which is gone by the time the sum is read.
      double rewrites = 0;
      upload->rewriteSeconds = &rewrites;
      *upload->GetPictures() = pictures;
      bool complete = false;
      QObject::connect(upload, &UploadRequest::UploadComplete, [&] { complete = true; });
      const Clock::time_point start = Clock::now();
      session.StartRequest(upload);
      ServerTest::WaitUntil([&] { return complete; }, 600000);
      const double total = std::chrono::duration<double>(Clock::now() - start).count();
      if (!complete) {
        state.SkipWithError("the upload did not complete");
        break;
      }
      // The finished request is waited out before the peer's clock starts, so its cleanup does not
      // run into curl's time.
      ServerTest::WaitUntil([&] { return !upload; });
      const Clock::time_point peerStart = Clock::now();
      QProcess process;
      process.start("curl", curl);
      process.waitForFinished(600000);
      const double peer = std::chrono::duration<double>(Clock::now() - peerStart).count();
      if (process.exitCode() != 0) state.SkipWithError("curl failed");
      // With 5.0 s in total, 2.0 s of rewrites and 2.5 s for curl, the posts count as 3.0 s and
      // the ratio is 1.2, within 1.3.
      oursSeconds += total - rewrites;
      peerSeconds += peer;
      rewriteSeconds += rewrites;
      state.SetIterationTime(total - rewrites);
    }
    // At least 1, so the averages below never divide by zero.
    const double iterations = double(std::max<std::int64_t>(1, state.iterations()));
    // A ratio of sums over the iterations, so a longer iteration weighs more than it would in a
    // mean of ratios.
    state.counters["ratio"] = peerSeconds > 0 ? oursSeconds / peerSeconds : 0;
    state.counters["goal"] = 1.3;
    state.counters["rewrites_ms"] = rewriteSeconds / iterations * 1000;
    state.counters["posts_ms"] = oursSeconds / iterations * 1000;
    state.counters["curl_ms"] = peerSeconds / iterations * 1000;
    // The handles are let go while the library they were made from still exists.
    story.reset();
    pictures.clear();
  }
}
// With manual time the benchmark reports what SetIterationTime was given, the posts without the
// rewrites, instead of the whole loop including curl.
BENCHMARK(BM_StoryUploadOf10Pictures)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace WebBench
