/*
 * Checks both master layouts by filling containers, committing them, loading them again and
 * reading the frame metadata back. Stored does that round trip; other tests set a handmade master
 * to reach shapes and failures that filling would not produce. Expected references are computed
 * from the expected bytes, so a matching id also confirms a chunk's content. The last test reads
 * prepared files instead, which keeps the reader from being checked against this code's own output
 * alone.
 */
#include "lfe/lfp/master_document.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

namespace fs = std::filesystem;
using LfpTest::ExpectError;
using LfpTest::Ref;

// Byte i is the low eight bits of i * 13, so byte 20 is 260 - 256 = 4. Separate calls give equal
// content and therefore equal references, which lets a test build the image again instead of
// passing it round.
std::shared_ptr<LfpBlob> ImageBlob() {
  auto blob = std::make_shared<LfpBlob>(0);
  std::string bytes(1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  blob->Write(bytes.data(), 1, static_cast<std::int64_t>(bytes.size()));
  return blob;
}

// Overload for blobs beside LfpTest::Ref, which the tests call with the expected text. Both give
// the same reference for the same bytes.
std::string Ref(const std::shared_ptr<LfpBlob>& blob) { return ChunkIdText(blob->ComputeId()); }

// The string is sized first because Read fills existing storage, and the seek makes the result
// independent of where an earlier read stopped.
std::string BlobText(const std::shared_ptr<LfpBlob>& blob) {
  std::string bytes(static_cast<std::size_t>(blob->Size()), '\0');
  blob->Open();
  blob->Seek(0);
  blob->Read(bytes.data(), 1, blob->Size());
  blob->Close();
  return bytes;
}

// Fills a container from the text, commits it and loads it again.
std::unique_ptr<Lfp> Stored(const fs::path& path, std::string_view metadata,
                            const std::shared_ptr<LfpBlob>& image = ImageBlob()) {
  {
    // The writing container is destroyed at the end of this block, before the file is opened
    // again.
    Lfp lfp(path);
    CreateLfpFromMetadata(lfp, metadata.data(), static_cast<std::uint32_t>(metadata.size()), image);
    lfp.Commit();
  }
  // A second object on the same path has nothing in memory from the first, so the tests see what
  // Commit wrote.
  auto lfp = std::make_unique<Lfp>(path);
  lfp->Load();
  return lfp;
}

// The cases reach the provisional layout by different ways. Plain words and the array fail in
// ParseObject, and the camera document parses but has no "master". The three with a "master" pass
// that check and are rejected by the split: the string by AsObject, the other two by
// EditFirstFrame.
TEST(MasterDocumentTest, TextsWithoutAUsableMasterAreStoredAsTheyCame) {
  const std::string cases[] = {
      "a few plain words",
      "{ \"image\" :{\"orientation\":8},\n \"camera\": {\"model\": \"F01\"} }",  // an older camera document
      R"({"master": "a string"})",
      R"({"master": {"picture": "not an object"}})",
      R"({"master": {"picture": {"frameArray": [5]}}})",
      "",
      "[1, 2, 3]",
  };
  UtilTest::TempDir dir;
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto image = ImageBlob();
    // The path is used again for each text, so the count of two chunks below also shows that
    // nothing of the previous file remains.
    const auto lfp = Stored(dir.Path() / "p.lfp", text, image);
    EXPECT_TRUE(lfp->IsProvisional());
    // Stops the test here on a wrong count, since the next lines index both ids.
    ASSERT_EQ(lfp->Ids().size(), 2u);
    EXPECT_EQ(ChunkIdText(lfp->Ids()[0]), Ref(text)) << "metadata first, then the image";
    EXPECT_EQ(ChunkIdText(lfp->Ids()[1]), Ref(image));
    // The camera document has uneven spaces and a line break, which would be lost if the text were
    // parsed and written again.
    EXPECT_EQ(BlobText(lfp->GetBlob(Ref(text))), text);
    EXPECT_EQ(ReadFrameMetadata(*lfp), text);
  }
}

