#pragma once

// What both library fuzz targets set up once: a Qt application object and
// fresh per-user data and settings folders, so that nothing outside a
// temporary folder is read or written.

#include <filesystem>

// The temporary folder of this run (on a memory file system when there is one).
const std::filesystem::path& FuzzFolder();

// Creates the application object and points the per-user folders below
// FuzzFolder(). Call from LLVMFuzzerInitialize.
void InitializeLibraryFuzzing();
