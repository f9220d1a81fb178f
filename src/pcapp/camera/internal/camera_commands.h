#pragma once

// The command blocks of the camera's vendor commands and the single steps the
// command set and the picture index are built of, over Camera::Transfer.

#include <cstdint>
#include <string>
#include <vector>

#include "pcapp/camera/camera.h"

namespace CameraCommands {

constexpr std::uint8_t kControl = 0xC0;
constexpr std::uint8_t kFirmwareBegin = 0xC1;
constexpr std::uint8_t kOpen = 0xC2;
constexpr std::uint8_t kClose = 0xC3;
constexpr std::uint8_t kRead = 0xC4;
constexpr std::uint8_t kWrite = 0xC5;
constexpr std::uint8_t kQuery = 0xC6;

// Objects of the open command.
constexpr std::uint8_t kInformationBlock = 0;
constexpr std::uint8_t kFile = 1;
constexpr std::uint8_t kPictureIndex = 2;
constexpr std::uint8_t kListing = 3;

// A block with the opcode and bytes 2 and 3, zeros elsewhere.
Camera::CommandBlock Command(std::uint8_t opcode, std::uint8_t byte2 = 0, std::uint8_t byte3 = 0);

// One command without data.
void Send(Camera& camera, const Camera::CommandBlock& block);
// One command whose data is `text` with its terminating NUL.
void SendText(Camera& camera, const Camera::CommandBlock& block, const std::string& text);

// The object opened last, from offset 0, read chunk after chunk while each
// read answers in full. Listings and the picture index arrive so; raises
// CameraError with `tooLarge` once more than 64 MiB came.
std::vector<std::uint8_t> ReadWhileFull(Camera& camera, const char* tooLarge);

}  // namespace CameraCommands