TEST(MasterDocumentTest, TheProvisionalMasterHasItsMembersInOrder) {
  const auto image = ImageBlob();
  auto metadata = std::make_shared<LfpBlob>(0);
  // Four items of one byte, without the terminating zero, so the id equals that of the text "meta"
  // used below.
  metadata->Write("meta", 1, 4);
  const auto master = BuildProvisionalMaster(metadata, image);
  const std::string imageRef = Ref(image);
  // The raw string is interrupted where computed references go in. derivationArray holds the image
  // reference without its first five characters, while imageRef holds it whole.
  const json::Value expected = json::Parse(R"({
    "version": {"major": 1, "minor": 0, "provisionalDate": "2011-04-29"},
    "thumbnailArray": [],
    "picture": {
      "derivationArray": [")" + imageRef.substr(5) + R"("],
      "accelerationArray": [],
      "frameArray": [{
        "frame": {"imageRef": ")" + imageRef + R"(", "metadataRef": ")" + Ref("meta") + R"("},
        "parameters": {"vendorContent": {}},
        "accelerationArray": []}]}})");
  EXPECT_EQ(*master, expected) << json::Write(*master);
}

// The input has members that must not survive: "other" goes when the split replaces the frame, and
// "ignored" stands beside "master", which alone is copied. "privateMetadata" comes before
// "metadata" here to show that the chunk order does not follow the input.
TEST(MasterDocumentTest, AMasterInTheMetadataIsSplitIntoChunksAndJoinedAgain) {
  const std::string text = R"({"master": {
      "version": {"provisionalDate": "2012-09-01"},
      "picture": {"frameArray": [{"frame": {"other": 1, "privateMetadata": {"serial": "A1"},
                                            "metadata": {"image": {"orientation": 6}}},
                                  "parameters": {}}],
                  "viewArray": []}},
    "ignored": true})";
  UtilTest::TempDir dir;
  const auto image = ImageBlob();
  const auto lfp = Stored(dir.Path() / "c.lfp", text, image);
  EXPECT_FALSE(lfp->IsProvisional());
  // Compact forms of the two objects, because the chunks are written from the parsed values and
  // not cut out of the input text.
  const std::string metadataText = R"({"image":{"orientation":6}})";
  const std::string privateText = R"({"serial":"A1"})";
  // The image comes first here, whereas in the provisional layout it follows the metadata.
  ASSERT_EQ(lfp->Ids().size(), 3u);
  EXPECT_EQ(ChunkIdText(lfp->Ids()[0]), Ref(image));
  EXPECT_EQ(ChunkIdText(lfp->Ids()[1]), Ref(metadataText));
  EXPECT_EQ(ChunkIdText(lfp->Ids()[2]), Ref(privateText));
  // The stored frame holds exactly the three references.
  const json::Value& stored = *lfp->ReadMaster();
  EXPECT_EQ(stored["picture"]["frameArray"][0]["frame"],
            json::Parse(R"({"metadataRef": ")" + Ref(metadataText) + R"(", "privateMetadataRef": ")" +
                        Ref(privateText) + R"(", "imageRef": ")" + Ref(image) + R"("})"));
  EXPECT_FALSE(stored.contains("ignored"));

  const json::Value joined = json::Parse(ReadFrameMetadata(*lfp));
  // ReadCurrentFrameMetadata goes through ReadMaster and edits a copy.
  EXPECT_FALSE(lfp->IsModified()) << "reading the current layout leaves the master unmarked";
  // The joined document is not the input again: imageRef stays, since the two metadata references
  // are the ones replaced, and the dropped members do not come back.
  const json::Value expected = json::Parse(R"({"master": {
      "version": {"provisionalDate": "2012-09-01"},
      "picture": {"frameArray": [{"frame": {"imageRef": ")" + Ref(image) + R"(",
                                            "metadata": {"image": {"orientation": 6}},
                                            "privateMetadata": {"serial": "A1"}},
                                  "parameters": {}}],
                  "viewArray": []}}})");
  EXPECT_EQ(joined, expected) << json::Write(joined);
}

