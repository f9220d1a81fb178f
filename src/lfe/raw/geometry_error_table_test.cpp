#include "lfe/raw/geometry_error_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lfe/foundation/exception.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/thread_pool.h"
#include "lfe/foundation/thread_status_test_support.h"
#include "lfe/raw/hex_lightfield.h"
#include "lfe/raw/metadata.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {
namespace {

namespace fs = std::filesystem;

using test::never;

std::vector<char> Bytes(std::initializer_list<int> values) {
  std::vector<char> out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

void PutU32(std::vector<char>& blob, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) blob[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFFu);
}

// A table whose every cell tells its position.
std::unique_ptr<GeometryErrorTable> Numbered(SizeI size) {
  auto table = std::make_unique<GeometryErrorTable>(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) (*table)(x, y) = Color2<float>(x + 0.25f * y + 0.5f, -(x * 0.125f) - y * 2.0f);
  }
  return table;
}

// A light field of a small generated-like camera, for the operations that
// read the geometry through one.
std::shared_ptr<HexLightfield<Color4<float>>> Lightfield(const std::string& rotation) {
  RawTest::Picture picture;
  picture.width = 64;
  picture.height = 48;
  RawTest::Fields fields = RawTest::PictureFields(RawTest::Layout::Frame, picture);
  RawTest::Set(fields, "frame.metadata.devices.mla.rotation", rotation);
  auto metadata = std::make_shared<Metadata>(RawTest::ToJson(fields).c_str());
  return std::make_shared<HexLightfield<Color4<float>>>(metadata);
}

TEST(GeometryErrorTableTest, TheTwoByOneTableIsTheFortyFourByteBlob) {
  GeometryErrorTable table(SizeI(2, 1));
  table(0, 0) = Color2<float>(1.0f, 2.0f);
  table(1, 0) = Color2<float>(3.0f, 4.0f);
  const std::unique_ptr<std::vector<char>> blob = table.Serialize(never);
  ASSERT_NE(blob, nullptr);
  const std::vector<char> want = Bytes({0xFA, 0x80, 0x08, 0xAF, 2, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0,
                                        2,    0,    0,    0,    1, 0, 0, 0, 0,  0, 0x80, 0x3F, 0, 0, 0, 0x40,
                                        0,    0,    0x40, 0x40, 0, 0, 0x80, 0x40});
  EXPECT_EQ(*blob, want);
  const std::unique_ptr<GeometryErrorTable> back = GeometryErrorTable::Deserialize(*blob, never);
  EXPECT_EQ(back->Size(), SizeI(2, 1));
  EXPECT_EQ(*back->Serialize(never), want);
  // Trailing bytes are ignored.
  std::vector<char> longer = want;
  longer.insert(longer.end(), {'x', 'y', 'z'});
  EXPECT_EQ(*GeometryErrorTable::Deserialize(longer, never)->Serialize(never), want);
}

TEST(GeometryErrorTableTest, BlobsOfAnIndependentWriterLoadAndOursReadBackThere) {
  RawTest::TempFolder folder;
  const std::string script = std::string(KELVO_RAW_TEST_DIR) + "/geometry_table_blobs.py";
  const auto run = [&](const std::string& arguments) {
    const std::string command = std::string("'") + KELVO_PYTHON3 + "' '" + script + "' " + arguments;
    return std::system(command.c_str());
  };
  ASSERT_EQ(run("write '" + folder.Path().string() + "'"), 0);
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.Path())) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = RawTest::ReadFile(entry.path());
    const std::unique_ptr<GeometryErrorTable> table =
        GeometryErrorTable::Deserialize(std::vector<char>(bytes.begin(), bytes.end()), never);
    const SizeI size = table->Size();
    EXPECT_EQ(entry.path().stem().string(), std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::unique_ptr<GeometryErrorTable> want = Numbered(size);
    int wrong = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) wrong += !((*table)(x, y) == (*want)(x, y));
    }
    EXPECT_EQ(wrong, 0);
    ++files;
  }
  EXPECT_EQ(files, 4);
  for (const SizeI size : {SizeI(1, 1), SizeI(5, 3), SizeI(2, 7), SizeI(40, 31)}) {
    const std::unique_ptr<std::vector<char>> blob = Numbered(size)->Serialize(never);
    const fs::path file = folder.Path() / ("ours" + std::to_string(size.width) + "x" + std::to_string(size.height));
    RawTest::WriteFile(file, std::string(blob->begin(), blob->end()));
    EXPECT_EQ(run("check '" + file.string() + "'"), 0) << file;
  }
}

