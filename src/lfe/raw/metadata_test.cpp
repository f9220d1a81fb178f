#include "lfe/raw/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lfe/foundation/color_mosaic.h"
#include "lfe/foundation/colorspace_transformation.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/function.h"
#include "lfe/foundation/json.h"
#include "lfe/foundation/raw_info.h"
#include "lfe/foundation/test_support.h"
#include "lfe/foundation/white_balance.h"
#include "lfe/raw/camera_model.h"
#include "lfe/raw/raw_test_support.h"

namespace LFE {

struct MetadataPeer {
  static std::string Text(const Metadata& m) { return m.document->Serialize(); }
};

namespace {

using RawTest::Field;
using RawTest::Fields;
using RawTest::Layout;
using RawTest::PictureFields;
using RawTest::ToJson;

// The text a call raised, "" when it returned.
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const LightfieldException& e) {
    return e.what();
  }
  return "";
}

Metadata From(const Fields& fields) { return Metadata(ToJson(fields).c_str()); }

int LookupLines(const Metadata& m) {
  const std::string map = m.dumpMap();
  return static_cast<int>(std::count(map.begin(), map.end(), '\n'));
}

void ExpectColor(const Color4<float>& got, const Color4<float>& want, float tolerance) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

const char* LayoutName(Layout l) { return l == Layout::Flat ? "flat" : l == Layout::Frame ? "frame" : "bare"; }

// The same picture written in each layout, plain and wrapped, gives the same
// answers from every accessor and description.
TEST(MetadataTest, EveryLayoutAndTheWrapperGiveTheSameDescriptions) {
  for (const Layout layout : {Layout::Flat, Layout::Frame, Layout::Bare}) {
    for (const bool wrapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << LayoutName(layout) << (wrapped ? " wrapped" : ""));
      RawTest::Picture picture;
      const std::string frame = ToJson(PictureFields(layout, picture));
      Metadata m((wrapped ? RawTest::Wrapped(frame) : frame).c_str());

      EXPECT_TRUE(m.IsRaw());
      EXPECT_FALSE(m.IsRgb());
      EXPECT_FLOAT_EQ(m.GetExitPupilHeight(), 1000.0f);
      EXPECT_FLOAT_EQ(m.GetMainLensFocalLength(), 6.5f);
      EXPECT_FLOAT_EQ(m.GetMainLensFNumber(), 2.0f);
      EXPECT_EQ(m.GetMainLensZoomPosition(), 310);
      EXPECT_EQ(m.GetMainLensFocusPosition(), 1220);
      EXPECT_FLOAT_EQ(m.GetSensorExposureDuration(), 0.004f);
      EXPECT_FLOAT_EQ(m.GetSensorAnalogGainGr(), 1.25f);
      EXPECT_FLOAT_EQ(m.GetSensorAnalogGainGb(), 1.5f);
      EXPECT_FLOAT_EQ(m.GetSensorAnalogGainR(), 1.75f);
      EXPECT_FLOAT_EQ(m.GetSensorAnalogGainB(), 2.0f);
      EXPECT_EQ(m.GetOrientation(), OrientationUpright);
      EXPECT_FLOAT_EQ(m.GetModulationExposureBias(), -0.5f);
      EXPECT_FLOAT_EQ(m.GetLimitExposureBias(), 0.25f);

      const RawBufferLayout& rawLayout = m.GetRawBufferLayout();
      EXPECT_EQ(rawLayout.RawBpp(), 12);
      EXPECT_FALSE(rawLayout.LittleEndian());
      EXPECT_EQ(rawLayout.PixelShift(), 0);

      const RawInfo& info = m.GetRawInfo();
      EXPECT_EQ(info.whiteBalance.Black(), 2688);
      EXPECT_EQ(info.whiteBalance.RangeMax(), 65535);
      EXPECT_EQ(info.whiteBalance.Multipliers(), (std::vector<float>{2.0f, 1.1f, 1.5f}));
      EXPECT_EQ(info.colorMosaic.PatternIndex00(), Point2I(1, 0));
      EXPECT_EQ(info.colorMosaic.ColorChannel(0, 0), MosaicGreen);
      EXPECT_EQ(info.colorMosaic.ColorChannel(1, 0), MosaicRed);
      EXPECT_EQ(info.rgbToSrgb.GetMatrix(),
                (Matrix<float, 3, 3>(1.5f, -0.25f, -0.25f, -0.125f, 1.25f, -0.125f, 0.0f, -0.5f, 1.5f)));
      EXPECT_FLOAT_EQ(info.sensorAnalogGainGr, 1.25f);
      EXPECT_FLOAT_EQ(info.modulationExposureBias, -0.5f);
      EXPECT_FLOAT_EQ(info.limitExposureBias, 0.25f);

      const CameraModel& camera = m.GetCameraModel();
      const HexMicrolensArrayModel& array = camera.MicrolensArray();
      EXPECT_FLOAT_EQ(array.Pitch(), 14.0f);
      EXPECT_EQ(array.Offset(), Vector3F(0.0f, 0.0f, 25.0f));
      EXPECT_EQ(array.Scale(), Vector2F(1.0f, 1.0f));
      EXPECT_EQ(array.Rotation(), 0.0f);
      EXPECT_FLOAT_EQ(array.FNumberMicrolens(), 25.0f / 14.0f);
      EXPECT_EQ(array.Defects(), (std::vector<Point2I>{{3, 4}, {10, 2}}));
      EXPECT_FLOAT_EQ(camera.MainLens().ExitPupil(6.5f), 1000.0f);
      EXPECT_EQ(camera.Sensor().ImageSize(), SizeI(8, 4));
      EXPECT_FLOAT_EQ(camera.Sensor().PixelWidthMicrons(), 1.4f);

      const ImageInfo& image = m.GetImageInfo();
      EXPECT_EQ(image.serialNumber, "SN0042");
      EXPECT_EQ(image.cameraMake, "Kelvo");
      EXPECT_EQ(image.cameraModel, "M3Q");
      EXPECT_EQ(image.firmware, "1.2.3");
      EXPECT_EQ(image.timeStamp, "2013-01-18T10:00:00.000Z");
      EXPECT_EQ(image.iso, 400);
      EXPECT_TRUE(image.macro);
      EXPECT_FLOAT_EQ(image.infinityLambda, 4.5f);
      EXPECT_EQ(m.IsoDigitalGain(), 1.0f);
      // Only the frame layout names the model where the digital gain looks.
      EXPECT_EQ(m.GetCameraModelName(), layout == Layout::Frame ? "M3Q" : "UNKNOWN");
    }
  }
}

