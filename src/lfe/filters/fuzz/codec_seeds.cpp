// Writes the seeds of the codec fuzz targets: small JPEG streams of every
// sampling and of a few other forms the library reads (greyscale,
// progressive, restart markers, optimised tables), and small H.264 stacks of
// our own encoder. Usage: codec_seeds <jpeg folder> <h264 folder>.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "lfe/filters/h264.h"
#include "lfe/filters/jpeg.h"

namespace {

namespace fs = std::filesystem;
using Rgb8 = LFE::Image<LFE::Color3<unsigned char>>;

// Red rises with x, green with y, and blue follows x * y, which gives fine detail. The phase
// shifts red by 9 and blue by 31 per frame. Sums above 255 wrap in the cast: 249 + 27 becomes 20.
Rgb8 Picture(int width, int height, int phase) {
  Rgb8 image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image(x, y) = LFE::Color3<unsigned char>(static_cast<unsigned char>(x * 255 / width + phase * 9),
                                               static_cast<unsigned char>(y * 255 / height),
                                               static_cast<unsigned char>((x * y + phase * 31) & 0xFF));
    }
  }
  return image;
}

// Replaces an existing file. A failed open leaves the stream in a failed state, so the test after
// the write reports a missing folder too.
void Write(const fs::path& file, const std::vector<char>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The library directly, for the forms our encoder does not write.
enum class Form { Grey, Progressive, Restarts, Optimised };

std::vector<char> LibraryStream(const Rgb8& image, Form form) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error handler has to be in place before the compressor is created, because creation can
  // already report errors. The standard handler ends the process on a fatal one.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer the library allocates the memory itself and enlarges it as needed; the
  // caller has to free it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(image.Width());
  info.image_height = static_cast<JDIMENSION>(image.Height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Picks defaults from the input colour space, so that is set first; the form's own changes come
  // afterwards, or they would be overwritten.
  jpeg_set_defaults(&info);
  switch (form) {
    case Form::Grey: jpeg_set_colorspace(&info, JCS_GRAYSCALE); break;
    case Form::Progressive: jpeg_simple_progression(&info); break;
    // A marker after each coded block group: with the default 2 x 2 chroma sampling, 33 x 17
    // pixels make 3 x 2 groups and so 5 markers.
    case Form::Restarts: info.restart_interval = 1; break;
    case Form::Optimised: info.optimize_coding = TRUE; break;
  }
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library takes non-const rows but only reads them here. Each row has to be packed RGB
    // bytes.
    JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(image.Row(static_cast<int>(info.next_scanline))));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Buffer and size are final only once compression has finished.
  std::vector<char> stream(reinterpret_cast<char*>(buffer), reinterpret_cast<char*>(buffer) + size);
  std::free(buffer);
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: codec_seeds <jpeg folder> <h264 folder>\n";
    return 2;
  }
  const fs::path jpeg = argv[1];
  const fs::path h264 = argv[2];
  fs::create_directories(jpeg);
  fs::create_directories(h264);
  // 33 x 17 is one more than a multiple of 16 in both directions, so the last blocks are only
  // partly covered by the picture.
  const Rgb8 picture = Picture(33, 17, 0);
  Write(jpeg / "420.jpg", LFE::Jpeg::Encode(picture, 75, LFE::Subsampling420));
  Write(jpeg / "422.jpg", LFE::Jpeg::Encode(picture, 75, LFE::Subsampling422));
  Write(jpeg / "444.jpg", LFE::Jpeg::Encode(picture, 75, LFE::Subsampling444));
  Write(jpeg / "grey.jpg", LibraryStream(picture, Form::Grey));
  Write(jpeg / "progressive.jpg", LibraryStream(picture, Form::Progressive));
  Write(jpeg / "restarts.jpg", LibraryStream(picture, Form::Restarts));
  Write(jpeg / "optimised.jpg", LibraryStream(picture, Form::Optimised));

  struct Stack {
    const char* name;
    int width, height, frames, quality;
  };
  // The frame counts stay below the 8 that the H.264 fuzz target allows.
  const Stack stacks[] = {{"tiny", 16, 16, 2, 50}, {"odd", 33, 17, 3, 250}, {"four", 48, 32, 4, 100}};
  for (const Stack& s : stacks) {
    std::vector<std::shared_ptr<Rgb8>> images;
    for (int i = 0; i < s.frames; ++i) images.push_back(std::make_shared<Rgb8>(Picture(s.width, s.height, i)));
    Write(h264 / (std::string(s.name) + ".h264"), LFE::H264::Encode(images, s.quality));
  }
  return 0;
}
