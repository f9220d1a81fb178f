/*
 * Checks refocus stacks by saving them to container files in a temporary directory and loading
 * them back, in the image-array form and the block form. Many tests edit the master document
 * between the two steps, or add blobs of their own, to see which entries still load and which fail
 * as a whole. Others read the written JSON and chunk order directly, or follow what Save leaves
 * behind when it throws. Decoded pictures are compared by a PSNR limit, since both codings lose
 * detail.
 */
#include "lfe/lfp/refocus_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "json/json.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/lfp/lfp.h"
#include "lfe/lfp/lfp_blob.h"
#include "lfe/lfp/lfp_error.h"
#include "lfe/lfp/lfp_test_support.h"
#include "lfe/lfp/stack_test_support.h"
#include "util/util_test_support.h"

namespace LFEIO {
namespace {

using StackTest::EditMaster;
using StackTest::Picture;
using StackTest::ReadMaster;
using StackTest::VendorContent;

// The default display size; expected JSON in the tests below spells out 24 and 16, so a change
// here has to be made there too.
constexpr int kWidth = 24;
constexpr int kHeight = 16;

// Keeps the lambdas in the order given, unsorted, with one picture for each. The last argument to
// Picture grows by 3 per image, so four lambdas use 0, 3, 6 and 9. The depth image is set as well,
// because Save throws without one.
QRefocusStack MakeStack(const std::vector<float>& lambdas, float defaultLambda = 0.8f, int width = kWidth,
                        int height = kHeight) {
  QRefocusStack stack(width, height, defaultLambda, 90);
  stack.depthImage = StackTest::Depth(width, height);
  for (std::size_t i = 0; i < lambdas.size(); ++i) {
    stack.images.emplace_back(lambdas[i], Picture(width, height, static_cast<int>(i) * 3));
  }
  return stack;
}

class RefocusStackTest : public testing::Test {
 protected:
  // Calls that leave out the name share one path, so a test that compares two files has to name
  // them apart.
  std::filesystem::path Saved(const QRefocusStack& stack, bool useBlock, const std::string& name = "stack.lfp") {
    const auto path = dir.Path() / name;
    StackTest::WriteFile(path, [&](Lfp& lfp) { stack.Save(lfp, useBlock); });
    return path;
  }
  // Asks for quality -1 while MakeStack uses 90, so a loaded stack shows that its quality comes
  // from this argument and not from the stack that was saved.
  static SharedQRefocusStackPtr Load(const std::filesystem::path& path, LFE::ThreadPool* pool = nullptr) {
    return QRefocusStack::Load(path.wstring(), -1, pool);
  }
  // GoogleTest builds a new fixture object for each test, so tests do not share this member.
  UtilTest::TempDir dir;
};

// Runs four combinations: each form, loaded inline and with a pool. The lambdas are out of order,
// so the sorted order of an array differs from the stored order of a block and a mix-up of the two
// would show.
TEST_F(RefocusStackTest, SavedStacksLoadBackInBothForms) {
  const std::vector<float> lambdas = {4.0f, -2.0f, 1.0f, 0.0f};
  const QRefocusStack stack = MakeStack(lambdas);
  LFE::StdThreadPool pool(2);
  for (const bool useBlock : {false, true}) {
    const auto path = Saved(stack, useBlock);
    for (LFE::ThreadPool* p : {static_cast<LFE::ThreadPool*>(nullptr), static_cast<LFE::ThreadPool*>(&pool)}) {
      SCOPED_TRACE(testing::Message() << (useBlock ? "block" : "image array") << (p ? " with a pool" : ""));
      const SharedQRefocusStackPtr loaded = Load(path, p);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->displayWidth, kWidth);
      EXPECT_EQ(loaded->displayHeight, kHeight);
      // Exact equality is right here: a float widens to the stored double without loss, and
      // reading narrows it to the same float.
      EXPECT_EQ(loaded->defaultLambda, 0.8f);
      EXPECT_EQ(loaded->traits.quality, -1);
      ASSERT_TRUE(loaded->depthImage);
      EXPECT_TRUE(StackTest::SameDepth(*loaded->depthImage, *stack.depthImage));
      ASSERT_EQ(loaded->images.size(), lambdas.size());
      // Arrays come back by ascending lambda, blocks in the stack's order.
      std::vector<std::pair<float, QImage>> expected = stack.images;
      if (!useBlock) std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(loaded->images[i].first, expected[i].first);
        EXPECT_EQ(loaded->images[i].second.size(), QSize(kWidth, kHeight));
        // JPEG and H.264 are lossy, so the pixels can only be close. An image paired with the
        // wrong lambda is what this limit is there to expose, next to plain coding damage.
        EXPECT_GT(StackTest::Psnr(loaded->images[i].second, expected[i].second), 30.0);
      }
    }
  }
}

