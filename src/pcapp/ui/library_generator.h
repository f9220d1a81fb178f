#pragma once

// Large libraries for the benchmarks and the scene tests: a library folder of
// `pictures` pictures in stories of 50, its database rows as the library
// benchmarks write them (bench/make_library.py against the program's own
// schema) and, for every picture, a thumbnail file and a stack file where the
// program keeps them. The thumbnails are written as the thumbnail jobs write
// them (300 x 300, JPEG quality 100) with detail that costs the decoder what
// a photograph does; a handful of distinct pictures are written and the rest
// are hard links to them (a copy where the file system has none), so that a
// library of 20,000 pictures takes seconds and little disk.

#include <filesystem>
#include <string>

namespace LibraryGenerator {

// Makes the library under `root` (which must not hold one) with the sources'
// schema and row writer under `sourceDir`, run by `python`; false when a step
// failed. Runs the event loop while the library loads.
bool Make(const std::filesystem::path& root, int pictures, const std::string& sourceDir, const std::string& python);

}  // namespace LibraryGenerator
