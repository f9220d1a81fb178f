/*
 * Defines the fixed strings that throwing code hands over as error texts, together with the text
 * for cancellation. Texts that end in a four-digit code come first, in ascending order of code,
 * and texts without one follow. A constant's name repeats its text, code and misspelling included,
 * so a message seen in a log leads by search to its constant and from there to the places that
 * raise it. Nothing here can change at run time, so the strings may be read from any thread and in
 * any order.
 */
#pragma once

// The engine's message catalogue: every text that LFE::LightfieldException
// carries. Texts are raised by name and never composed at run time, so the
// number at the end of a text tells exactly where an error arose. The texts
// are kept character for character as users, logs and callers have always
// seen them, misspellings and double blanks included.

// clang-format off
namespace LFE::Msg {

// Each text is an inline constexpr array: every source file that includes the header shares one
// object, and it lives as long as the program. A plain const char* to it, such as the `invalid`
// parameter of UprightSteps and FromCorner, therefore never dangles. The code is padded to four
// digits, so task type error 0 reads (0000).
inline constexpr char kInvalidTaskType0000[] = "Invalid task type (0000)";
inline constexpr char kInvalidCalibrationData0001[] = "Invalid calibration data (0001)";
inline constexpr char kInvalidCalibrationData0002[] = "Invalid calibration data (0002)";
inline constexpr char kInvalidColorValue0007[] = "Invalid color value (0007)";
inline constexpr char kBufferSizeMismatch0008[] = "Buffer size mismatch (0008)";
inline constexpr char kBufferSizeMismatch0009[] = "Buffer size mismatch (0009)";
inline constexpr char kBufferSizeMismatch0010[] = "Buffer size mismatch (0010)";
// Code 0011 belongs to two texts, this one and the image format text below it. A search or handler
// that goes by the number alone matches both; the words before it tell them apart.
inline constexpr char kInvalidColorValue0011[] = "Invalid color value (0011)";
// The transposed letters in "imaeg" are part of the text and of the constant's name; correcting
// them would break any exact comparison with the old wording.
inline constexpr char kInvalidImaegFormat0011[] = "Invalid imaeg format (0011)";
inline constexpr char kInvalidImageFormat0012[] = "Invalid image format (0012)";
inline constexpr char kInvalidImageFormat0013[] = "Invalid image format (0013)";
// Raised by ReorientObject::Transform for images, before any pixel is read or written, when the
// destination does not have the size the turn calls for. A quarter turn swaps the sides: a 640 x
// 480 source needs a 480 x 640 destination, and a 640 x 480 one ends here. The two blanks before
// the code are part of the text.
inline constexpr char kBufferSizeMismatch0014[] = "Buffer size mismatch  (0014)";
// The range check on `from` in ReorientObject::transformationSteps. Every Transform overload gets
// its steps there, so a bad orientation is reported before sizes or coordinates are used. `from`
// is checked before `to`, so when both are out of range this is the text that is seen.
inline constexpr char kInvalidOrientation0015[] = "Invalid orientation (0015)";
// The fall-through of the switch in UprightSteps for `from`: it needs a value that passed the
// range check behind 0015 and yet matches no case.
inline constexpr char kInvalidOrientation0016[] = "Invalid orientation (0016)";
// The range check on `to`, reached only once `from` has passed its own.
inline constexpr char kInvalidOrientation0017[] = "Invalid orientation (0017)";
// The counterpart of 0016 for `to`, raised when the switch in UprightSteps has no case for it.
inline constexpr char kInvalidOrientation0018[] = "Invalid orientation (0018)";
// Guards the fall-through in FromCorner for pixel rectangles. Transform starts the corner at 0, or
// at 1 after a mirror, and advances it modulo 4 with each quarter turn, so a mirror and three
// turns give 1, 2, 3, 0.
inline constexpr char kInvalidCorner0019[] = "Invalid corner (0019)";
// The same guard for continuous rectangles; the separate code tells which of the two rectangle
// overloads raised it.
inline constexpr char kInvalidCorner0020[] = "Invalid corner (0020)";
inline constexpr char kInvalidColorValue0021[] = "Invalid color value (0021)";
inline constexpr char kInvalidTaskType0022[] = "Invalid task type (0022)";
inline constexpr char kMemoryAllocationError0023[] = "Memory allocation error (0023)";
inline constexpr char kMemoryAllocationError0024[] = "Memory allocation error (0024)";
inline constexpr char kInvalidFileFormat0025[] = "Invalid file format (0025)";
inline constexpr char kInvalidFilterSetting0026[] = "Invalid filter setting (0026)";
inline constexpr char kInvalidFilterSetting0027[] = "Invalid filter setting (0027)";
inline constexpr char kInvalidFilterSetting0028[] = "Invalid filter setting (0028)";
inline constexpr char kInvalidFilterSetting0029[] = "Invalid filter setting (0029)";
inline constexpr char kBufferSizeMismatch0030[] = "Buffer size mismatch (0030)";
inline constexpr char kBufferSizeMismatch0031[] = "Buffer size mismatch (0031)";
inline constexpr char kInvalidColorType0032[] = "Invalid color type (0032)";
inline constexpr char kBufferSizeMismatch0033[] = "Buffer size mismatch (0033)";
inline constexpr char kInvalidMatrixSize0034[] = "Invalid matrix size (0034)";
inline constexpr char kParsingError0035[] = "Parsing error (0035)";
inline constexpr char kParsingError0036[] = "Parsing error (0036)";
inline constexpr char kParsingError0037[] = "Parsing error (0037)";
inline constexpr char kParsingError0038[] = "Parsing error (0038)";
inline constexpr char kParsingError0039[] = "Parsing error (0039)";
inline constexpr char kParsingError0040[] = "Parsing error (0040)";
inline constexpr char kParsingError0041[] = "Parsing error (0041)";
inline constexpr char kSettingError0042[] = "Setting error (0042)";
inline constexpr char kSettingError0043[] = "Setting error (0043)";
inline constexpr char kSettingError0044[] = "Setting error (0044)";
inline constexpr char kSettingError0045[] = "Setting error (0045)";
inline constexpr char kSettingError0046[] = "Setting error (0046)";
inline constexpr char kParsingError0047[] = "Parsing error (0047)";
inline constexpr char kParsingError0048[] = "Parsing error (0048)";
// As in 0014, two blanks stand before the code, unlike in the neighbouring parsing texts.
inline constexpr char kParsingError0049[] = "Parsing error  (0049)";
inline constexpr char kParsingError0050[] = "Parsing error (0050)";
inline constexpr char kParsingError0051[] = "Parsing error (0051)";
inline constexpr char kParsingError0052[] = "Parsing error (0052)";
inline constexpr char kParsingError0053[] = "Parsing error (0053)";
inline constexpr char kParsingError0054[] = "Parsing error (0054)";
inline constexpr char kParsingError0055[] = "Parsing error (0055)";
inline constexpr char kParsingError0056[] = "Parsing error (0056)";
inline constexpr char kParsingError0057[] = "Parsing error (0057)";
inline constexpr char kParsingError0058[] = "Parsing error (0058)";
inline constexpr char kParsingError0059[] = "Parsing error (0059)";
inline constexpr char kParsingError0060[] = "Parsing error (0060)";
inline constexpr char kParsingError0061[] = "Parsing error (0061)";
inline constexpr char kParsingError0062[] = "Parsing error (0062)";
inline constexpr char kParsingError0063[] = "Parsing error (0063)";
inline constexpr char kParsingError0064[] = "Parsing error (0064)";
inline constexpr char kParsingError0065[] = "Parsing error (0065)";
inline constexpr char kParsingError0066[] = "Parsing error (0066)";
inline constexpr char kParsingError0067[] = "Parsing error (0067)";
inline constexpr char kParsingError0068[] = "Parsing error (0068)";
inline constexpr char kParsingError0069[] = "Parsing error (0069)";
// The codes have gaps: 0070 is absent here, as are 0079 and 0129 to 0170 further down. A code is
// thus a label and can't serve as an index into the list or as a count of its texts.
inline constexpr char kCompressionError0071[] = "Compression error (0071)";
inline constexpr char kCompressionError0072[] = "Compression error (0072)";
inline constexpr char kCompressionError0073[] = "Compression error (0073)";
inline constexpr char kMemoryAccessError0074[] = "Memory access error (0074)";
inline constexpr char kMemoryAccessError0075[] = "Memory access error (0075)";
inline constexpr char kCalibrationError0076[] = "Calibration error (0076)";
inline constexpr char kInvalidCalibrationData0077[] = "Invalid calibration data (0077)";
inline constexpr char kInvalidCalibrationData0078[] = "Invalid calibration data (0078)";
inline constexpr char kInvalidFileFormat0080[] = "Invalid file format (0080)";
inline constexpr char kInvalidFileFormat0081[] = "Invalid file format (0081)";
inline constexpr char kInvalidFileFormat0082[] = "Invalid file format (0082)";
inline constexpr char kInvalidFileFormat0083[] = "Invalid file format (0083)";
inline constexpr char kInvalidFileFormat0084[] = "Invalid file format (0084)";
inline constexpr char kInvalidFileFormat0085[] = "Invalid file format (0085)";
inline constexpr char kInvalidFileFormat0086[] = "Invalid file format (0086)";
inline constexpr char kInvalidFileFormat0087[] = "Invalid file format (0087)";
inline constexpr char kInvalidFileFormat0088[] = "Invalid file format (0088)";
inline constexpr char kTheSpecifiedFilterTypeIsNotSupported0089[] = "The specified filter type is not supported (0089)";
inline constexpr char kSubSamplingError0093[] = "Sub-sampling error (0093)";
inline constexpr char kInvalidFilterSetting0096[] = "Invalid filter setting (0096)";
inline constexpr char kInvalidFilterSetting0097[] = "Invalid filter setting (0097)";
inline constexpr char kInvalidFunction0098[] = "Invalid function (0098)";
inline constexpr char kInvalidFunction0099[] = "Invalid function (0099)";
inline constexpr char kInvalidFunction0100[] = "Invalid function (0100)";
inline constexpr char kInvalidColorValue0101[] = "Invalid color value (0101)";
inline constexpr char kInvalidTaskType0102[] = "Invalid task type (0102)";
inline constexpr char kIoError0104[] = "I/O error (0104)";
inline constexpr char kIoError0105[] = "I/O error (0105)";
inline constexpr char kIoError0106[] = "I/O error (0106)";
// Shares code 0106 with the I/O error above, so here too the whole text is needed to tell the two
// apart.
inline constexpr char kBufferOverflowError0106[] = "Buffer overflow error (0106)";
inline constexpr char kInvalidMatrixSize0107[] = "Invalid matrix size (0107)";
inline constexpr char kInvalidMatrixSize0108[] = "Invalid matrix size (0108)";
inline constexpr char kInvalidMatrixSize0110[] = "Invalid matrix size (0110)";
inline constexpr char kInvalidMatrixSize0111[] = "Invalid matrix size (0111)";
inline constexpr char kInvalidMatrixSize0112[] = "Invalid matrix size (0112)";
inline constexpr char kInvalidMatrixSize0113[] = "Invalid matrix size (0113)";
inline constexpr char kInvalidMatrixSize0114[] = "Invalid matrix size (0114)";
inline constexpr char kInvalidMatrixSize0115[] = "Invalid matrix size (0115)";
inline constexpr char kInvalidMatrixSize0116[] = "Invalid matrix size (0116)";
inline constexpr char kBufferSizeMismatch0118[] = "Buffer size mismatch (0118)";
inline constexpr char kInvalidTaskType0120[] = "Invalid task type (0120)";
// "lighfield" lacks its t in both the text and the name, while 0122 to 0126 spell it in full; a
// search for "lightfield" passes over this one.
inline constexpr char kInvalidLighfield0121[] = "Invalid lighfield (0121)";
inline constexpr char kInvalidLightfield0122[] = "Invalid lightfield (0122)";
inline constexpr char kInvalidLightfield0123[] = "Invalid lightfield (0123)";
inline constexpr char kInvalidLightfield0124[] = "Invalid lightfield (0124)";
inline constexpr char kInvalidLightfield0125[] = "Invalid lightfield (0125)";
inline constexpr char kInvalidLightfield0126[] = "Invalid lightfield (0126)";
inline constexpr char kUnknownColorChannelValue0128[] = "Unknown color channel value (0128)";
inline constexpr char kGeometryTableMismatch0171[] = "Geometry table mismatch (0171)";
inline constexpr char kCompressionError0172[] = "Compression error (0172)";
inline constexpr char kCompressionError0173[] = "Compression error (0173)";
inline constexpr char kCompressionError0174[] = "Compression error (0174)";
// The highest code in the list. A new text numbered above it can't collide with one already here.
inline constexpr char kCompressionError0175[] = "Compression error (0175)";

// Texts without a code.
inline constexpr char kUnknownCameraModel[] = "Unknown camera model";
inline constexpr char kCenterSAImageIsNotInitialized[] = "Center SA image is not initialized";
inline constexpr char kDepthMapIsNotInitialized[] = "Depth map is not initialized";
inline constexpr char kConfidenceMapIsNotInitialized[] = "Confidence map is not initialized";
inline constexpr char kThePostFilterOfIdenticalNameExists[] = "The post-filter of identical name exists";
inline constexpr char kInvalidSize[] = "Invalid size";
// The same words as 0000, 0022, 0102 and 0120 but without a code. It is a prefix of those four, so
// a handler that tests for a prefix catches them as well, while an exact comparison finds this one
// alone.
inline constexpr char kInvalidTaskType[] = "Invalid task type";
// In the h264OutVideo texts a function name takes the place of a code: it tells which step failed,
// from the settings check through creation and initialisation to putting a frame.
inline constexpr char kInvalidSettingsH264OutVideoChkSettingsFailed[] = "Invalid settings, h264OutVideoChkSettings failed";
inline constexpr char kH264OutVideoNewFailed[] = "h264OutVideoNew failed";
inline constexpr char kH264OutVideoInitFailed[] = "h264OutVideoInit failed";
inline constexpr char kH264OutVideoPutFrameFailed[] = "h264OutVideoPutFrame failed";
inline constexpr char kCannotAllocateTheDecoder[] = "Cannot allocate the decoder";

// The text of LFE::CancelException.
inline constexpr char kTaskWasCanceled[] = "Task was canceled.";

}  // namespace LFE::Msg
// clang-format on