// Tells apart the two orders Save produces from the same entries: the JSON list by lambda, and the
// blobs by distance from the default lambda.
TEST_F(RefocusStackTest, ImageArraysListByLambdaAndAddBlobsNearestTheDefaultFirst) {
  const QRefocusStack stack = MakeStack({4.0f, -2.0f, 1.0f, 0.0f}, 0.8f);
  const auto path = Saved(stack, false);
  const json::Value file = LfpTest::DescribeWithPython(path);
  const json::Value& master = file["master"];
  const json::Value& entry = master["picture"]["accelerationArray"][0];
  EXPECT_EQ(entry["type"], "com.kelvo.acceleration.refocusStack");
  EXPECT_EQ(entry["generator"], "Kelvo Lightfield Engine 11.000000");
  const json::Value& vendor = entry["vendorContent"];
  std::vector<std::string> keys;
  for (auto it = vendor.begin(); it != vendor.end(); ++it) keys.push_back(it.key());
  // The member order is part of the check. The display parameters are in place before Save's
  // callback runs, which then adds the default lambda, the depth image and the images in that
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"displayParameters", "defaultLambda", "depthLut", "imageArray"}));
  EXPECT_EQ(json::Write(vendor["displayParameters"]),
            R"({"displayDimensions":{"mode":"fixedToValue","value":{"width":24,"height":16}}})");
  std::vector<double> listed;
  for (const json::Value& image : vendor["imageArray"]) {
    std::vector<std::string> members;
    for (auto it = image.begin(); it != image.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"representation", "width", "height", "lambda", "imageRef"}));
    listed.push_back(image["lambda"].get<double>());
  }
  EXPECT_EQ(listed, (std::vector<double>{-2, 0, 1, 4}));
  // The chunks as an independent reader finds them: the depth image, then
  // the images at distances 0.2, 0.8, 2.8 and 3.2 from the default lambda.
  auto refOf = [&](double lambda) {
    for (const json::Value& image : vendor["imageArray"]) {
      if (image["lambda"].get<double>() == lambda) return image["imageRef"].get<std::string>();
    }
    return std::string();
  };
  std::vector<std::string> chunks;
  for (const json::Value& chunk : file["chunks"]) {
    // Only content chunks count; other kinds, such as the one for the master document, would
    // disturb the comparison.
    if (chunk["kind"] == "content") chunks.push_back(chunk["id"].get<std::string>());
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{vendor["depthLut"]["imageRef"].get<std::string>(), refOf(1), refOf(0),
                                              refOf(-2), refOf(4)}));
}

// A block's metadata entries belong to the frames of the stream by position, so the list has to
// keep the stack's order 4, -2, 1 and must not be sorted as an image array is.
TEST_F(RefocusStackTest, BlocksListTheStackOrder) {
  const QRefocusStack stack = MakeStack({4.0f, -2.0f, 1.0f});
  json::Value master = ReadMaster(Saved(stack, true));
  const json::Value& block = VendorContent(master)["blockOfImages"];
  EXPECT_EQ(block["representation"], "h264");
  EXPECT_EQ(json::Write(block["metadataArray"]),
            R"([{"width":24,"height":16,"lambda":4.0},{"width":24,"height":16,"lambda":-2.0},)"
            R"({"width":24,"height":16,"lambda":1.0}])");
  EXPECT_EQ(block.begin().key(), "blockOfImagesRef");
}

