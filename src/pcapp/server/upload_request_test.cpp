#include "pcapp/server/upload_request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimeZone>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json/json.h"
#include "lfe/foundation/image.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/master_document.h"
#include "lfe/lfp/refocus_stack.h"
#include "pcapp/library/event.h"
#include "pcapp/library/library.h"
#include "pcapp/library/picture_jobs.h"
#include "pcapp/library/selected_pictures.h"
#include "pcapp/server/request_factory.h"
#include "pcapp/server/server_test_fixture.h"
#include "util/util_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ServerTest;

// Width and height differ on purpose: a quarter turn shows as 48 by 64, which a square picture
// would hide.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// The view's selection as QML hands it to the session.
class Selection : public QObject, public ISelectedPictures {
  Q_OBJECT
  Q_INTERFACES(ISelectedPictures)

 public:
  // Keeps the flag of each call, so a test can tell both how often the list was asked for and with
  // what argument; the pictures are appended to whatever the caller's list holds.
  void GetSelectedPictures(std::vector<PictureHandle>& list, bool withoutParallaxEnabled) override {
    flags.push_back(withoutParallaxEnabled);
    list.insert(list.end(), pictures.begin(), pictures.end());
  }
  QVariant Variant() { return QVariant::fromValue<QObject*>(this); }

  std::vector<PictureHandle> pictures;
  std::vector<bool> flags;
};

// Stands in for the thumbnail job manager: the test emits its signals.
class Notifier : public IPictureJobs {
 public:
  // The upload uses the job manager only as a sender of ThumbnailGenerated and ThumbnailCanceled,
  // so the calls that would start work can stay empty.
  void EnqueueParallaxProcessing(int) override {}
  void GenerateThumbnail(const PictureHandle&) override {}
  void SlotGenerateThumbnail(int) override {}
  void SlotCheckForParallax(int) override {}
  void ReserveWorker() override {}
  void ReleaseWorker() override {}
};

// A clock that moves only when the test says so.
class TestClock : public UploadClock {
 public:
  // The time is shared with the test: the request takes ownership of the clock, and the test still
  // moves it through its own pointer. Without such a move the elapsed time stays at 0.
  explicit TestClock(std::shared_ptr<qint64> now) : m_now(std::move(now)) {}
  void Start() override { m_start = *m_now; }
  qint64 ElapsedMs() const override { return *m_now - m_start; }

 private:
  std::shared_ptr<qint64> m_now;
  qint64 m_start = 0;
};

// What an upload emitted, in order, and whether it completed.
struct Outcome {
  // One list for the three ending signals and Complete, so a single comparison checks their order
  // and that none came twice. Progress and time estimates are held apart because their number
  // depends on how the network cuts a post.
  std::vector<std::string> events;
  std::vector<std::pair<QString, float>> progress;
  std::vector<int> remaining;
  QString failure;
  ServerSession::UploadInfo info;
  int completes = 0;
};

// Owns what the requests of a test lean on: the temporary folder, the library, the story that
// holds the pictures and the notifier. The server belongs to the base fixture and is shared, so
// each test starts from a cleared one.
class UploadTest : public RequestsFixture {
 protected:
  void SetUp() override {
    RequestsFixture::SetUp();
    m_library = std::make_unique<Library>(m_dir.Path() / "library");
    m_story = new Event(m_library.get());
    m_notifier = std::make_shared<Notifier>();
    LoginResponseData login;
    login.userId = "7";
    login.authToken = "token-1";
    login.fullName = "Test User";
    // The login comes before ResetServer, which empties m_signals; a test that expects an exact
    // list of session signals then does not find those of the sign-in.
    m_session->LoginSuccessful(login);
    ResetServer();
  }

  void TearDown() override {
    // Pool work may still use the pictures, and its reports come back through the event loop. So
    // the pool is drained first, the loop turned next, and only then do the story and the library
    // go.
    QThreadPool::globalInstance()->waitForDone();
    Spin(20);
    m_story.reset();
    m_library.reset();
  }

