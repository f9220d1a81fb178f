#pragma once

// The test camera's calibration tree of camera TC0000000001 (three
// modulation frames, a hot dark frame, 12 hot pixels) as a camera's
// package, with what the tree itself says for the tests to compare with.
// Its test programs need the "testcamera" fixture.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lfe/foundation/color.h"
#include "lfe/foundation/geometry.h"
#include "lfe/foundation/image.h"

namespace CalibrationTest {

inline constexpr char kSerial[] = "TC0000000001";

// The folder holding the trees, and the camera's tree in it.
std::filesystem::path TreeBase();
std::filesystem::path Tree();

// A camera folder below `parent` holding package "C" backed up from the
// tree as the camera's drive C: (made once, then copied).
std::filesystem::path BackedUpTree(const std::filesystem::path& parent);

// The standard picture of that camera ("basic", at the first frame's lens
// settings): its files' stem and its metadata text.
std::string PictureStem();
std::string PictureMetadata();

// The hot pixels the camera's truth lists, in order.
std::vector<LFE::Point2I> TruthHotPixels();

// A frame of the tree ("T1/MOD_0000") decoded from its own files.
std::shared_ptr<LFE::Image<LFE::Color1<unsigned short>>> DecodeTreeFrame(const std::string& stem);

// The serialised geometry table of a modulation frame of the tree, computed
// straight from its files: the float decode, the hexagonal light field over
// the frame's metadata, both refinements, cells of 0.05 and samples of 0.025.
std::string DirectTable(const std::string& stem);

}  // namespace CalibrationTest