// Saving a loaded block again must reuse the stored stream, but only while the images and lambdas
// are still those that were read. Each case changes a loaded stack in one way and states whether
// the stored bytes may still be used.
TEST_F(RefocusStackTest, ASaveOfTheImagesReadFromABlockWritesTheBlocksBytesAgain) {
  const auto stored = Saved(MakeStack({4.0f, -2.0f, 1.0f, 0.5f}), true, "stored.lfp");
  // Blob ids are computed from the blob, so two files with equal refs hold the same stream, and
  // the streams themselves need not be compared.
  const auto blockRef = [](const std::filesystem::path& path) {
    json::Value master = ReadMaster(path);
    return json::AsString(VendorContent(master)["blockOfImages"]["blockOfImagesRef"]);
  };
  // The flag copied tells whether the second save is expected to name the same block as the stored
  // file.
  struct Case {
    const char* what;
    std::function<void(QRefocusStack&)> change;
    bool copied;
  };
  // Copying the stack keeps the match, since QImage copies share their pixels and the copy shares
  // storedBlock. QImage::copy gives new pixels of equal value and is still expected to count as a
  // change, so the match goes by identity and not by a comparison of pixels. Order counts too:
  // sorting turns 4, -2, 1, 0.5 into -2, 0.5, 1, 4, which no longer fits the stored frames.
  const Case cases[] = {
      {"the same images", [](QRefocusStack&) {}, true},
      {"a copy of the stack", [](QRefocusStack& s) { s = QRefocusStack(s); }, true},
      {"one image's pixels changed", [](QRefocusStack& s) { s.images[2].second.setPixel(5, 5, s.images[2].second.pixel(6, 5)); },
       false},
      {"one image replaced by its own copy", [](QRefocusStack& s) { s.images[1].second = s.images[1].second.copy(); },
       false},
      {"another lambda", [](QRefocusStack& s) { s.images[0].first = 4.5f; }, false},
      {"sorted", [](QRefocusStack& s) { std::sort(s.images.begin(), s.images.end(), [](auto& a, auto& b) {
                    return a.first < b.first; }); },
       false},
      {"one image fewer", [](QRefocusStack& s) { s.images.pop_back(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Loaded anew for every case, so that one case's change does not reach the next.
    const SharedQRefocusStackPtr loaded = Load(stored);
    ASSERT_TRUE(loaded);
    c.change(*loaded);
    const auto path = Saved(*loaded, true, "again.lfp");
    EXPECT_EQ(blockRef(path) == blockRef(stored), c.copied);
    // Either way the file reads back as a stack of those images.
    const SharedQRefocusStackPtr again = Load(path);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->images.size(), loaded->images.size());
    for (std::size_t i = 0; i < again->images.size(); ++i) {
      EXPECT_EQ(again->images[i].first, loaded->images[i].first);
      // The reference is the loaded image, not the first source, so a case that codes the images
      // again is measured over that one extra coding only.
      EXPECT_GT(StackTest::Psnr(again->images[i].second, loaded->images[i].second), 30.0);
    }
  }
}

// H.264 codes in blocks of 16 by 16 pixels. A width of 1080 is 67 blocks and 8 pixels, a height of
// 607 is 37 blocks and 15 rows, and the odd height does not halve evenly for subsampled colour
// either. The loaded image must still have exactly the display size.
TEST_F(RefocusStackTest, OddDisplaySizesRoundTripInBlocks) {
  const QRefocusStack stack = MakeStack({0.5f}, 0.5f, 1080, 607);
  const SharedQRefocusStackPtr loaded = Load(Saved(stack, true));
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->images.size(), 1u);
  EXPECT_EQ(loaded->images[0].second.size(), QSize(1080, 607));
  EXPECT_GT(StackTest::Psnr(loaded->images[0].second, stack.images[0].second), 30.0);
}

// Two saves into one container, in different forms, must give two entries in the order of the
// calls.
TEST_F(RefocusStackTest, SaveAppendsToWhatTheMasterHolds) {
  const QRefocusStack first = MakeStack({1.0f}, 1.0f);
  const QRefocusStack second = MakeStack({2.0f, 3.0f}, 2.0f);
  const auto path = dir.Path() / "two.lfp";
  StackTest::WriteFile(path, [&](Lfp& lfp) {
    // This master has no "picture" yet, so the first Save has to create the array and the second
    // has to extend it. The member already there must stay, and stay first.
    lfp.SetMaster(std::make_unique<json::Value>(json::ParseObject(R"({"other":1})")));
    first.Save(lfp, false);
    second.Save(lfp, true);
  });
  json::Value master = ReadMaster(path);
  EXPECT_EQ(master["picture"]["accelerationArray"].size(), 2u);
  EXPECT_EQ(master.begin().key(), "other");
  // The older entry is the one loaded.
  const SharedQRefocusStackPtr loaded = Load(path);
  ASSERT_TRUE(loaded);
  // The default lambda identifies the entry: 1 belongs to the first stack, 2 to the second.
  EXPECT_EQ(loaded->defaultLambda, 1.0f);
  EXPECT_EQ(loaded->images.size(), 1u);
}

// Goes through Save's failures one by one on the same container, checking after the first two that
// the master document reads as before.
TEST_F(RefocusStackTest, SaveFailuresLeaveTheMasterAsItWas) {
  QRefocusStack noDepth = MakeStack({1.0f});
  noDepth.depthImage.reset();
  Lfp lfp(dir.Path() / "x.lfp");
  lfp.SetMaster(std::make_unique<json::Value>(json::ParseObject(R"({"picture":{"accelerationArray":[]}})")));
  // Committing first clears the modified state, so that IsModified below reports only what the
  // failed Save did.
  lfp.Commit();
  LfpTest::ExpectError<LfpError>([&] { noDepth.Save(lfp, false); }, "LfpError");
  EXPECT_FALSE(lfp.IsModified());
  // A block of no images fails in the encoder, after the depth image's blob.
  const QRefocusStack empty = MakeStack({});
  // The encoder throws a plain std::exception, which Save passes on without turning it into an
  // LfpError.
  EXPECT_THROW(empty.Save(lfp, true), std::exception);
  EXPECT_EQ(json::Write(*lfp.ReadMaster()), R"({"picture":{"accelerationArray":[]}})");
  // The one pending blob is the depth image, added before the images were coded; a failed Save
  // does not take it back.
  EXPECT_EQ(lfp.Pending().size(), 1u);
  // A master that is no object is a JSON fault.
  lfp.SetMaster(std::make_unique<json::Value>(json::Parse("[1]")));
  LfpTest::ExpectError<LfpError>([&] { MakeStack({1.0f}).Save(lfp, false); }, "LfpError");
  // A container without any master document has nowhere to put the entry, which is an error and
  // not a reason to create a master.
  Lfp noMaster(dir.Path() / "y.lfp");
  LfpTest::ExpectError<LfpError>([&] { MakeStack({1.0f}).Save(noMaster, false); }, "LfpError");
}

// Files edited after a save, each loaded without and with a pool.
TEST_F(RefocusStackTest, EntriesOfAnyShapeLoadOrFailAsAWhole) {
  // One edit of the saved master and its expected outcome. The number of images is compared only
  // for cases that load.
  struct Case {
    const char* name;
    std::function<void(json::Value& master)> edit;
    bool loads;
    std::size_t images;
  };
  // Both helpers return references into the master being edited, so assigning through them changes
  // the document that is written back.
  auto vendor = [](json::Value& m) -> json::Value& { return VendorContent(m); };
  auto firstImage = [](json::Value& m) -> json::Value& { return VendorContent(m)["imageArray"][0]; };
  // The edits start from an array entry with lambdas 1 and 2. Missing images are tolerated, and
  // such a stack loads with none, but a missing or unusable depth image fails the load. One bad
  // image fails the whole stack instead of being left out. Display sides are cut to whole numbers,
  // 24.9 to 24, and then have to lie in range, so 0 and 16385 both fail.
  const Case cases[] = {
      {"as saved", [](json::Value&) {}, true, 2},
      {"empty acceleration array", [](json::Value& m) { m["picture"]["accelerationArray"] = json::Value::array(); },
       false, 0},
      {"only other types",
       [](json::Value& m) { m["picture"]["accelerationArray"][0]["type"] = "com.kelvo.acceleration.edofParallax"; },
       false, 0},
      {"a type that is no string first",
       [](json::Value& m) {
         // The search passes over an element whose type is not a string and goes on to the saved
         // entry behind it.
         auto& a = m["picture"]["accelerationArray"];
         a.insert(a.begin(), json::ParseObject(R"({"type":7})"));
       },
       true, 2},
      {"an element without type first",
       [](json::Value& m) {
         // An element with no type at all ends the load, although a usable entry follows it.
         auto& a = m["picture"]["accelerationArray"];
         a.insert(a.begin(), json::ParseObject(R"({"kind":1})"));
       },
       false, 0},
      {"the older type name",
       [](json::Value& m) { m["picture"]["accelerationArray"][0]["type"] = "refocusAcceleration"; }, true, 2},
      {"no picture", [](json::Value& m) { m.erase("picture"); }, false, 0},
      {"acceleration array not an array", [](json::Value& m) { m["picture"]["accelerationArray"] = 1; }, false, 0},
      {"default lambda a string, default_lambda present",
       [&](json::Value& m) {
         // A string does not count as a number, so the second spelling is used; the value it
         // yields is checked at the end of this test.
         vendor(m)["defaultLambda"] = "x";
         vendor(m)["default_lambda"] = 2.5;
       },
       true, 2},
      {"neither default lambda", [&](json::Value& m) { vendor(m).erase("defaultLambda"); }, false, 0},
      {"no depthLut", [&](json::Value& m) { vendor(m).erase("depthLut"); }, false, 0},
      {"depthLut of another representation", [&](json::Value& m) { vendor(m)["depthLut"]["representation"] = "float"; },
       false, 0},
      {"depthLut without imageRef", [&](json::Value& m) { vendor(m)["depthLut"].erase("imageRef"); }, false, 0},
      {"depthLut naming no blob",
       [&](json::Value& m) { vendor(m)["depthLut"]["imageRef"] = "sha1-0000000000000000000000000000000000000000"; },
       false, 0},
      {"neither images form", [&](json::Value& m) { vendor(m).erase("imageArray"); }, true, 0},
      {"both forms: the array wins", [&](json::Value& m) { vendor(m)["blockOfImages"] = 5; }, true, 2},
      {"empty image array", [&](json::Value& m) { vendor(m)["imageArray"] = json::Value::array(); }, true, 0},
      {"image array not an array", [&](json::Value& m) { vendor(m)["imageArray"] = 1; }, false, 0},
      {"an image one pixel narrower", [&](json::Value& m) { firstImage(m)["width"] = kWidth - 1; }, false, 0},
      {"an image of another representation", [&](json::Value& m) { firstImage(m)["representation"] = "png"; }, false,
       0},
      {"an image element that is no object", [&](json::Value& m) { vendor(m)["imageArray"][0] = 3; }, false, 0},
      {"an image without lambda", [&](json::Value& m) { firstImage(m).erase("lambda"); }, true, 2},
      {"an image naming no blob", [&](json::Value& m) { firstImage(m)["imageRef"] = "sha1-00"; }, false, 0},
      {"display width 24.9 reads as 24",
       [&](json::Value& m) { vendor(m)["displayParameters"]["displayDimensions"]["value"]["width"] = 24.9; }, true, 2},
      {"display width 0",
       [&](json::Value& m) { vendor(m)["displayParameters"]["displayDimensions"]["value"]["width"] = 0; }, false, 0},
      {"display height past 16384",
       [&](json::Value& m) { vendor(m)["displayParameters"]["displayDimensions"]["value"]["height"] = 16385; }, false,
       0},
      {"display height a string",
       [&](json::Value& m) { vendor(m)["displayParameters"]["displayDimensions"]["value"]["height"] = "16"; }, false,
       0},
      {"no vendor content", [](json::Value& m) { m["picture"]["accelerationArray"][0].erase("vendorContent"); }, false,
       0},
  };
  const QRefocusStack stack = MakeStack({1.0f, 2.0f});
  LFE::StdThreadPool pool(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because EditMaster changes the file itself.
    const auto path = Saved(stack, false);
    EditMaster(path, c.edit);
    for (LFE::ThreadPool* p : {static_cast<LFE::ThreadPool*>(nullptr), static_cast<LFE::ThreadPool*>(&pool)}) {
      const SharedQRefocusStackPtr loaded = Load(path, p);
      // The same outcome is expected with and without the pool, so a failure inside a task must
      // reach the caller as an empty pointer too.
      ASSERT_EQ(bool(loaded), c.loads);
      if (!loaded) continue;
      EXPECT_EQ(loaded->images.size(), c.images);
      EXPECT_TRUE(loaded->depthImage);
    }
  }
  // The values of the defaulted members.
  const auto path = Saved(stack, false);
  // The second entry loses its lambda of 2 and reads as 0, which sorts it in front of the entry
  // with lambda 1. The loaded order is therefore 0, 1, and the default lambda comes from the
  // second spelling as 2.5.
  EditMaster(path, [](json::Value& m) {
    VendorContent(m)["imageArray"][1].erase("lambda");
    VendorContent(m)["defaultLambda"] = "x";
    VendorContent(m)["default_lambda"] = 2.5;
  });
  const SharedQRefocusStackPtr loaded = Load(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->images[0].first, 0.0f);
  EXPECT_EQ(loaded->images[1].first, 1.0f);
  EXPECT_EQ(loaded->defaultLambda, 2.5f);
}

// Load answers a missing file, a file of other content and a container without master alike with
// an empty pointer; an exception from it would fail this test.
TEST_F(RefocusStackTest, FilesThatAreNoStackFileLoadAsNothing) {
  EXPECT_FALSE(Load(dir.Path() / "missing.lfp"));
  UtilTest::WriteFile(dir.Path() / "junk.lfp", "not a container");
  EXPECT_FALSE(Load(dir.Path() / "junk.lfp"));
  // A container without master document.
  UtilTest::WriteFile(dir.Path() / "bare.lfp", LfpTest::FileHeader() + LfpTest::Chunk('C', "payload"));
  EXPECT_FALSE(Load(dir.Path() / "bare.lfp"));
}

// Equal pictures encode to equal JPEG bytes and so to one blob id, which both array entries then
// name. Loading has to give an image for each entry all the same. The two results are compared
// with each other and not with the source, so an exact comparison is possible despite the lossy
// coding.
TEST_F(RefocusStackTest, AFlatSceneNamesOneBlobTwice) {
  QRefocusStack stack(kWidth, kHeight, 0.0f, 80);
  stack.depthImage = StackTest::Depth(kWidth, kHeight);
  const QImage flat = Picture(kWidth, kHeight, 0);
  stack.images = {{-1.0f, flat}, {1.0f, flat}};
  for (const bool useBlock : {false, true}) {
    const SharedQRefocusStackPtr loaded = Load(Saved(stack, useBlock));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->images.size(), 2u);
    EXPECT_EQ(loaded->images[0].second, loaded->images[1].second);
  }
}