TEST(MasterDocumentTest, MissingPiecesOfTheCurrentLayout) {
  UtilTest::TempDir dir;
  // No frame at all: the levels are created and the members are empty objects.
  {
    // The date "x" is a string other than the provisional one, so the container is read in the
    // current layout. Both members were stored as empty objects, so their references are equal.
    const auto lfp = Stored(dir.Path() / "a.lfp", R"({"master": {"version": {"provisionalDate": "x"}}})");
    const json::Value joined = json::Parse(ReadFrameMetadata(*lfp));
    const json::Value& frame = joined["master"]["picture"]["frameArray"][0]["frame"];
    EXPECT_EQ(frame["metadata"], json::Value::object());
    EXPECT_EQ(frame["privateMetadata"], json::Value::object());
  }
  // Without version.provisionalDate the container counts as provisional and
  // gives the metadata chunk's text alone.
  {
    // The text is split on filling because it has a "master", yet read as provisional because the
    // date is missing. That works since both layouts name the chunk by "metadataRef" in the same
    // frame.
    const auto lfp = Stored(dir.Path() / "b.lfp", R"({"master": {"picture": {"frameArray": [{"frame": )"
                                                  R"({"metadata": {"iso": 100}}}]}}})");
    EXPECT_TRUE(lfp->IsProvisional());
    EXPECT_EQ(ReadFrameMetadata(*lfp), R"({"iso":100})");
  }
  // A frame without "privateMetadataRef" gives an empty "privateMetadata".
  {
    const fs::path path = dir.Path() / "c.lfp";
    // Nothing is committed here: GetBlob finds a blob as soon as it has been added.
    Lfp lfp(path);
    auto master = json::Parse(R"({"version": {"provisionalDate": "2013-01-01"},
                                  "picture": {"frameArray": [{"frame": {"metadataRef": ")" +
                                   Ref(R"({"a":1})") + R"("}}]}})");
    lfp.SetMaster(std::make_unique<json::Value>(std::move(master)));
    auto blob = std::make_shared<LfpBlob>(0);
    blob->Write(R"({"a":1})", 1, 7);
    lfp.AddBlob(blob);
    const json::Value joined = json::Parse(ReadFrameMetadata(lfp));
    // Comparing the whole frame also shows that "metadataRef" was removed after its object was put
    // in.
    EXPECT_EQ(joined["master"]["picture"]["frameArray"][0]["frame"],
              json::Parse(R"({"metadata": {"a": 1}, "privateMetadata": {}})"));
  }
}

