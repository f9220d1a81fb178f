#pragma once

// Large libraries for the benchmarks and the scene tests.
//
// Make: a library folder of `pictures` pictures in stories of 50, its
// database rows as the library benchmarks write them (bench/make_library.py
// against the program's own schema) and, for every picture, a thumbnail file
// and a stack file where the program keeps them. The thumbnails are written
// as the thumbnail jobs write them (300 x 300, JPEG quality 100) with detail
// that costs the decoder what a photograph does; a handful of distinct
// pictures are written and the rest are hard links to them (a copy where the
// file system has none), so that a library of 20,000 pictures takes seconds
// and little disk.
//
// Import and Replicate: a library that the program wrote itself, made large.
// Import runs the program's own folder import on a folder of the test
// camera's pictures and processes each picture as the thumbnail jobs do, so
// that its rows, picture files, stacks, depth maps and thumbnails are the
// program's; Replicate copies such a library's pictures into a new library
// as many times as asked, each copy a new picture of a new story.

#include <filesystem>
#include <string>

namespace LibraryGenerator {

// Makes the library under `root` (which must not hold one) with the sources'
// schema and row writer under `sourceDir`, run by `python`; false when a step
// failed. Runs the event loop while the library loads.
bool Make(const std::filesystem::path& root, int pictures, const std::string& sourceDir, const std::string& python);

// Writes `count` distinct pictures of the test camera (`generator`, its
// generate.py, run by `python`) of `side` x `side` pixels into `folder` as
// raw images with their metadata side files: scenes of two or three planes,
// each at other depths and places, taken a minute apart. False when one
// failed.
bool MakeCameraFolder(const std::filesystem::path& folder, int count, int side, const std::string& generator,
                      const std::string& python);

// Opens (or creates) the library under `root`, imports `folder` into it as
// File > "Import from folder..." does (one new story), then has every
// imported picture processed by the program's thumbnail jobs with `workers`
// workers (its light field, refocus stack, depth map, depth score and
// thumbnail), and closes the library. False when the import or a picture's
// processing failed, or nothing came within `timeoutMs`. Runs the event loop.
bool Import(const std::filesystem::path& root, const std::filesystem::path& folder, int workers, int timeoutMs);

// Makes the library under `target` (which must not hold one) of `pictures`
// pictures, copies of the pictures of the library under `source` taken in its
// order over and over: stories of `perStory` pictures, the first at the top,
// each story a new import group of its own with its source story's title,
// each picture a new row with a new id written by the program's own batch
// (as an import stores it) and its files (picture file, stacks, depth map,
// thumbnails) hard links to the source's (copies where the file system has
// none), under names of its own in its group. The copies of story n are
// dated n days before their sources. False when a step failed. Runs the
// event loop.
bool Replicate(const std::filesystem::path& source, const std::filesystem::path& target, int pictures,
               int perStory = 50);

}  // namespace LibraryGenerator