// Nothing in the metadata proves what the stream holds, so these files pair sound JSON with a
// stream that disagrees in frame count, frame size or content.
TEST_F(RefocusStackTest, BlocksMustHoldAFrameOfTheDisplaySizeForEveryEntry) {
  const QRefocusStack two = MakeStack({1.0f, 2.0f});
  LFE::StdThreadPool pool(2);
  {
    // Three metadata entries over a stream of two frames.
    const auto path = Saved(two, true);
    EditMaster(path, [](json::Value& m) {
      auto& meta = VendorContent(m)["blockOfImages"]["metadataArray"];
      meta.push_back(meta[0]);
    });
    EXPECT_FALSE(Load(path));
    // Fewer entries than frames: the rest is ignored.
    EditMaster(path, [](json::Value& m) {
      // The file still has the three entries of the edit above, so removing the first two leaves
      // one entry over two frames.
      auto& meta = VendorContent(m)["blockOfImages"]["metadataArray"];
      meta.erase(meta.begin(), meta.begin() + 2);
    });
    ASSERT_TRUE(Load(path));
    EXPECT_EQ(Load(path)->images.size(), 1u);
  }
  {
    // A stream of frames 8 pixels wider than the display size its metadata claims.
    const QRefocusStack wide = MakeStack({1.0f, 2.0f}, 1.0f, kWidth + 8, kHeight);
    const auto path = Saved(wide, true);
    // Both the display width and the widths in the metadata become 24, so the JSON agrees with
    // itself and only the decoded frames, 32 pixels wide, can give the mismatch away.
    EditMaster(path, [](json::Value& m) {
      auto& v = VendorContent(m);
      v["displayParameters"]["displayDimensions"]["value"]["width"] = kWidth;
      for (auto& e : v["blockOfImages"]["metadataArray"]) e["width"] = kWidth;
    });
    EXPECT_FALSE(Load(path));
  }
  {
    // A block whose bytes decode to nothing, and one of another representation.
    const auto path = Saved(two, true);
    // The junk is stored as a blob of its own and named by its proper id, so the lookup succeeds
    // and it is the decoding that fails.
    const std::string junk = StackTest::AddBytes(path, std::string(100, 'j'));
    EditMaster(path, [&](json::Value& m) { VendorContent(m)["blockOfImages"]["blockOfImagesRef"] = junk; });
    EXPECT_FALSE(Load(path));
    EditMaster(path, [&](json::Value& m) { VendorContent(m)["blockOfImages"]["representation"] = "jpeg"; });
    EXPECT_FALSE(Load(path));
  }
}