TEST(GeometryErrorTableTest, BadBlobsRaiseTheirCodes) {
  std::vector<char> good = *Numbered(SizeI(3, 2))->Serialize(never);
  struct Case {
    const char* what;
    std::vector<char> blob;
    const char* text;
  };
  std::vector<Case> cases;
  const auto edited = [&](const char* what, std::size_t at, std::uint32_t v, const char* text) {
    std::vector<char> blob = good;
    PutU32(blob, at, v);
    cases.push_back({what, blob, text});
  };
  cases.push_back({"empty", {}, "Compression error (0175)"});
  cases.push_back({"27 bytes", std::vector<char>(good.begin(), good.begin() + 27), "Compression error (0175)"});
  cases.push_back({"one byte short", std::vector<char>(good.begin(), good.end() - 1), "Compression error (0175)"});
  edited("magic", 0, 0xAF0880FBu, "Geometry table mismatch (0171)");
  edited("format version 1", 4, 1, "Compression error (0172)");
  edited("format version 3", 4, 3, "Compression error (0172)");
  edited("engine major 10", 8, 10, "Compression error (0173)");
  edited("engine minor 1", 12, 1, "Compression error (0174)");
  edited("stated size beyond the blob", 16, static_cast<std::uint32_t>(good.size() + 1), "Compression error (0175)");
  edited("stated size of 2^32 - 1", 16, 0xFFFFFFFFu, "Compression error (0175)");
  edited("width 0", 20, 0, "Compression error (0175)");
  edited("height 0", 24, 0, "Compression error (0175)");
  edited("negative width", 20, 0xFFFFFFFDu, "Compression error (0175)");
  edited("negative height", 24, 0x80000000u, "Compression error (0175)");
  edited("more cells than bytes", 20, 4, "Compression error (0175)");
  edited("a product past 2^32", 20, 0x40000000u, "Compression error (0175)");
  {
    std::vector<char> blob = good;
    PutU32(blob, 20, 0x7FFFFFFFu);
    PutU32(blob, 24, 0x7FFFFFFFu);
    cases.push_back({"the largest sizes", blob, "Compression error (0175)"});
  }
  {
    // Wrong throughout: the magic is what is reported.
    std::vector<char> blob(28, '\xFF');
    cases.push_back({"everything wrong", blob, "Geometry table mismatch (0171)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectEngineError([&] { GeometryErrorTable::Deserialize(c.blob, never); }, c.text);
  }
  // The stated size may be smaller than the cells need: the cells decide.
  std::vector<char> small = good;
  PutU32(small, 16, 28);
  EXPECT_EQ(GeometryErrorTable::Deserialize(small, never)->Size(), SizeI(3, 2));
}

TEST(GeometryErrorTableTest, LookupsReadOneClampedCell) {
  const std::unique_ptr<GeometryErrorTable> table = Numbered(SizeI(4, 4));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float u, v;
    int x, y;
  };
  const Case cases[] = {
      {-0.5f, -0.5f, 0, 0},  {0.5f, 0.5f, 3, 3},   {-0.7f, 0.0f, 0, 2},   {0.0f, -0.7f, 2, 0},
      {-0.125f, -0.125f, 2, 2}, {-0.3f, 0.2f, 1, 3}, {-0.376f, -0.374f, 0, 1}, {1e30f, -1e30f, 3, 0},
      {nan, nan, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
    float dx = 0, dy = 0;
    table->LookupNormalizedCoord(c.u, c.v, &dx, &dy);
    EXPECT_EQ(Color2<float>(dx, dy), (*table)(c.x, c.y));
  }
  // A cell's own centre reads the next cell down and to the right.
  EXPECT_EQ(table->RasterToXYNorm(1, 1), Point2F(-0.125f, -0.125f));
  EXPECT_EQ(table->RasterToXYNorm(3, 0), Point2F(0.375f, -0.375f));
}

TEST(GeometryErrorTableTest, MovingLeavesTheSourceEmptyAndCloningCopies) {
  GeometryErrorTable table = std::move(*Numbered(SizeI(3, 2)));
  const std::unique_ptr<GeometryErrorTable> clone = table.Clone();
  (*clone)(1, 1) = Color2<float>(99.0f, 98.0f);
  EXPECT_EQ(table(1, 1), Color2<float>(1.75f, -2.125f));
  GeometryErrorTable moved(std::move(table));
  EXPECT_EQ(moved.Size(), SizeI(3, 2));
  EXPECT_EQ(table.Size(), SizeI(0, 0));  // NOLINT(bugprone-use-after-move): the emptied source
  EXPECT_EQ(table.Serialize(never), nullptr);
  GeometryErrorTable assigned(SizeI(1, 1));
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Size(), SizeI(3, 2));
  EXPECT_EQ(moved.Serialize(never), nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(GeometryErrorTableTest, CorrectingAPointSubtractsItsCellAndFindsTheDisk) {
  const auto lf = Lightfield("0.05");
  const HexLightfieldGeometry& geometry = lf->Geom();
  GeometryErrorTable table(SizeI(2, 2));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) table(x, y) = Color2<float>(0.3f, -0.2f);
  }
  for (const Point2F pixel : {Point2F(20.5f, 17.5f), Point2F(33.2f, 30.9f), Point2F(40.0f, 8.25f)}) {
    SCOPED_TRACE(testing::Message() << pixel.x << ", " << pixel.y);
    const LightfieldPoint p = geometry.Transform(pixel);
    const LightfieldPoint q = table.CorrectLightfieldPoint(p, *lf);
    const MicrolensArrayAlignedLightfieldPoint& a = p.microlensAligned;
    const MicrolensArrayAlignedLightfieldPoint& b = q.microlensAligned;
    // The same lattice spot less the correction, inside its disk's hexagon.
    EXPECT_NEAR(b.i + 0.5f * b.j + b.u, a.i + 0.5f * a.j + a.u - 0.3f, 1e-5);
    EXPECT_NEAR(kHexK * b.j + b.v, kHexK * a.j + a.v + 0.2f, 1e-5);
    EXPECT_LE(std::fabs(b.u), 0.5f);
    EXPECT_LE(std::fabs(b.v), (1.0f - std::fabs(b.u)) * kHexQ + 1e-6f);
    EXPECT_EQ(q.sensorAligned, geometry.RealignLightfieldPoint(b));
  }
  table(0, 0) = Color2<float>(std::numeric_limits<float>::quiet_NaN(), 0.0f);
  table(1, 0) = table(0, 1) = table(1, 1) = table(0, 0);
  ExpectEngineError([&] { table.CorrectLightfieldPoint(geometry.Transform(Point2F(20, 20)), *lf); },
                    "Invalid lightfield (0124)");
}

TEST(GeometryErrorTableTest, RowWalkerGivesTheChangeOfCorrectionRotatedAndScaled) {
  const float rotation = 0.1f;
  const auto lf = Lightfield("0.1");
  const auto table = std::shared_ptr<GeometryErrorTable>(Numbered(SizeI(4, 3)));
  // Start in row 1 (v = -0.1 reads row floor(1.7) = 1), column 0.
  const LightfieldPoint start(SensorAlignedLightfieldPoint(-0.45f, -0.1f, 0, 0), {});
  GeometryErrorRowRasterizedEntry walker(*lf, table, start);
  const Vector2F ratios = lf->Geom().SensorAlignedRefocusingEquationRatios();
  struct Step {
    float u;
    int column;  // the cell visited; -1 repeats the previous one
  };
  const Step steps[] = {{-0.4f, -1}, {-0.2f, 1}, {-0.15f, -1}, {0.3f, 3}, {9.0f, -1}, {-9.0f, 0}};
  Color2<float> current = (*table)(0, 1);
  for (float lambda : {2.0f, -0.5f}) {
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << "u " << s.u << " lambda " << lambda);
      float d[6];
      walker.NextDeltas(*lf, s.u, lambda, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
      if (s.column < 0) {
        for (float v : d) EXPECT_EQ(v, 0.0f);
        continue;
      }
      const Color2<float> next = (*table)(s.column, 1);
      const float ddx = next[0] - current[0], ddy = next[1] - current[1];
      current = next;
      EXPECT_FLOAT_EQ(d[0], ddx);
      EXPECT_FLOAT_EQ(d[1], ddy);
      EXPECT_NEAR(d[2], std::cos(rotation) * ddx - std::sin(rotation) * ddy, 1e-6);
      EXPECT_NEAR(d[3], std::sin(rotation) * ddx + std::cos(rotation) * ddy, 1e-6);
      EXPECT_NEAR(d[4], d[2] * lambda * ratios.x, 1e-6);
      EXPECT_NEAR(d[5], d[3] * lambda * ratios.y, 1e-6);
    }
    // Back to column 0 for the second lambda.
    current = (*table)(0, 1);
  }
}

}  // namespace
}  // namespace LFE
