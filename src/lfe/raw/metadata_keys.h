#pragma once

// The keys Metadata reads, each a list of alternatives in the flat, the frame
// and the bare frame layout (the order decides which value wins: the last
// alternative found with the requested type). Kept character for character
// as cameras and older files write them, "mosiac" and repeated alternatives
// included.

// clang-format off
namespace LFE::MetadataKey {

inline constexpr char kFrameArray[] = "master.picture.frameArray";

// Frame kind and format.
inline constexpr char kRepresentationText[] = "image.format,frame.metadata.image.representation,image.representation";
inline constexpr char kEndianFlag[] = "image.raw.pixelFormat.endian,frame.metadata.image.raw.pixelFormat.endian,,image.raw.pixelFormat.endian,";
inline constexpr char kDemodulated[] = "lightfield.sensor.demodulated,frame.lightfield.sensor.demodulated";
inline constexpr char kIsoMode[] = "frame.metadata.modes.isoMode";
inline constexpr char kExposureDurationMode[] = "frame.metadata.modes.exposureDurationMode";
// Read with "/" as the separator: the tag group's name holds dots.
inline constexpr char kVendorDarkFrame[] = "parameters/vendorContent/com.kelvo.tags/darkFrame";
inline constexpr char kVendorModulationFrame[] = "parameters/vendorContent/com.kelvo.tags/modulationFrame";
inline constexpr char kCustomDarkFrame[] = "custom.darkFrame";
inline constexpr char kCustomTag[] = "custom.customTag";

// Lens and sensor settings.
inline constexpr char kExitPupilOffset[] = "lightfield.lens.exitPupilOffset.z,frame.metadata.devices.lens.exitPupilOffset.z,devices.lens.exitPupilOffset.z";
inline constexpr char kFocalLength[] = "devices.lens.focalLength,frame.metadata.devices.lens.focalLength,devices.lens.focalLength";
inline constexpr char kFNumber[] = "devices.lens.fNumber,frame.metadata.devices.lens.entranceFNumber,frame.metadata.devices.lens.fNumber,devices.lens.entranceFNumber,frame.metadata.devices.lens.fNumber";
inline constexpr char kZoomPosition[] = "devices.lens.motorPosition.zoom,frame.metadata.devices.lens.zoomStep,devices.lens.zoomStep";
inline constexpr char kFocusPosition[] = "devices.lens.motorPosition.focus,frame.metadata.devices.lens.focusStep,devices.lens.focusStep";
inline constexpr char kExposureDuration[] = "devices.sensor.exposureDuration,frame.metadata.devices.shutter.frameExposureDuration,devices.shutter.frameExposureDuration";
inline constexpr char kAnalogGainGr[] = "custom.sensorGainGr,devices.sensor.analogGain.gr,frame.metadata.devices.sensor.analogGain.gr";
inline constexpr char kAnalogGainGb[] = "custom.sensorGainGb,devices.sensor.analogGain.gb,frame.metadata.devices.sensor.analogGain.gb";
inline constexpr char kAnalogGainR[] = "custom.sensorGainR,devices.sensor.analogGain.r,frame.metadata.devices.sensor.analogGain.r";
inline constexpr char kAnalogGainB[] = "custom.sensorGainB,devices.sensor.analogGain.b,frame.metadata.devices.sensor.analogGain.b";
inline constexpr char kOrientation[] = "image.orientation,frame.metadata.image.orientation,image.orientation";
inline constexpr char kRepresentation[] = "image.representation,frame.metadata.image.representation,image.representation";
inline constexpr char kModulationExposureBias[] = "image.modulationExposureBias,frame.metadata.image.modulationExposureBias,image.modulationExposureBias";
inline constexpr char kLimitExposureBias[] = "image.limitExposureBias,frame.metadata.image.limitExposureBias,image.limitExposureBias";
inline constexpr char kCameraModelName[] = "frame.metadata.camera.model";

// Raw format.
inline constexpr char kBitsPerPixel[] = "image.raw.pixelFormat.bpp,frame.metadata.image.rawDetails.pixelPacking.bitsPerPixel,image.rawDetails.pixelPacking.bitsPerPixel";
inline constexpr char kBlackLevel[] = "image.raw.pixelRange.black,frame.metadata.image.rawDetails.pixelFormat.black.gb,image.rawDetails.pixelFormat.black.gb";
inline constexpr char kWhiteLevel[] = "image.raw.pixelRange.white,frame.metadata.image.rawDetails.pixelFormat.white.gb,image.rawDetails.pixelFormat.white.gb";
inline constexpr char kRightShift[] = "image.raw.pixelFormat.shift,frame.metadata.image.rawDetails.pixelFormat.rightShift,image.rawDetails.pixelFormat.rightShift";
inline constexpr char kEndianness[] = "image.raw.pixelFormat.endian,frame.metadata.image.rawDetails.pixelPacking.endianness,image.rawDetails.pixelPacking.endianness";

// Colour.
inline constexpr char kGainR[] = "image.color.whiteBalanceGain.r,frame.metadata.image.color.whiteBalanceGain.r,image.color.whiteBalanceGain.r";
inline constexpr char kGainGr[] = "image.color.whiteBalanceGain.gr,frame.metadata.image.color.whiteBalanceGain.gr,image.color.whiteBalanceGain.gr";
inline constexpr char kGainGb[] = "image.color.whiteBalanceGain.gb,frame.metadata.image.color.whiteBalanceGain.gb,image.color.whiteBalanceGain.gb";
inline constexpr char kGainB[] = "image.color.whiteBalanceGain.b,frame.metadata.image.color.whiteBalanceGain.b,image.color.whiteBalanceGain.b";
inline constexpr char kWhiteBalanceMultipliers[] = "image.whiteBalanceMultipliers,frame.metadata.image.whiteBalanceMultipliers,image.whiteBalanceMultipliers";
inline constexpr char kMosaicTile[] = "image.raw.mosaic.type,frame.metadata.image.rawDetails.mosaic.tile,image.rawDetails.mosaic.tile";
inline constexpr char kMosaicUpperLeft[] = "image.rawDetails.mosiac.upperLeftPixel,frame.metadata.image.rawDetails.mosaic.upperLeftPixel,image.rawDetails.mosaic.upperLeftPixel";
inline constexpr char kMosaicIndexX[] = "image.raw.mosaic.firstPixelMosaicIndex.x,frame.metadata.image.raw.mosaic.firstPixelMosaicIndex.x,image.raw.mosaic.firstPixelMosaicIndex.x";
inline constexpr char kMosaicIndexY[] = "image.raw.mosaic.firstPixelMosaicIndex.y,frame.metadata.image.raw.mosaic.firstPixelMosaicIndex.y,image.raw.mosaic.firstPixelMosaicIndex.y";
inline constexpr char kRgbToSrgb[] = "image.ccmRgbToSrgb,frame.metadata.image.color.ccmRgbToSrgbArray,image.color.ccmRgbToSrgbArray";
// The two curves read different keys.
inline constexpr char kGamma[] = "image.gamma,image.color.gamma";
inline constexpr char kDegamma[] = "image.gamma,frame.metadata.image.color.gamma,image.color.gamma";

// Camera model.
inline constexpr char kTiling[] = "lightfield.mla.type,frame.metadata.devices.mla.tiling,devices.mla.tiling";
inline constexpr char kLensPitch[] = "lightfield.mla.pitch,frame.metadata.devices.mla.lensPitch,devices.mla.lensPitch";
inline constexpr char kScaleX[] = "lightfield.mla.scale.x,frame.metadata.devices.mla.scaleFactor.x,devices.mla.scaleFactor.x";
inline constexpr char kScaleY[] = "lightfield.mla.scale.y,frame.metadata.devices.mla.scaleFactor.y,devices.mla.scaleFactor.y";
inline constexpr char kSensorOffsetX[] = "lightfield.mla.sensorOffset.x,frame.metadata.devices.mla.sensorOffset.x,devices.mla.sensorOffset.x";
inline constexpr char kSensorOffsetY[] = "lightfield.mla.sensorOffset.y,frame.metadata.devices.mla.sensorOffset.y,devices.mla.sensorOffset.y";
inline constexpr char kSensorOffsetZ[] = "lightfield.mla.sensorOffset.z,frame.metadata.devices.mla.sensorOffset.z,devices.mla.sensorOffset.z";
inline constexpr char kRotation[] = "lightfield.mla.rotation,frame.metadata.devices.mla.rotation,devices.mla.rotation";
inline constexpr char kDefects[] = "lightfield.mla.defects,frame.metadata.devices.mla.defectArray,devices.mla.defectArray";
inline constexpr char kPixelPitch[] = "lightfield.sensor.pixelPitch,frame.metadata.devices.sensor.pixelPitch,devices.sensor.pixelPitch";
inline constexpr char kWidth[] = "image.width,frame.metadata.image.width,image.width";
inline constexpr char kHeight[] = "image.height,frame.metadata.image.height,image.height";
inline constexpr char kMarginLeft[] = "image.raw.margins.left,frame.metadata.image.raw.margins.left,image.raw.margins.left";
inline constexpr char kMarginTop[] = "image.raw.margins.top,frame.metadata.image.raw.margins.top,image.raw.margins.top";
inline constexpr char kMarginRight[] = "image.raw.margins.right,frame.metadata.image.raw.margins.right,image.raw.margins.right";
inline constexpr char kMarginBottom[] = "image.raw.margins.bottom,frame.metadata.image.raw.margins.bottom,image.raw.margins.bottom";

// Image info.
inline constexpr char kSerial[] = "removable.serial,frame.privateMetadata.camera.serialNumber";
inline constexpr char kMake[] = "camera.make,frame.metadata.camera.make,camera.make";
inline constexpr char kModel[] = "camera.model,frame.metadata.camera.model,camera.model";
inline constexpr char kFirmware[] = "camera.firmware,frame.metadata.camera.firmware,camera.firmware";
inline constexpr char kTimeStamp[] = "image.timeStamp,frame.metadata.devices.clock.zuluTime,devices.clock.zuluTime";
inline constexpr char kIso[] = "devices.sensor.iso,frame.metadata.devices.sensor.iso,devices.sensor.iso";
inline constexpr char kMacro[] = "devices.lens.macro,frame.metadata.modes.macro,modes.macro";
inline constexpr char kInfinityLambda[] = "devices.lens.infinityLambda.target,frame.metadata.devices.lens.infinityLambda,devices.lens.infinityLambda.targetValue,devices.lens.infinityLambda,devices.lens.infinityLambda.targetValue";

// Members of the 16-bit copy, each named by its whole dotted text.
inline constexpr char kCopyBpp[] = "image.raw.pixelFormat.bpp";
inline constexpr char kCopyEndian[] = "image.raw.pixelFormat.endian";
inline constexpr char kCopyShift[] = "image.raw.pixelFormat.shift";
inline constexpr char kCopyBlack[] = "image.raw.pixelRange.black";
inline constexpr char kCopyWhite[] = "image.raw.pixelRange.white";

}  // namespace LFE::MetadataKey
// clang-format on