  // Forgets what the server recorded and the signals of the session, and
  // scripts the replies of a good upload again.
  void ResetServer() {
    s_server->Clear();
    m_signals.clear();
    // One scripted reply can answer several posts: the test with three pictures posts three times
    // against the single entry for "/pictures.json". A test that needs a certain post to behave
    // differently scripts a longer list, one entry for each post in order.
    s_server->Script("/stories.json",
                     Json(R"([{"body_json": {"story": {"id": 42, "url": "https://pictures.example/s/42"}}}])"));
    s_server->Script("/uploads.json", Json(R"([{"body_json": {"upload": {"id": 1234567}}}])"));
    s_server->Script("/pictures.json", Json(R"([{"body_json": {"picture": {"id": 9}}}])"));
  }

  // A picture of the test camera with a stack file of two lambdas.
  PictureHandle AddPicture(float lambda, int turns, const std::string& caption) {
    // The counter is static and goes on from test to test, so no two pictures of a run share a
    // file name. It also goes to WriteUploadPicture.
    const int n = ++s_pictureCount;
    PictureHandle picture(new Picture(m_story.get(), 1, "IMG_000" + std::to_string(n) + ".lfp", false, turns));
    WriteUploadPicture(picture, kWidth, kHeight, 2, n);
    picture->SetLambda(lambda);
    picture->SetCaption(caption);
    picture->MarkImported();
    return picture;
  }

  // An upload made by the session's factory, wired to `outcome`, not started.
  QPointer<UploadRequest> MakeUpload(Outcome& outcome, const std::vector<PictureHandle>& pictures) {
    // The session or the cancel may delete the request, and the QPointer turns null then. Tests
    // use that both to wait for the end of a request and to avoid touching one that has gone.
    QPointer<UploadRequest> request =
        m_session->WithFactory([this](RequestFactory& factory) { return factory.CreateUploadRequest(m_notifier); });
    request->SetName("Trip");
    request->SetDescription("By the sea");
    *request->GetPictures() = pictures;
    Watch(request, outcome);
    return request;
  }

  // The lambdas hold the outcome by reference and have no context object, so they stay connected
  // for the life of the request. An outcome must therefore outlive every signal of the request it
  // watches.
  void Watch(UploadRequest* request, Outcome& outcome) {
    QObject::connect(request, &UploadRequest::Progress, [&outcome](QString, QString text, float percentage) {
      outcome.progress.emplace_back(text, percentage);
    });
    QObject::connect(request, &UploadRequest::UploadTimeRemaining,
                     [&outcome](QString, int seconds) { outcome.remaining.push_back(seconds); });
    QObject::connect(request, &UploadRequest::UploadFailure, [&outcome](QString, QString, QString message) {
      outcome.failure = message;
      outcome.events.push_back("UploadFailure");
    });
    QObject::connect(request, &UploadRequest::UploadComplete, [&outcome](ServerSession::UploadInfo info) {
      outcome.info = info;
      outcome.events.push_back("UploadComplete");
    });
    QObject::connect(request, &UploadRequest::UploadCanceled, [&outcome](ServerSession::UploadInfo info) {
      outcome.info = info;
      outcome.events.push_back("UploadCanceled");
    });
    QObject::connect(request, &UploadRequest::Complete, [&outcome](QString) {
      ++outcome.completes;
      outcome.events.push_back("Complete");
    });
  }

  // The recorded requests to a path, in arrival order.
  static std::vector<json::Value> Posts(const std::string& path) {
    std::vector<json::Value> posts;
    const json::Value all = s_server->Requests();
    for (const json::Value& record : all) {
      if (record["path"] == path) posts.push_back(record);
    }
    return posts;
  }

  // The map loses the order of the parts and folds repeated names into one; a caller that cares
  // passes `order`, which gets each name as it came, repeats included.
  static std::map<std::string, std::string> Fields(const json::Value& post, std::vector<std::string>* order = nullptr) {
    std::map<std::string, std::string> fields;
    for (const json::Value& part : post["multipart"]["parts"]) {
      const std::string name = part["name"].get<std::string>();
      if (order) order->push_back(name);
      fields[name] = FromBase64(part["data_b64"]).toStdString();
    }
    return fields;
  }

  // The form gives the file's whole path as its file name, so the answer leads back to the
  // temporary file and its folder. An empty string means the post had no such part.
  static std::string AssetFile(const json::Value& post) {
    for (const json::Value& part : post["multipart"]["parts"]) {
      if (part["name"] == "picture[asset]") return part["filename"].get<std::string>();
    }
    return {};
  }

  UtilTest::TempDir m_dir;
  std::unique_ptr<Library> m_library;
  EventHandle m_story;
  std::shared_ptr<Notifier> m_notifier;
  static inline int s_pictureCount = 0;
};

// Comparing the keys as a list checks the order of the members as well as their names.
std::vector<std::string> Keys(const json::Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The first member of that name anywhere in the document.
const json::Value* FindMember(const json::Value& value, const std::string& name) {
  // Looks at an object's own members before it goes deeper, and takes the first branch with a
  // match after that. The pointer leads into the given document, so it holds only while that
  // document lives and is not changed.
  if (value.is_object()) {
    if (value.contains(name)) return &value[name];
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (const json::Value* found = FindMember(it.value(), name)) return found;
    }
  } else if (value.is_array()) {
    for (const json::Value& item : value) {
      if (const json::Value* found = FindMember(item, name)) return found;
    }
  }
  return nullptr;
}

// Takes a file's path and answers for the folder around it. The mask keeps the permission bits and
// the three special bits and drops the file type, so the result compares directly with 0700; a
// folder that is gone gives 0, which fails that comparison.
mode_t FolderMode(const std::string& file) {
  struct stat info {};
  if (stat(fs::path(file).parent_path().c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The full path through the session, with three pictures that differ in what they carry: both
// times, neither time, and the import time alone. The same pictures vary the lambda and the turns,
// so a value taken from the wrong picture shows.
TEST_F(UploadTest, ThreePicturesBecomeOneStory) {
  const PictureHandle first = AddPicture(1.5f, 1, "Caf\xc3\xa9 \xe2\x98\x95");
  first->SetImportTime(QDateTime(QDate(2012, 6, 1), QTime(10, 20, 30), QTimeZone::utc()));
  // The capture time is given two hours ahead of UTC, so 22:05:09 must arrive as 20:05:09Z. The
  // import time above is already in UTC and must keep its reading.
  first->SetDate(QDateTime(QDate(2012, 5, 31), QTime(22, 5, 9), QTimeZone(3600 * 2)));
  const PictureHandle second = AddPicture(-0.5f, 0, "");
  const PictureHandle third = AddPicture(2.0f, 2, "third");
  third->SetImportTime(QDateTime(QDate(2013, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
  Selection selection;
  selection.pictures = {first, second, third};

  std::vector<std::pair<QString, float>> progress;
  std::vector<std::string> ends;
  QObject::connect(m_session.get(), &ServerSession::uploadProgress,
                   [&](QString, QString text, float percentage) { progress.emplace_back(text, percentage); });
  QObject::connect(m_session.get(), &ServerSession::uploadComplete, [&](QString uid) { ends.push_back(uid.toStdString()); });
  const QString uid = m_session->upload(selection.Variant(), "Trip \xc3\xa9t\xc3\xa9", QString(), true, false, "unused");
  // One entry shows that the session asked for the selection once, and its value that it asked
  // with false.
  EXPECT_EQ(selection.flags, std::vector<bool>{false});
  EXPECT_EQ(m_session->getActiveUploadUid(), uid);
  ASSERT_TRUE(WaitUntil([&] { return !ends.empty(); }));
  EXPECT_EQ(ends, std::vector<std::string>{uid.toStdString()});
  EXPECT_EQ(m_session->getUploadUrl(uid), "https://pictures.example/s/42");
  EXPECT_EQ(m_session->getUploadName(uid), QString::fromUtf8("Trip \xc3\xa9t\xc3\xa9"));
  EXPECT_FALSE(m_session->uploadPostedToFacebook(uid));
  EXPECT_TRUE(m_session->getActiveUploadUid().isEmpty());

  // The start, then one report at the start of each picture.
  ASSERT_EQ(progress.size(), 4u);
  // Two reports at 0 come from two places: Start makes the first, and NextPicture makes the second
  // when it takes up picture one.
  EXPECT_EQ(progress[0], std::make_pair(QString("Uploading 1 of 3"), 0.0f));
  EXPECT_EQ(progress[1], std::make_pair(QString("Uploading 1 of 3"), 0.0f));
  EXPECT_EQ(progress[2].first, "Uploading 2 of 3");
  EXPECT_NEAR(progress[2].second, 33.33f, 0.01f);
  EXPECT_EQ(progress[3].first, "Uploading 3 of 3");
  EXPECT_NEAR(progress[3].second, 66.67f, 0.01f);

  const std::vector<json::Value> stories = Posts("/stories.json");
  ASSERT_EQ(stories.size(), 1u);
  EXPECT_EQ(Keys(stories[0]["json"]), (std::vector<std::string>{"story", "auth_token"}));
  EXPECT_EQ(Keys(stories[0]["json"]["story"]), (std::vector<std::string>{"name", "description", "is_public"}));
  EXPECT_EQ(stories[0]["json"]["story"]["name"], "Trip \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(stories[0]["json"]["story"]["description"], "");
  EXPECT_EQ(stories[0]["json"]["story"]["is_public"], true);
  EXPECT_EQ(stories[0]["json"]["auth_token"], "token-1");
  const std::vector<json::Value> uploads = Posts("/uploads.json");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["json"], Json(R"({"upload": {"picture_count": 3}, "auth_token": "token-1"})"));

  const std::vector<json::Value> posts = Posts("/pictures.json");
  ASSERT_EQ(posts.size(), 3u);
  const std::vector<std::string> withTimes = {"auth_token",         "picture[upload_id]",   "picture[story_id]",
                                              "picture[caption]",   "picture[import_time]", "picture[capture_time]",
                                              "picture[asset]"};
  const struct {
    std::vector<std::string> names;
    std::string caption, importTime, captureTime;
    float lambda;
    bool turned;
  } expected[] = {
      {withTimes, "Caf\xc3\xa9 \xe2\x98\x95", "2012-06-01T10:20:30Z", "2012-05-31T20:05:09Z", 1.5f, true},
      {{"auth_token", "picture[upload_id]", "picture[story_id]", "picture[caption]", "picture[asset]"},
       "", "", "", -0.5f, false},
      {{"auth_token", "picture[upload_id]", "picture[story_id]", "picture[caption]", "picture[import_time]",
        "picture[asset]"},
       "third", "2013-01-02T03:04:05Z", "", 2.0f, false},
  };
  std::set<std::string> files;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(posts[i]["multipart"]["defects"].empty());
    std::vector<std::string> order;
    std::map<std::string, std::string> fields = Fields(posts[i], &order);
    // The exact list also proves what is absent: a picture without a valid time must not send an
    // empty field for it, which the checks of single values below pass over.
    EXPECT_EQ(order, expected[i].names);
    EXPECT_EQ(fields["auth_token"], "token-1");
    EXPECT_EQ(fields["picture[upload_id]"], "1234567");
    EXPECT_EQ(fields["picture[story_id]"], "42");
    EXPECT_EQ(fields["picture[caption]"], expected[i].caption);
    if (!expected[i].importTime.empty()) {
      EXPECT_EQ(fields["picture[import_time]"], expected[i].importTime);
    }
    if (!expected[i].captureTime.empty()) {
      EXPECT_EQ(fields["picture[capture_time]"], expected[i].captureTime);
    }
    for (const json::Value& part : posts[i]["multipart"]["parts"]) {
      if (part["name"] == "picture[asset]") {
        EXPECT_EQ(part["content_type"], "application/octet-stream");
      }
    }
    const std::string asset = AssetFile(posts[i]);
    files.insert(asset);
    EXPECT_FALSE(fs::exists(asset)) << "left behind";
    // The folder belongs to the request and not to the session, so its absence shows that nothing
    // still holds it after the upload has ended.
    EXPECT_FALSE(fs::exists(fs::path(asset).parent_path())) << "folder left behind";

    // The posted file as the picture files' own reader and the stack reader see it.
    const fs::path copy = m_dir.Path() / ("posted" + std::to_string(i) + ".lfp");
    std::ofstream(copy, std::ios::binary) << fields["picture[asset]"];
    // The picture files' own Python reader, run by the server (no fork here).
    const json::Value described = s_server->Command({{"cmd", "describe"},
                                                     {"reader", KELVO_LFP_PY},
                                                     {"bytes_b64", Base64(QByteArray::fromStdString(
                                                                       fields["picture[asset]"]))}});
    const std::string text = json::Write(described);
    EXPECT_FALSE(described.contains("error")) << text;
    const json::Value* lambda = FindMember(described, "defaultLambda");
    ASSERT_NE(lambda, nullptr) << text.substr(0, 2000);
    // 1.5, -0.5 and 2.0 have exact binary forms, so the float written and the double read back can
    // be compared for equality without a tolerance.
    EXPECT_EQ(lambda->get<double>(), expected[i].lambda);
    const std::shared_ptr<LFEIO::QRefocusStack> stack = LFEIO::QRefocusStack::Load(copy.wstring(), -1, nullptr);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->defaultLambda, expected[i].lambda);
    // Only the picture with one quarter turn swaps its sides. The third has two turns, a half
    // turn, and keeps 64 by 48.
    const QSize size = expected[i].turned ? QSize(kHeight, kWidth) : QSize(kWidth, kHeight);
    EXPECT_EQ(QSize(stack->displayWidth, stack->displayHeight), size);
    EXPECT_EQ(stack->images.at(0).second.size(), size);
  }
  EXPECT_EQ(files.size(), 3u) << "a file name used twice";
}


// An upload without pictures still makes its story and its record and then ends. The rows vary
// only the Facebook choice; the second one has a null message with the post switched on, which
// must reach the server as an empty text and not as no post.
TEST_F(UploadTest, EmptyListMakesStoryAndRecordWithTheFacebookRule) {
  const struct {
    const char* what;
    bool postToFacebook;
    QString message;
    const char* upload;
  } rows[] = {
      {"no Facebook post", false, "ignored", R"({"picture_count": 0})"},
      {"Facebook post without message", true, QString(),
       R"({"picture_count": 0, "post_to_facebook": true, "facebook_message": ""})"},
      {"Facebook post with message", true, QString::fromUtf8("Look \xc3\xa0 this"),
       R"({"picture_count": 0, "post_to_facebook": true, "facebook_message": "Look \u00e0 this"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ResetServer();
    std::vector<std::pair<QString, float>> progress;
    std::vector<QString> ends;
    QObject rowScope;  // ends the connections with the row
    QObject::connect(m_session.get(), &ServerSession::uploadProgress, &rowScope,
                     [&](QString, QString text, float percentage) { progress.emplace_back(text, percentage); });
    QObject::connect(m_session.get(), &ServerSession::uploadComplete, &rowScope, [&](QString uid) { ends.push_back(uid); });
    // No selection object: nothing to upload.
    const QString uid = m_session->upload(QVariant(), "Empty", "none", false, row.postToFacebook, row.message);
    ASSERT_TRUE(WaitUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(m_session->uploadPostedToFacebook(uid), row.postToFacebook);
    ASSERT_FALSE(progress.empty());
    // With no pictures the share would be 0 divided by 0; the report must be a plain 0.
    EXPECT_EQ(progress[0].second, 0.0f);
    const std::vector<json::Value> uploads = Posts("/uploads.json");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["json"]["upload"], Json(row.upload));
    EXPECT_EQ(Keys(uploads[0]["json"]["upload"]), Keys(Json(row.upload)));
    EXPECT_TRUE(Posts("/pictures.json").empty());
  }
}

// Feeds the story step with replies of many shapes. A missing or unusable url costs only the url,
// which is then built from the id, while anything that leaves no usable id must stop the upload
// before the record is posted.
TEST_F(UploadTest, StoryRepliesAreOutsideInput) {
  const QString base = s_server->BaseUrl();
  const struct {
    const char* what;
    const char* reply;
    bool fails;
    QString url;  // of the info, when the upload goes on
  } rows[] = {
      {"no url", R"({"body_json": {"story": {"id": 42}}})", false, base + "stories/42"},
      {"a url that is no address", R"x({"body_json": {"story": {"id": 42, "url": "javascript:alert(1)"}}})x", false,
       base + "stories/42"},
      {"a url that is no text", R"({"body_json": {"story": {"id": 42, "url": 17}}})", false, base + "stories/42"},
      {"a large id", R"({"body_json": {"story": {"id": 1234567}}})", false, base + "stories/1234567"},
      {"a body that is no JSON", R"({"body": "<html>oops</html>"})", true, {}},
      {"an empty body", R"({"body": ""})", true, {}},
      {"no story", R"({"body_json": {"id": 42}})", true, {}},
      {"an id as text", R"({"body_json": {"story": {"id": "42"}}})", true, {}},
      {"a negative id", R"({"body_json": {"story": {"id": -42}}})", true, {}},
      {"a fractional id", R"({"body_json": {"story": {"id": 4.5}}})", true, {}},
      {"a huge id", R"({"body_json": {"story": {"id": 1e300}}})", true, {}},
      {"a story that is a list", R"({"body_json": {"story": [42]}})", true, {}},
      {"a server error", R"({"status": 500, "body_json": {"story": {"id": 42}}})", true, {}},
      {"a cut connection", R"({"body": "{\"story\": {\"id\": 42}}", "cut_after": 5})", true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The server is cleared without the usual script, so each row's story reply is the only one,
    // and the record count below belongs to this row alone.
    s_server->Clear();
    s_server->Script("/stories.json", Json((std::string("[") + row.reply + "]").c_str()));
    s_server->Script("/uploads.json", Json(R"([{"body_json": {"upload": {"id": 5}}}])"));
    Outcome outcome;
    QPointer<UploadRequest> request = MakeUpload(outcome, {});
    m_session->StartRequest(request);
    ASSERT_TRUE(WaitUntil([&] { return !outcome.events.empty(); }));
    if (row.fails) {
      EXPECT_EQ(outcome.events, std::vector<std::string>{"UploadFailure"});
      EXPECT_FALSE(outcome.failure.isEmpty());
      EXPECT_TRUE(Posts("/uploads.json").empty());
      ASSERT_TRUE(request);
      EXPECT_FALSE(request->IsActive());
      // A failed request stays alive so that it can be restarted; only the cancel lets it go,
      // which the QPointer then shows.
      m_session->cancelRequest(request->uid());
      EXPECT_TRUE(WaitUntil([&] { return !request; }));
    } else {
      EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadComplete", "Complete"}));
      EXPECT_EQ(outcome.info.url, row.url);
      EXPECT_EQ(Posts("/uploads.json").size(), 1u);
    }
  }
}

// Each row fails one phase once and restarts. The counts show what is sent again: when the second
// of three pictures fails, "two" is posted twice, which makes 4 picture posts against one story
// and one record; when the record fails, 2 records go with one story and 3 pictures.
TEST_F(UploadTest, RestartResumesOnlyTheFailedPost) {
  const struct {
    const char* what;
    const char* path;
    const char* replies;
    std::size_t stories, uploads, pictures;
  } rows[] = {
      {"a picture post fails", "/pictures.json", R"([{}, {"status": 500}, {}])", 1, 1, 4},
      {"the record post fails", "/uploads.json",
       R"([{"status": 500}, {"body_json": {"upload": {"id": 5}}}])", 1, 2, 3},
      {"the story post fails", "/stories.json",
       R"([{"status": 503}, {"body_json": {"story": {"id": 6}}}])", 2, 1, 3},
  };
  const std::vector<PictureHandle> pictures = {AddPicture(0.0f, 0, "one"), AddPicture(0.0f, 0, "two"),
                                               AddPicture(0.0f, 0, "three")};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ResetServer();
    // Replaces only the script of the failing path; the other two keep the good replies from
    // ResetServer.
    s_server->Script(row.path, Json(row.replies));
    Outcome outcome;
    QPointer<UploadRequest> request = MakeUpload(outcome, pictures);
    m_session->StartRequest(request);
    ASSERT_TRUE(WaitUntil([&] { return !outcome.events.empty(); }));
    EXPECT_EQ(outcome.events, std::vector<std::string>{"UploadFailure"});
    // A failed upload no longer counts as the active one, though the request itself is still there
    // for the restart.
    EXPECT_TRUE(m_session->getActiveUploadUid().isEmpty());
    ASSERT_TRUE(request);
    m_session->restartRequest(request->uid());
    ASSERT_TRUE(WaitUntil([&] { return outcome.completes > 0; }));
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadFailure", "UploadComplete", "Complete"}));
    EXPECT_EQ(Posts("/stories.json").size(), row.stories);
    EXPECT_EQ(Posts("/uploads.json").size(), row.uploads);
    const std::vector<json::Value> posts = Posts("/pictures.json");
    ASSERT_EQ(posts.size(), row.pictures);
    std::vector<std::string> captions;
    std::set<std::string> files;
    for (const json::Value& post : posts) {
      captions.push_back(Fields(post)["picture[caption]"]);
      files.insert(AssetFile(post));
    }
    if (row.pictures == 4) {
      EXPECT_EQ(captions, (std::vector<std::string>{"one", "two", "two", "three"}));
    } else {
      EXPECT_EQ(captions, (std::vector<std::string>{"one", "two", "three"}));
    }
    // As many names as posts means that the repeated picture was rewritten into a new file instead
    // of sending the old one.
    EXPECT_EQ(files.size(), posts.size()) << "a post again reused its temporary file";
  }
}

// A 401 is handled differently from other errors: the session asks for a sign-in, and the upload
// neither fails nor ends but stays the active one. After the restart the count is 3: picture one,
// the refused post of picture two, and picture two again.
TEST_F(UploadTest, SignInDemandMidUploadWaitsForTheRestart) {
  s_server->Script("/pictures.json", Json(R"([{}, {"status": 401, "body": "{}"}, {}])"));
  Outcome outcome;
  QPointer<UploadRequest> request =
      MakeUpload(outcome, {AddPicture(0.0f, 0, "one"), AddPicture(0.0f, 0, "two")});
  m_session->StartRequest(request);
  ASSERT_TRUE(WaitUntil([&] { return !m_signals.empty(); }));
  // Turns the loop a while longer, so that a failure signal sent after the sign-in demand would
  // still be caught by the checks below.
  Spin(200);
  EXPECT_EQ(m_signals, std::vector<std::string>{"authenticationRequired"});
  EXPECT_TRUE(outcome.events.empty()) << "neither failed nor complete";
  ASSERT_TRUE(request);
  EXPECT_EQ(m_session->getActiveUploadUid(), request->uid());
  m_session->restartRequest(request->uid());
  ASSERT_TRUE(WaitUntil([&] { return outcome.completes > 0; }));
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadComplete", "Complete"}));
  EXPECT_EQ(Posts("/pictures.json").size(), 3u);
}

// Puts the reasons to wait or pass over a picture into one list, in an order where each must be
// settled before the next is reached. Only "waited" and "last" may be posted.
TEST_F(UploadTest, PicturesStillProcessingWaitForTheirReport) {
  const PictureHandle waited = AddPicture(0.0f, 0, "waited");
  const PictureHandle deleted = AddPicture(0.0f, 0, "deleted");
  const PictureHandle broken = AddPicture(0.0f, 0, "broken");
  const PictureHandle dropped = AddPicture(0.0f, 0, "dropped");
  const PictureHandle last = AddPicture(0.0f, 0, "last");
  waited->SetProcessing(true);
  deleted->MarkForDeletion();
  broken->SetBroken(true);
  dropped->SetProcessing(true);
  Outcome outcome;
  QPointer<UploadRequest> request = MakeUpload(outcome, {waited, deleted, broken, dropped, last});
  m_session->StartRequest(request);
  ASSERT_TRUE(WaitUntil([&] { return Posts("/uploads.json").size() == 1; }));
  Spin(300);
  EXPECT_TRUE(Posts("/pictures.json").empty());
  // Both kinds of report are sent for a picture that is in the list but not yet its turn; neither
  // may start or skip the one being waited for. The pid goes out as an unsigned number in the
  // variant, which the slot must still read.
  emit m_notifier->ThumbnailGenerated(QVariant::fromValue(uint(last->GetPid())));
  emit m_notifier->ThumbnailCanceled(last->GetPid());
  Spin(300);
  EXPECT_TRUE(Posts("/pictures.json").empty()) << "a report for another picture";
  emit m_notifier->ThumbnailGenerated(QVariant::fromValue(uint(waited->GetPid())));
  ASSERT_TRUE(WaitUntil([&] { return Posts("/pictures.json").size() == 1; }));
  // The deleted and the broken pictures are passed over; the next waits.
  Spin(300);
  EXPECT_EQ(Posts("/pictures.json").size(), 1u);
  EXPECT_TRUE(outcome.events.empty());
  // The upload now stands at "dropped", since "deleted" and "broken" needed no report. Cancelling
  // its thumbnail moves the upload on to "last", which is not processing and is posted at once.
  emit m_notifier->ThumbnailCanceled(dropped->GetPid());
  ASSERT_TRUE(WaitUntil([&] { return outcome.completes > 0; }));
  std::vector<std::string> captions;
  for (const json::Value& post : Posts("/pictures.json")) captions.push_back(Fields(post)["picture[caption]"]);
  EXPECT_EQ(captions, (std::vector<std::string>{"waited", "last"}));
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadComplete", "Complete"}));
}

// Holds every thread of the global pool until released.
class PoolBlock {
 public:
  // Fills the pool with as many tasks as it has threads and returns only when all of them run, so
  // work started afterwards must queue. It needs every thread free in the end: a second block made
  // while one still holds the pool would never return.
  PoolBlock() {
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
      QThreadPool::globalInstance()->start([this] {
        m_started.release();
        m_release.acquire();
      });
    }
    // Waiting for every start matters: a task still in the queue would leave a thread open for the
    // rewrite that the test wants held back.
    m_started.acquire(threads);
    m_count = threads;
  }
  ~PoolBlock() { Release(); }
  void Release() {
    // The count drops to 0 after the first call, so the destructor may call again after an
    // explicit release without adding permits.
    m_release.release(m_count);
    m_count = 0;
  }

 private:
  QSemaphore m_started;
  QSemaphore m_release;
  int m_count = 0;
};

// Cancels at the second of three pictures, either in its rewrite or in its post. With no reply
// running, both signals must come inside the cancel call; with one running, Complete has to wait
// for its end, whether that end is good, an error or a demand to sign in.
TEST_F(UploadTest, CancelEndsAtOnceOrWithTheRunningReply) {
  const struct {
    const char* what;
    const char* secondPost;  // empty: cancel while the second picture's stack is rewritten
    bool completeAtOnce;
  } rows[] = {
      {"during a rewrite", "", true},
      {"during a post", R"({"body": "{\"picture\": {}}", "pace": [1, 0.1]})", false},
      {"during a post that fails", R"({"status": 500, "body": "{\"error\": 1}", "pace": [1, 0.1]})", false},
      {"during a post that asks for a sign-in", R"({"status": 401, "body": "{\"error\": 1}", "pace": [1, 0.1]})",
       false},
  };
  const std::vector<PictureHandle> pictures = {AddPicture(0.0f, 0, "one"), AddPicture(0.0f, 0, "two"),
                                               AddPicture(0.0f, 0, "three")};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ResetServer();
    const bool duringRewrite = std::string(row.secondPost).empty();
    s_server->Script("/pictures.json",
                     Json((std::string("[{}, ") + (duringRewrite ? "{}" : row.secondPost) + ", {}]").c_str()));
    Outcome outcome;
    QPointer<UploadRequest> request = MakeUpload(outcome, pictures);
    std::unique_ptr<PoolBlock> block;
    if (duringRewrite) {
      // The first post's reply ends; the second rewrite waits for the pool.
      QObject::connect(request, &UploadRequest::Progress, [&](QString, QString text, float) {
        // NextPicture emits this report just before it starts the rewrite, so the pool is full by
        // the time the rewrite is queued. The test on `block` is needed because progress of the
        // post repeats the same text.
        if (text == "Uploading 2 of 3" && !block) block = std::make_unique<PoolBlock>();
      });
    }
    m_session->StartRequest(request);
    ASSERT_TRUE(WaitUntil([&] { return Posts("/pictures.json").size() == (duringRewrite ? 1u : 2u); }));
    if (duringRewrite) {
      // The first post is recorded before its reply ends, so the count alone does not show that
      // the second picture was reached; the block does.
      ASSERT_TRUE(WaitUntil([&] { return block != nullptr; }));
    }
    ASSERT_TRUE(request);
    // Read while the request lives, because the path is needed at the end, after the request has
    // gone.
    const QString folder = request->TemporaryFolder();
    // FolderMode looks at the folder around a path, so any name inside will do; "x" need not
    // exist.
    EXPECT_EQ(FolderMode(folder.toStdString() + "/x"), mode_t(0700));
    m_session->cancelRequest(request->uid());
    if (row.completeAtOnce) {
      EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadCanceled", "Complete"}));
    } else {
      EXPECT_EQ(outcome.events, std::vector<std::string>{"UploadCanceled"});
    }
    if (block) block->Release();
    ASSERT_TRUE(WaitUntil([&] { return !request; }));
    // The rewrite holds the folder too, so the folder can go only after the pool has finished. The
    // tasks of the block also use its semaphores, which is why the block is destroyed after this.
    QThreadPool::globalInstance()->waitForDone();
    Spin(300);
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadCanceled", "Complete"}));
    EXPECT_EQ(Posts("/pictures.json").size(), duringRewrite ? 1u : 2u) << "a post after the cancel";
    EXPECT_TRUE(m_signals.empty()) << "a cancelled upload asked for a sign-in";
    EXPECT_FALSE(QFileInfo::exists(folder)) << "temporary folder left behind";
    block.reset();
  }
}

// A cancel while a picture's stack is rewritten holds when the rewrite ends
// after it: the picture is not posted.
TEST_F(UploadTest, ARewriteThatEndsAfterTheCancelPostsNothing) {
  Outcome outcome;
  QPointer<UploadRequest> request = MakeUpload(outcome, {AddPicture(0.0f, 0, "one")});
  // The pool is held from before the start, so the story and record posts can run while the first
  // rewrite is sure to stay in the queue.
  PoolBlock block;
  request->Start();
  // The folder is made just before the rewrite is handed over, so a path here means the upload has
  // come to that step.
  ASSERT_TRUE(WaitUntil([&] { return !request->TemporaryFolder().isEmpty(); }));
  request->Cancel();
  block.Release();
  QThreadPool::globalInstance()->waitForDone();
  Spin(300);
  EXPECT_TRUE(Posts("/pictures.json").empty());
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadCanceled", "Complete"}));
  // Started here, not by the session: nothing else lets go of it.
  delete request.data();
}

// A picture's rewritten file goes once its post is answered, before the next
// picture is posted: a long upload keeps one stack in the temporary folder.
TEST_F(UploadTest, EachRewrittenFileGoesBeforeTheNextPictureIsPosted) {
  // The second reply is slowed down, which keeps the upload running while the test looks at the
  // first picture's file.
  s_server->Script("/pictures.json", Json(R"([{}, {"body": "{\"picture\": {}}", "pace": [1, 0.1]}])"));
  Outcome outcome;
  QPointer<UploadRequest> request = MakeUpload(outcome, {AddPicture(0.0f, 0, "one"), AddPicture(0.0f, 0, "two")});
  m_session->StartRequest(request);
  ASSERT_TRUE(WaitUntil([&] { return Posts("/pictures.json").size() == 2; }));
  const std::vector<json::Value> posts = Posts("/pictures.json");
  // The first file must be gone while the second post still runs; looking after the end would
  // prove less, since the whole folder goes then.
  EXPECT_FALSE(fs::exists(AssetFile(posts[0])));
  EXPECT_TRUE(outcome.events.empty());
  ASSERT_TRUE(WaitUntil([&] { return outcome.completes > 0; }));
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadComplete", "Complete"}));
}

// Both requests number their files from one, so the names inside can be equal; what keeps them
// apart is a folder for each request. The same picture goes through both, so equal bytes show that
// neither disturbed the other's file.
TEST_F(UploadTest, TwoUploadsAtOnceShareNoFile) {
  // Slow replies keep both posts open, so both folders still exist when their modes are read.
  s_server->Script("/pictures.json", Json(R"([{"body": "{}", "pace": [1, 0.3]}])"));
  const PictureHandle picture = AddPicture(0.0f, 0, "same");
  Outcome first;
  Outcome second;
  QPointer<UploadRequest> a = MakeUpload(first, {picture});
  QPointer<UploadRequest> b = MakeUpload(second, {picture});
  m_session->StartRequest(a);
  m_session->StartRequest(b);
  ASSERT_TRUE(WaitUntil([&] { return Posts("/pictures.json").size() == 2; }));
  const std::vector<json::Value> posts = Posts("/pictures.json");
  const std::string fileA = AssetFile(posts[0]);
  const std::string fileB = AssetFile(posts[1]);
  EXPECT_NE(fs::path(fileA).parent_path(), fs::path(fileB).parent_path());
  EXPECT_EQ(FolderMode(fileA), mode_t(0700));
  EXPECT_EQ(FolderMode(fileB), mode_t(0700));
  EXPECT_EQ(Fields(posts[0])["picture[asset]"], Fields(posts[1])["picture[asset]"]);
  ASSERT_TRUE(WaitUntil([&] { return first.completes > 0 && second.completes > 0 && !a && !b; }));
  EXPECT_FALSE(fs::exists(fs::path(fileA).parent_path()));
  EXPECT_FALSE(fs::exists(fs::path(fileB).parent_path()));
}

// On Unix Qt takes the temporary folder from TMPDIR, so a path that does not exist makes the first
// rewrite fail. The upload must say which folder is missing and must not fall back to a file in
// the current folder.
TEST_F(UploadTest, NoTemporaryFolderFailsWithoutAFixedName) {
  const bool had = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray saved = qgetenv("TMPDIR");
  const fs::path missing = m_dir.Path() / "no-such-folder";
  qputenv("TMPDIR", QByteArray::fromStdString(missing.string()));
  Outcome outcome;
  QPointer<UploadRequest> request = MakeUpload(outcome, {AddPicture(0.0f, 0, "one")});
  m_session->StartRequest(request);
  const bool ended = WaitUntil([&] { return !outcome.events.empty(); });
  // Put back before the first assertion that can leave the test, or a failure here would carry the
  // missing folder into the tests that follow. A variable that was not set is removed and not set
  // to an empty text.
  if (had) {
    qputenv("TMPDIR", saved);
  } else {
    qunsetenv("TMPDIR");
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(outcome.events, std::vector<std::string>{"UploadFailure"});
  EXPECT_NE(outcome.failure.indexOf(QString::fromStdString(missing.string())), -1) << outcome.failure.toStdString();
  EXPECT_TRUE(Posts("/pictures.json").empty());
  EXPECT_FALSE(fs::exists("tmp.lfp"));
  EXPECT_FALSE(fs::exists(missing));
  // With the folder back, a restart goes on.
  m_session->restartRequest(request->uid());
  ASSERT_TRUE(WaitUntil([&] { return outcome.completes > 0; }));
  EXPECT_EQ(Posts("/pictures.json").size(), 1u);
}

// Calls the progress slot directly with a clock of its own, so each rate is known in advance. The
// clock stands at 0 during the real posts, so reports from the network itself stay under the
// one-second limit and add nothing to the samples.
TEST_F(UploadTest, ProgressAndTimeLeftDuringAPost) {
  s_server->Script("/pictures.json", Json(R"([{}, {"body": "{}", "pace": [1, 0.2]}, {}])"));
  const std::vector<PictureHandle> pictures = {AddPicture(0.0f, 0, "one"), AddPicture(0.0f, 0, "two"),
                                               AddPicture(0.0f, 0, "three")};
  qint64 total = 0;
  // The same sum the request makes at its start, from the same files, so the expected time can be
  // worked out to the second.
  for (const PictureHandle& p : pictures) total += qint64(fs::file_size(p->GetCurrentStackPath()));
  Outcome outcome;
  QPointer<UploadRequest> request = MakeUpload(outcome, pictures);
  auto now = std::make_shared<qint64>(0);
  request->SetClock(std::make_unique<TestClock>(now));
  m_session->StartRequest(request);
  ASSERT_TRUE(WaitUntil([&] { return Posts("/pictures.json").size() == 2; }));
  ASSERT_TRUE(request);
  // Drops the reports from the start and from both pictures' beginnings, so that the rows count
  // only their own.
  outcome.progress.clear();
  // Reports of the second post, the clock in milliseconds since that picture
  // began.
  const qint64 margin = 3 * 102400;
  const struct {
    qint64 advance, sent, size;
    bool reported;
    float percentage;
    float rate;  // bytes per second of the estimate; 0: none
    qint64 sentSoFar;
  } rows[] = {
      {1000, 100, 1000, false, 0, 0, 0},                      // not yet a second
      {1, 100, 1000, true, 100.0f / 3 * (1 + 0.1f), 100.0f / 1.001f, 100},
      {500, 500, 1000, false, 0, 0, 0},                       // the timer restarted
      {600, 1000, 1000, false, 0, 0, 0},                      // all sent
      {0, 500, 1000, true, 100.0f / 3 * 1.5f, 0, 500},        // 1100 ms for 400 bytes
      {2000, 500, 1000, true, 100.0f / 3 * 1.5f, 0, 500},     // nothing sent: no estimate
      {3000, 500, 0, false, 0, 0, 0},                         // no size
  };
  // The first sample is 100 bytes in 1.001 s. The second is 400 bytes in 1.1 s, because the row of
  // 500 ms and the row with all bytes sent left the timer running and the byte mark at 100.
  // Together they give a mean of about 156.7 bytes per second.
  float samples[2] = {100.0f / 1.001f, 400.0f / 1.1f};
  std::size_t estimates = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.advance);
    *now += row.advance;
    const std::size_t before = outcome.progress.size();
    const std::size_t estimatesBefore = outcome.remaining.size();
    request->NetworkUploadProgress(row.sent, row.size);
    ASSERT_EQ(outcome.progress.size(), before + (row.reported ? 1 : 0));
    if (!row.reported) {
      EXPECT_EQ(outcome.remaining.size(), estimatesBefore);
      continue;
    }
    EXPECT_EQ(outcome.progress.back().first, "Uploading 2 of 3");
    EXPECT_NEAR(outcome.progress.back().second, row.percentage, 0.01f);
    if (outcome.remaining.size() > estimatesBefore) {
      ++estimates;
      // The harmonic mean of the samples so far.
      const float rate = estimates == 1 ? samples[0] : 2.0f / (1.0f / samples[0] + 1.0f / samples[1]);
      EXPECT_EQ(outcome.remaining.back(), int(double(total - row.sentSoFar + margin) / double(rate)));
    }
  }
  // Three rows report progress but only two give an estimate: the row without new bytes moves the
  // bar's signal and leaves the time alone.
  EXPECT_EQ(estimates, 2u);
  // The next sample counts the 3 s of the last row too; a hundred samples of
  // 1000 bytes per second after it push out every earlier one.
  qint64 sent = 500;
  // The first turn measures 4001 ms, since the row without a size did not restart the timer. Each
  // later turn sends 1001 bytes in 1001 ms, exactly 1000 bytes per second, and a hundred of them
  // fill the window.
  for (int i = 0; i < 101; ++i) {
    *now += 1001;
    sent += 1001;
    request->NetworkUploadProgress(sent, 1000000000);
  }
  // Two estimates from the rows and 101 from the loop; one missing would mean that a report was
  // swallowed.
  ASSERT_EQ(outcome.remaining.size(), 103u);
  // The whole seconds of the signal and the rounding in float need a tolerance of one second.
  EXPECT_NEAR(outcome.remaining.back(), double(total - sent + margin) / 1000.0, 1.0);
  ASSERT_TRUE(WaitUntil([&] { return outcome.completes > 0; }));
}

// A cancelled upload that is started again (a restart queued before the
// cancel reached it) sends nothing.
TEST_F(UploadTest, ACancelledUploadStartedAgainSendsNothing) {
  ResetServer();
  Outcome outcome;
  QPointer<UploadRequest> request = MakeUpload(outcome, {AddPicture(0.0f, 0, "one")});
  // With nothing started there is no reply to wait for, so this call already emits both signals;
  // the Start after it must add none.
  request->Cancel();
  request->Start();
  // Gives a post that was wrongly sent the time to reach the server before the records are read.
  Spin(300);
  EXPECT_TRUE(Posts("/stories.json").empty());
  EXPECT_TRUE(Posts("/uploads.json").empty());
  EXPECT_TRUE(Posts("/pictures.json").empty());
  EXPECT_EQ(outcome.events, (std::vector<std::string>{"UploadCanceled", "Complete"}));
  // Made by the factory and never queued: nothing else lets go of it.
  delete request.data();
}

}  // namespace

#include "upload_request_test.moc"