TEST(MasterDocumentTest, FailuresOfReadingAndFilling) {
  UtilTest::TempDir dir;
  const fs::path path = dir.Path() / "p.lfp";
  {
    // A provisional container whose metadata chunk is absent.
    Lfp lfp(path);
    // "text" is not JSON, so this gives a provisional master with a valid metadataRef.
    CreateLfpFromMetadata(lfp, "text", 4, ImageBlob());
    Lfp withoutChunk(path);
    auto master = std::make_unique<json::Value>(*lfp.ReadMaster());
    // The copied master names a chunk this container was not given, so GetBlob returns null and
    // the reader throws.
    withoutChunk.SetMaster(std::move(master));
    ExpectError<LfpError>([&] { ReadFrameMetadata(withoutChunk); }, "LfpError");
  }
  {
    // A provisional master of the wrong shape: the JSON layer's error.
    Lfp lfp(path);
    // Without a "version" the container counts as provisional, so the provisional reader is the
    // one that meets the empty array.
    lfp.SetMaster(std::make_unique<json::Value>(json::Parse(R"({"picture": {"frameArray": []}})")));
    ExpectError<json::Exception>([&] { ReadFrameMetadata(lfp); }, "Array out of bounds");
    lfp.SetMaster(std::make_unique<json::Value>(json::Parse(R"({"picture": {}})")));
    ExpectError<json::Exception>([&] { ReadFrameMetadata(lfp); }, "Object member not found: frameArray");
  }
  {
    // A current-layout metadata chunk that is not an object.
    Lfp lfp(path);
    // The later date selects the current reader. "[1]" is valid JSON, so the failure comes from
    // the demand for an object and not from the parser.
    lfp.SetMaster(std::make_unique<json::Value>(json::Parse(
        R"({"version": {"provisionalDate": "2013-01-01"}, "picture": {"frameArray": [{"frame": {"metadataRef": ")" +
        Ref("[1]") + R"("}}]}})")));
    auto blob = std::make_shared<LfpBlob>(0);
    blob->Write("[1]", 1, 3);
    lfp.AddBlob(blob);
    ExpectError<json::Exception>([&] { ReadFrameMetadata(lfp); }, "Bad cast");
  }
  {
    // Without a master document, and without an image blob.
    Lfp lfp(path);
    // The question about the layout already fails without a master, before either reader is
    // chosen.
    ExpectError<LfpError>([&] { lfp.IsProvisional(); }, "LfpError");
    ExpectError<LfpError>([&] { ReadFrameMetadata(lfp); }, "LfpError");
    ExpectError<LfpError>([&] { CreateLfpFromMetadata(lfp, "{}", 2, nullptr); }, "LfpError");
    ExpectError<LfpError>([&] { CreateLfpFromMetadata(lfp, nullptr, 2, ImageBlob()); }, "LfpError");
    // Both refused calls check their arguments first, so the container is still unmarked and
    // without a master.
    EXPECT_FALSE(lfp.IsModified());
    EXPECT_EQ(lfp.ReadMaster(), nullptr);
  }
}

// The container is current when provisionalDate is a string different from "2011-04-29"; one day
// later is enough. The number 20110429 is no string, and a missing date or a "version" that is no
// object leaves nothing to compare, so these count as provisional.
TEST(MasterDocumentTest, WhichLayoutAContainerHas) {
  const struct {
    const char* master;
    bool provisional;
  } cases[] = {
      {R"({"version": {"provisionalDate": "2011-04-29"}})", true},
      {R"({"version": {"provisionalDate": "2011-04-30"}})", false},
      {R"({"version": {"provisionalDate": ""}})", false},
      {R"({"version": {"provisionalDate": 20110429}})", true},
      {R"({"version": {}})", true},
      {R"({"version": "2012"})", true},
      {R"({})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.master);
    // Neither loaded nor committed, so the file need not exist.
    Lfp lfp("unused.lfp");
    lfp.SetMaster(std::make_unique<json::Value>(json::Parse(c.master)));
    EXPECT_EQ(lfp.IsProvisional(), c.provisional);
  }
}

TEST(MasterDocumentTest, TheFixturesGiveTheirFrameMetadata) {
  Lfp current(LfpTest::TestData() / "current_picture.lfp");
  current.Load();
  const json::Value joined = json::Parse(ReadFrameMetadata(current));
  const json::Value& frame = joined["master"]["picture"]["frameArray"][0]["frame"];
  EXPECT_EQ(frame["metadata"]["devices"]["sensor"]["iso"], 400);
  EXPECT_EQ(frame["privateMetadata"]["camera"]["serialNumber"], "A123");

  Lfp provisional(LfpTest::TestData() / "provisional_picture.lfp");
  provisional.Load();
  // The spaces and the final line break show that the provisional reader returns the chunk's bytes
  // and does not write the JSON anew.
  EXPECT_EQ(ReadFrameMetadata(provisional), "{\"image\": {\"orientation\": 8}, \"camera\": {\"model\": \"F01\"}}\n");
  EXPECT_TRUE(provisional.IsModified()) << "the provisional reading takes the master through Master";
}

}  // namespace
}  // namespace LFEIO
