#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lfe/foundation/random.h"
#include "lfe/foundation/std_thread_pool.h"
#include "lfe/raw/demosaic_test_support.h"
#include "lfe/raw/raw_pipeline_test_support.h"
#include "lfe/raw/standardize_lightfield.h"

namespace LFE {
namespace {

using RawTest::SameRows;

// 600 rows: two whole bands of 256 and a short one, in every step.
TEST(StandardizeLightfieldConcurrentTest, EightThreadsAndInlineAgreeBitForBit) {
  const RawTest::GeneratedPicture& picture = RawTest::Generated(480, 600, {"--phase", "gb", "--hot-pixels", "5"});
  RawTest::PlantedCalibration none;
  StandardizeLightfield pipeline(true, false);
  ConfigurationParameters c = pipeline.GetConfiguration();
  c.LightContaminationSharpen = true;
  c.FlareRemoval = true;
  pipeline.Configure(c);
  ThreadStatusBoolPtr never(nullptr);
  RawTest::PipelineFields inlined = RawTest::Decode(picture.raw, *picture.metadata);
  // Flare removal draws its trials from the engine's random sequence: both
  // runs start it alike.
  SRand(1);
  pipeline.StandardizeRaw(*inlined.raw, *inlined.output, &none, nullptr, never);
  StdThreadPool pool(8);
  RawTest::PipelineFields pooled = RawTest::Decode(picture.raw, *picture.metadata, &pool);
  SRand(1);
  pipeline.StandardizeRaw(*pooled.raw, *pooled.output, &none, &pool, never);
  EXPECT_TRUE(SameRows(pooled.raw->Img(), inlined.raw->Img()));
  EXPECT_TRUE(SameRows(pooled.output->Img(), inlined.output->Img()));
  EXPECT_EQ(pooled.output->LfeDigitalGain(), inlined.output->LfeDigitalGain());
  EXPECT_EQ(pooled.output->LfeDigitalBlackLevel(), inlined.output->LfeDigitalBlackLevel());
}

}  // namespace
}  // namespace LFE