// The JSON of these entries stays correct; only the bytes behind one reference are wrong, so the
// fault appears first when the image is decoded.
TEST_F(RefocusStackTest, ArrayImagesMustDecodeAtTheDisplaySize) {
  const QRefocusStack stack = MakeStack({1.0f, 2.0f, 3.0f});
  LFE::StdThreadPool pool(2);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Encodes through the same coding that Save uses and returns the bytes, so the second case is a
  // sound JPEG whose only fault is its size, 24 by 18 instead of 24 by 16.
  auto jpegOf = [](const QImage& image) {
    auto blob = std::make_shared<LfpBlob>(0);
    StackImageCoding{}.EncodeImage(blob, image);
    return std::string(reinterpret_cast<const char*>(blob->Buffer().data()), static_cast<std::size_t>(blob->Size()));
  };
  const Case cases[] = {{"undecodable bytes", std::string(64, 'u')},
                        {"a JPEG of another size", jpegOf(Picture(kWidth, kHeight + 2, 0))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = Saved(stack, false);
    const std::string ref = StackTest::AddBytes(path, c.bytes);
    // Only the middle one of three images is replaced, so the images on both sides of it still
    // decode.
    EditMaster(path, [&](json::Value& m) { VendorContent(m)["imageArray"][1]["imageRef"] = ref; });
    // With a pool too: a failed task fails the load instead of leaving a gap.
    EXPECT_FALSE(Load(path));
    EXPECT_FALSE(Load(path, &pool));
  }
}

}  // namespace
}  // namespace LFEIO