TEST(MetadataTest, AWrappedDocumentIsReadBelowItsFirstFrameOnly) {
  const std::string first = ToJson({{"image.width", "11"}});
  const std::string second = ToJson({{"image.width", "22"}, {"image.height", "33"}});
  struct Case {
    const char* name;
    std::string text;
    int width;
  };
  const Case cases[] = {
      {"no wrapper", ToJson({{"image.width", "7"}}), 7},
      {"empty frame array", ToJson({{"image.width", "7"}, {"master.picture.frameArray", "[]"}}), 7},
      {"frame array of numbers", ToJson({{"image.width", "7"}, {"master.picture.frameArray", "[1,2]"}}), 7},
      {"two frames", RawTest::Wrapped(first, {second}), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata m(c.text.c_str());
    EXPECT_EQ(m.GetCustomInt("image.width", true), c.width);
    EXPECT_EQ(Raised([&] { m.GetCustomInt("image.height", true); }), "Parsing error (0038)");
    // A clone copies the document and finds the same frame again.
    const std::unique_ptr<Metadata> clone(m.Clone());
    EXPECT_EQ(clone->GetCustomInt("image.width", true), c.width);
  }
}

// The alternatives of a key: the first gives the provisional result, a later
// one replaces it only when found with the requested type, so the last such
// one wins; empty alternatives never match.
TEST(MetadataTest, TheLastAlternativeFoundWithTheRequestedTypeWins) {
  Metadata m(ToJson({{"a", "1"}, {"b", "2"}, {"c", "\"three\""}, {"d", "4.5"}, {"e", "true"}}).c_str());
  struct Case {
    const char* key;
    int want;  // -1: a required read fails
  };
  const Case ints[] = {
      {"a,b", 2}, {"b,a", 1}, {"a,missing", 1}, {"missing,a", 1}, {"a,c", 1},
      {"c,a", 1}, {"a,d", 1}, {"d", -1},        {"c", -1},        {"missing", -1},
      {"a,,", 1}, {",a", 1},  {",,", -1},       {"", -1},         {"a,b,c,missing", 2},
  };
  for (const Case& c : ints) {
    SCOPED_TRACE(c.key);
    if (c.want < 0) {
      EXPECT_EQ(Raised([&] { m.GetCustomInt(c.key, true); }), "Parsing error (0038)");
      EXPECT_EQ(m.GetCustomInt(c.key, false), 0);
    } else {
      EXPECT_EQ(m.GetCustomInt(c.key, true), c.want);
    }
  }
  // A double accepts integers and reals; strings and bools take only their
  // own kind.
  EXPECT_EQ(m.GetCustomDouble("d,a", true), 1.0);
  EXPECT_EQ(m.GetCustomDouble("a,d", true), 4.5);
  EXPECT_EQ(m.GetCustomString("c,a", true), "three");
  EXPECT_EQ(Raised([&] { m.GetCustomString("a,d,e", true); }), "Parsing error (0040)");
  EXPECT_TRUE(m.GetCustomBool("a,e,c", true));
  EXPECT_EQ(Raised([&] { m.GetCustomBool("a,c", true); }), "Parsing error (0041)");
  EXPECT_EQ(Raised([&] { m.GetCustomDouble("c,e", true); }), "Parsing error (0039)");
  EXPECT_EQ(m.GetCustomString("missing", false), "");
  EXPECT_FALSE(m.GetCustomBool("missing", false));
  EXPECT_EQ(m.GetCustomDouble("missing", false), 0.0);
}

TEST(MetadataTest, AccessorKeysFollowTheAlternativesRule) {
  struct Case {
    const char* name;
    Fields fields;
    std::function<std::string(Metadata&)> read;
    std::string want;
  };
  const auto width = [](Metadata& m) { return std::to_string(m.GetCameraModel().Sensor().ImageSize().width); };
  const auto focal = [](Metadata& m) { return std::to_string(m.GetMainLensFocalLength()); };
  Fields base = PictureFields(Layout::Flat, {});
  RawTest::Drop(base, "image.width");
  RawTest::Drop(base, "devices.lens.focalLength");
  auto with = [&](Fields extra) {
    Fields f = base;
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
  };
  const Case cases[] = {
      {"first and third: the third", with({{"image.width", "8"}, {"frame.metadata.image.width", "9"}}), width, "8"},
      {"first only", with({{"frame.metadata.image.width", "9"}}), width, "9"},
      {"a string where an int is wanted is absent", with({{"image.width", "\"8\""}}), width, "Parsing error (0038)"},
      {"a real where an int is wanted is absent", with({{"image.width", "8.0"}}), width, "Parsing error (0038)"},
      {"metres to millimetres", with({{"image.width", "8"}, {"devices.lens.focalLength", "0.0125"}}), focal,
       "12.500000"},
      {"an integer serves a real", with({{"image.width", "8"}, {"devices.lens.focalLength", "1"}}), focal,
       "1000.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Metadata m = From(c.fields);
    std::string got;
    try {
      got = c.read(m);
    } catch (const LightfieldException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(MetadataTest, FormatAndModePredicates) {
  struct Case {
    Fields fields;
    bool raw, rgb, bigEndian, demodulated, isoManual, exposureManual;
  };
  const Case cases[] = {
      {{{"image.format", "\"raw\""}}, true, false, false, false, false, false},
      {{{"image.format", "\"raw+rgb\""}}, true, true, false, false, false, false},
      {{{"frame.metadata.image.representation", "\"rawPacked\""}}, true, false, false, false, false, false},
      {{{"image.representation", "\"rgb\""}}, false, true, false, false, false, false},
      {{{"image.format", "\"rawPackedX\""}, {"image.raw.pixelFormat.endian", "\"BIG\""}},
       false,
       false,
       false,
       false,
       false,
       false},
      {{{"image.format", "\"Raw\""},
        {"image.raw.pixelFormat.endian", "\"big\""},
        {"lightfield.sensor.demodulated", "true"},
        {"frame.metadata.modes.isoMode", "\"manual\""},
        {"frame.metadata.modes.exposureDurationMode", "\"manual\""}},
       false,
       false,
       true,
       true,
       true,
       true},
      {{{"image.format", "\"raw\""},
        {"frame.metadata.image.raw.pixelFormat.endian", "\"big\""},
        {"frame.lightfield.sensor.demodulated", "true"},
        {"frame.metadata.modes.isoMode", "\"Manual\""}},
       true,
       false,
       true,
       true,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToJson(c.fields));
    Metadata m = From(c.fields);
    EXPECT_EQ(m.IsRaw(), c.raw);
    EXPECT_EQ(m.IsRgb(), c.rgb);
    EXPECT_EQ(m.IsBigEndian(), c.bigEndian);
    EXPECT_EQ(m.IsDemodulated(), c.demodulated);
    EXPECT_EQ(m.IsIsoModeManual(), c.isoManual);
    EXPECT_EQ(m.IsExposureDurationModeManual(), c.exposureManual);
  }
  Metadata none("{\"x\":1}");
  EXPECT_EQ(Raised([&] { none.IsRaw(); }), "Parsing error (0040)");
  EXPECT_FALSE(none.IsBigEndian());
}

TEST(MetadataTest, CalibrationFrameKinds) {
  const std::string vendor = "parameters/vendorContent/com.kelvo.tags/";
  struct Case {
    const char* name;
    Fields fields;
    bool dark, modulation, hotDark;
  };
  const Case cases[] = {
      {"picture", {{"image.width", "1"}}, false, false, false},
      {"vendor dark", {{vendor + "darkFrame", "true"}}, true, false, true},
      {"custom dark", {{"custom.darkFrame", "true"}}, true, false, true},
      {"vendor modulation", {{vendor + "modulationFrame", "true"}}, false, true, false},
      {"custom modulation", {{"custom.customTag", "\"modulation\""}}, false, true, false},
      {"dark with the vendor modulation tag",
       {{vendor + "darkFrame", "true"}, {vendor + "modulationFrame", "true"}},
       true,
       true,
       false},
      {"that with the single-grab tag",
       {{vendor + "darkFrame", "true"},
        {vendor + "modulationFrame", "true"},
        {"custom.customTag", "\"T2DarkFrameSingleGrab\""}},
       true,
       true,
       true},
      {"single-grab tag alone", {{"custom.customTag", "\"T2DarkFrameSingleGrab\""}}, false, false, true},
      {"tags of the wrong type", {{vendor + "darkFrame", "1"}, {"custom.customTag", "true"}}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool wrapped : {false, true}) {
      const std::string text = ToJson(c.fields);
      Metadata m((wrapped ? RawTest::Wrapped(text) : text).c_str());
      EXPECT_EQ(m.IsDarkFrame(), c.dark);
      EXPECT_EQ(m.IsModulationFrame(), c.modulation);
      EXPECT_EQ(m.IsHotDarkFrame(), c.hotDark);
    }
  }
  // The "/" separator lasts one read: dotted keys work again afterwards.
  Metadata m(ToJson({{vendor + "darkFrame", "true"}, {"image.width", "5"}}).c_str());
  EXPECT_TRUE(m.IsDarkFrame());
  EXPECT_EQ(m.GetCustomInt("image.width", true), 5);
}

TEST(MetadataTest, CameraModelNameIsUpperCasedAsciiOrUnknown) {
  struct Case {
    std::string fields;
    const char* want;
  };
  const Case cases[] = {
      {ToJson({{"frame.metadata.camera.model", "\"m3q\""}}), "M3Q"},
      {ToJson({{"frame.metadata.camera.model", "\"Unknown-normal\""}}), "UNKNOWN-NORMAL"},
      {ToJson({{"frame.metadata.camera.model", "\"\\u00e9x\""}}), "\xC3\xA9X"},
      {ToJson({{"frame.metadata.camera.model", "7"}}), "UNKNOWN"},
      {ToJson({{"camera.model", "\"m3q\""}}), "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    Metadata m(c.fields.c_str());
    EXPECT_EQ(m.GetCameraModelName(), c.want);
  }
}

TEST(MetadataTest, CachedValuesAreReadOnceAndFailuresAreTriedAgain) {
  Metadata m(ToJson({{"image.width", "3"}, {"image.representation", "4"}}).c_str());
  float& bias = m.GetModulationExposureBias();
  EXPECT_EQ(bias, 0.0f);
  const int afterFirst = LookupLines(m);
  EXPECT_EQ(&m.GetModulationExposureBias(), &bias);
  EXPECT_EQ(&m.GetLimitExposureBias(), &m.GetLimitExposureBias());
  EXPECT_EQ(m.GetFrameImageRepresentation(), static_cast<FrameImageRepresentation>(4));
  const int cached = LookupLines(m);
  EXPECT_EQ(&m.GetModulationExposureBias(), &bias);
  m.GetFrameImageRepresentation();
  EXPECT_EQ(LookupLines(m), cached);
  EXPECT_GT(cached, afterFirst);

  // A description that failed leaves no cache and looks up its keys again.
  EXPECT_EQ(Raised([&] { m.GetRawBufferLayout(); }), "Parsing error (0038)");
  const int failedOnce = LookupLines(m);
  EXPECT_EQ(Raised([&] { m.GetRawBufferLayout(); }), "Parsing error (0038)");
  EXPECT_EQ(LookupLines(m), 2 * failedOnce - cached);
}

TEST(MetadataTest, DumpMapListsEveryAlternativeTried) {
  Metadata m(ToJson({{"a", "1"}}).c_str());
  const int before = LookupLines(m);
  m.GetCustomInt("missing,a", true);
  const std::string map = m.dumpMap();
  EXPECT_NE(map.find("missing"), std::string::npos);
  EXPECT_NE(map.find("a int"), std::string::npos);
  EXPECT_EQ(LookupLines(m), before + 2);
}

TEST(MetadataTest, WhiteBalanceLevelsAreBitReplicatedToSixteenBits) {
  struct Case {
    int bpp, black, white, black16, white16;
  };
  const Case cases[] = {{12, 168, 4095, 2688, 65535},
                        {10, 200, 1023, 12812, 65535},
                        {16, 168, 4095, 168, 4095},
                        {8, 16, 255, 4112, 65535},
                        {12, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bits");
    RawTest::Picture p;
    p.bpp = c.bpp;
    p.black = c.black;
    p.white = c.white;
    Metadata m = From(PictureFields(Layout::Frame, p));
    EXPECT_EQ(m.GetWhiteBalance().Black(), c.black16);
    EXPECT_EQ(m.GetWhiteBalance().RangeMax(), c.white16);
  }
  // Levels from a corrupt file shift without undefined behaviour.
  RawTest::Picture odd;
  odd.bpp = 100;
  odd.black = -5;
  Metadata m = From(PictureFields(Layout::Frame, odd));
  EXPECT_NO_THROW(m.GetWhiteBalance());
}

TEST(MetadataTest, WhiteBalanceFromGainsOrFromTheMultiplierArray) {
  Fields gains = PictureFields(Layout::Frame, {});
  Metadata fromGains = From(gains);
  const WhiteBalance& wb = fromGains.GetWhiteBalance();
  EXPECT_EQ(wb.Multipliers(), (std::vector<float>{2.0f, 1.1f, 1.5f}));
  // White point (0.5, 0.909, 0.667, 0), normalised by its largest channel.
  ExpectColor(wb.Illuminant(), Color4<float>(0.5f / 0.90909f, 1.0f, 0.66667f / 0.90909f, 0.0f), 1e-5f);

  Fields noGains = gains;
  RawTest::Drop(noGains, "frame.metadata.image.color.whiteBalanceGain.gb");
  struct Case {
    const char* array;
    std::string want;  // "" : multipliers (4, 2, 1)
  };
  const Case cases[] = {
      {"[4,2,1]", ""},
      {"[4,2,1,1]", "Invalid file format (0082)"},
      {"[4,2]", "Invalid file format (0082)"},
      {"[4,\"2\",1]", "Parsing error (0057)"},
      {nullptr, "Parsing error (0056)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array ? c.array : "no array");
    Fields f = noGains;
    if (c.array) f.push_back({"frame.metadata.image.whiteBalanceMultipliers", c.array});
    Metadata m = From(f);
    const std::string raised = Raised([&] {
      EXPECT_EQ(m.GetWhiteBalance().Multipliers(), (std::vector<float>{4.0f, 2.0f, 1.0f}));
      ExpectColor(m.GetWhiteBalance().Illuminant(), Color4<float>(0.25f, 0.5f, 1.0f, 0.0f), 1e-6f);
    });
    EXPECT_EQ(raised, c.want);
  }
}

TEST(MetadataTest, ColorMosaicFromTheTileAndItsOrigin) {
  struct Case {
    Fields fields;
    std::string want;  // "x,y" or the error
  };
  const std::string tile = "image.rawDetails.mosaic.tile";
  const std::string upper = "image.rawDetails.mosaic.upperLeftPixel";
  const std::string upperMisspelt = "image.rawDetails.mosiac.upperLeftPixel";
  const std::string ix = "image.raw.mosaic.firstPixelMosaicIndex.x";
  const std::string iy = "image.raw.mosaic.firstPixelMosaicIndex.y";
  const Case cases[] = {
      {{{tile, "\"r,gr:gb,b\""}, {upper, "\"r\""}}, "0,0"},
      {{{tile, "\"r,gr:gb,b\""}, {upper, "\"gr\""}}, "1,0"},
      {{{tile, "\"r,gr:gb,b\""}, {upper, "\"gb\""}}, "0,1"},
      {{{tile, "\"r,gr:gb,b\""}, {upper, "\"b\""}}, "1,1"},
      {{{tile, "\"r,gr:gb,b\""}, {upperMisspelt, "\"b\""}}, "1,1"},
      {{{tile, "\"r,gr:gb,b\""}, {upper, "\"B\""}}, "Invalid file format (0084)"},
      {{{tile, "\"r,gr:gb,b\""}}, "Invalid file format (0084)"},
      {{{tile, "\"r,gr:gb,b\""}, {upper, "\"gb\""}, {ix, "1"}, {iy, "1"}}, "0,1"},
      {{{"image.raw.mosaic.type", "\"r,g;g,b\""}, {ix, "1"}, {iy, "1"}}, "1,1"},
      {{{"image.raw.mosaic.type", "\"r,g;g,b\""}, {ix, "-1"}, {iy, "2"}}, "-1,2"},
      {{{"image.raw.mosaic.type", "\"r,g;g,b\""}}, "Invalid file format (0085)"},
      {{{"image.raw.mosaic.type", "\"r,g;g,b\""}, {ix, "0"}}, "Invalid file format (0085)"},
      {{{"image.raw.mosaic.type", "\"b,g;g,r\""}, {ix, "0"}, {iy, "0"}}, "Invalid file format (0086)"},
      {{{"image.raw.mosaic.type", "\"b,g;g,r\""}}, "Invalid file format (0085)"},
      {{{ix, "0"}, {iy, "0"}}, "Parsing error (0040)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToJson(c.fields));
    Metadata m = From(c.fields);
    std::string got;
    try {
      const Point2I p = m.GetColorMosaic().PatternIndex00();
      got = std::to_string(p.x) + "," + std::to_string(p.y);
    } catch (const LightfieldException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
  // Sensor pixel (0, 0) has the pattern cell the offset names.
  Metadata gb = From({{tile, "\"r,gr:gb,b\""}, {upper, "\"gb\""}});
  EXPECT_EQ(gb.GetColorMosaic().BayerChannel(0, 0), BayerGreenBlue);
  EXPECT_EQ(gb.GetColorMosaic().BayerChannel(1, 0), BayerBlue);
  EXPECT_EQ(gb.GetColorMosaic().BayerChannel(0, 1), BayerRed);
}

TEST(MetadataTest, RgbToSrgbNeedsNineNumbers) {
  struct Case {
    const char* array;
    const char* want;
  };
  const Case cases[] = {
      {"[1,2,3,4,5,6,7,8,9]", ""},
      {"[1,2,3,4,5,6,7,8,9,10]", ""},
      {"[1,2,3,4,5,6,7,8]", "Invalid file format (0083)"},
      {"[]", "Invalid file format (0083)"},
      {"[1,2,3,4,\"5\",6,7,8,9]", "Invalid file format (0083)"},
      {nullptr, "Invalid file format (0083)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.array ? c.array : "none");
    Fields f = {{"x", "1"}};
    if (c.array) f.push_back({"frame.metadata.image.color.ccmRgbToSrgbArray", c.array});
    Metadata m = From(f);
    EXPECT_EQ(
        Raised([&] { EXPECT_EQ(m.GetRgbToSrgb().GetMatrix(), (Matrix<float, 3, 3>(1, 2, 3, 4, 5, 6, 7, 8, 9))); }),
        c.want);
  }
}

TEST(MetadataTest, GammaCurvesPerChannel) {
  Metadata none("{\"x\":1}");
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(none.GetGamma(ch)(0.25f), GammaFunction(0.45f)(0.25f));
    EXPECT_EQ(none.GetDegamma(ch)(0.25f), InvGammaFunction(0.45f)(0.25f));
  }
  EXPECT_EQ(&none.GetGamma(1), &none.GetGamma(1));
  EXPECT_THROW(none.GetGamma(3), std::out_of_range);
  EXPECT_THROW(none.GetDegamma(-1), std::out_of_range);

  Metadata three(ToJson({{"image.gamma", "[0.5,1,2]"}}).c_str());
  const float want[] = {0.5f, 1.0f, 2.0f};
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(three.GetGamma(ch)(0.25f), GammaFunction(want[ch])(0.25f));
    EXPECT_EQ(three.GetDegamma(ch)(0.25f), InvGammaFunction(want[ch])(0.25f));
  }
  // The two accessors read different keys: only the inverse looks below
  // "frame.metadata".
  Metadata frame(ToJson({{"frame.metadata.image.color.gamma", "[1,1,1]"}}).c_str());
  EXPECT_EQ(frame.GetGamma(0)(0.25f), GammaFunction(0.45f)(0.25f));
  EXPECT_EQ(frame.GetDegamma(0)(0.25f), InvGammaFunction(1.0f)(0.25f));

  Metadata two(ToJson({{"image.color.gamma", "[0.5,1]"}}).c_str());
  EXPECT_EQ(Raised([&] { two.GetGamma(0); }), "Invalid file format (0087)");
  EXPECT_EQ(Raised([&] { two.GetDegamma(0); }), "Invalid file format (0088)");
}

TEST(MetadataTest, RawInfoStopsAtTheFirstMissingPart) {
  const Fields full = PictureFields(Layout::Frame, {});
  struct Case {
    std::vector<std::string> dropped;
    const char* want;
  };
  const Case cases[] = {
      {{"frame.metadata.devices.sensor.analogGain.gr", "frame.metadata.image.rawDetails.pixelPacking.bitsPerPixel"},
       "Parsing error (0039)"},
      {{"frame.metadata.image.rawDetails.pixelPacking.endianness", "frame.metadata.image.color.ccmRgbToSrgbArray"},
       "Parsing error (0040)"},
      {{"frame.metadata.image.color.ccmRgbToSrgbArray", "frame.metadata.image.rawDetails.mosaic.tile"},
       "Invalid file format (0083)"},
      {{"frame.metadata.image.rawDetails.mosaic.upperLeftPixel",
        "frame.metadata.image.rawDetails.pixelFormat.black.gb"},
       "Invalid file format (0084)"},
      {{"frame.metadata.image.rawDetails.pixelFormat.white.gb"}, "Parsing error (0038)"},
      {{"frame.metadata.image.modulationExposureBias", "frame.metadata.image.limitExposureBias"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped.front());
    Fields f = full;
    for (const std::string& d : c.dropped) ASSERT_TRUE(RawTest::Drop(f, d));
    Metadata m = From(f);
    EXPECT_EQ(Raised([&] { m.GetRawInfo(); }), c.want);
  }
}

TEST(MetadataTest, CameraModelTestsTheTilingAfterEveryKey) {
  Fields f = PictureFields(Layout::Frame, {});
  RawTest::Set(f, "frame.metadata.devices.mla.tiling", "\"squareRowMajor\"");
  EXPECT_EQ(Raised([&] { From(f).GetCameraModel(); }), "Invalid file format (0081)");
  RawTest::Drop(f, "frame.metadata.devices.mla.lensPitch");
  EXPECT_EQ(Raised([&] { From(f).GetCameraModel(); }), "Parsing error (0039)");
  RawTest::Drop(f, "frame.metadata.devices.mla.tiling");
  EXPECT_EQ(Raised([&] { From(f).GetCameraModel(); }), "Parsing error (0040)");

  Fields plain = PictureFields(Layout::Frame, {});
  RawTest::Set(plain, "frame.metadata.devices.mla.tiling", "\"hexRowMajor\"");
  RawTest::Drop(plain, "frame.metadata.devices.mla.defectArray");
  plain.push_back({"frame.metadata.image.raw.margins.left", "3"});
  plain.push_back({"frame.metadata.image.raw.margins.bottom", "4"});
  Metadata m = From(plain);
  const CameraModel& camera = m.GetCameraModel();
  EXPECT_TRUE(camera.MicrolensArray().Defects().empty());
  EXPECT_EQ(camera.Sensor().RawMargins(), Margins(3, 0, 0, 4));
  EXPECT_EQ(&m.GetCameraModel(), &camera);
}

TEST(MetadataTest, ImageInfoDefaultsAndRequiredKeys) {
  Metadata minimal(ToJson({{"camera.make", "\"K\""},
                           {"camera.model", "\"M\""},
                           {"camera.firmware", "\"F\""},
                           {"devices.sensor.iso", "100"}})
                       .c_str());
  const ImageInfo& info = minimal.GetImageInfo();
  EXPECT_EQ(info.serialNumber, "Not found");
  EXPECT_EQ(info.timeStamp, "");
  EXPECT_FALSE(info.macro);
  EXPECT_EQ(info.infinityLambda, 5.0f);

  for (const char* dropped : {"frame.metadata.camera.make", "frame.metadata.camera.model",
                              "frame.metadata.camera.firmware", "frame.metadata.devices.sensor.iso"}) {
    SCOPED_TRACE(dropped);
    Fields f = PictureFields(Layout::Frame, {});
    RawTest::Drop(f, dropped);
    const bool iso = std::string(dropped).find("iso") != std::string::npos;
    EXPECT_EQ(Raised([&] { From(f).GetImageInfo(); }), iso ? "Parsing error (0038)" : "Parsing error (0040)");
  }
}

TEST(MetadataTest, IsoDigitalGainForKnownCameras) {
  struct Case {
    const char* model;  // null: no model key
    int iso;
    std::string want;
  };
  const Case cases[] = {
      {"m3q", 793, "1.000000"},
      {"M3Q", 794, "1.000000"},
      {nullptr, 1586, "2.000000"},
      {"unknown-normal", 1000, "1.000000"},
      {"Torvale internal prototype - EVT 0 to 4 [A]", 3200, "4.000000"},
      {"M3Q", 100, "1.000000"},
      {"M3Q", 2378, "2.000000"},
      {"M4", 100, "Unknown camera model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.model ? c.model : "no model") << " at ISO " << c.iso);
    Fields f = PictureFields(Layout::Frame, {});
    RawTest::Drop(f, "frame.metadata.camera.model");
    RawTest::Drop(f, "frame.metadata.devices.sensor.iso");
    // The image info wants a model too; the gain looks only below
    // "frame.metadata".
    f.push_back({"camera.model", "\"M3Q\""});
    if (c.model) f.push_back({"frame.metadata.camera.model", std::string("\"") + c.model + "\""});
    f.push_back({"frame.metadata.devices.sensor.iso", std::to_string(c.iso)});
    Metadata m = From(f);
    std::string got;
    try {
      got = std::to_string(m.IsoDigitalGain());
    } catch (const LightfieldException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(MetadataTest, SixteenBitCopyRecordsItsFormatBesideTheFrame) {
  for (const bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "wrapped" : "plain");
    const std::string frame = ToJson(PictureFields(Layout::Frame, {}));
    Metadata source((wrapped ? RawTest::Wrapped(frame) : frame).c_str());
    const std::unique_ptr<Metadata> copy = source.NewRaw16bpp();
    // The recorded members are named by the whole dotted key: a path walk
    // does not see them, so the copy reads the frame's own values.
    EXPECT_EQ(copy->GetWhiteBalance().Black(), source.GetWhiteBalance().Black());
    EXPECT_EQ(copy->GetWhiteBalance().RangeMax(), 65535);
    EXPECT_EQ(copy->GetRawBufferLayout().RawBpp(), 12);
    EXPECT_EQ(copy->GetCustomInt("frame.metadata.image.rawDetails.pixelPacking.bitsPerPixel", true), 12);
    // The members sit on the copy's lookup root under their dotted names and
    // travel with the document (and its clones); the source is unchanged.
    const std::unique_ptr<Metadata> clone(copy->Clone());
    for (const Metadata* m : {copy.get(), clone.get()}) {
      const std::string text = MetadataPeer::Text(*m);
      for (const char* member : {"\"image.raw.pixelFormat.bpp\": 16", "\"image.raw.pixelFormat.endian\": \"little\"",
                                 "\"image.raw.pixelFormat.shift\": 0", "\"image.raw.pixelRange.black\": 2688",
                                 "\"image.raw.pixelRange.white\": 65535"}) {
        EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
      }
      Json document(text.c_str());
      if (wrapped) {
        Json first(document.GetObjectArray("master.picture.frameArray", true)->front());
        first.SetSeparator('/');
        EXPECT_EQ(first.GetInt("image.raw.pixelRange.black", true, 0), 2688);
      } else {
        document.SetSeparator('/');
        EXPECT_EQ(document.GetInt("image.raw.pixelRange.white", true, 0), 65535);
      }
    }
    EXPECT_EQ(MetadataPeer::Text(source).find("pixelRange"), std::string::npos);
  }
  Fields shifted = PictureFields(Layout::Frame, {});
  RawTest::Set(shifted, "frame.metadata.image.rawDetails.pixelFormat.rightShift", "2");
  EXPECT_EQ(Raised([&] { From(shifted).NewRaw16bpp(); }), "Invalid file format (0080)");
  Fields noWhite = PictureFields(Layout::Frame, {});
  RawTest::Drop(noWhite, "frame.metadata.image.rawDetails.pixelFormat.white.gb");
  EXPECT_EQ(Raised([&] { From(noWhite).NewRaw16bpp(); }), "Parsing error (0038)");
}

}  // namespace
}  // namespace LFE
