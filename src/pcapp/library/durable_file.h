#pragma once

// File operations that a killed process cannot leave half done: a file
// appears under its name only once its whole content is on the disk.

#include <filesystem>

// The name under which a file is written before it takes its own name:
// `path` with ".tmp" appended.
std::filesystem::path TemporaryNameOf(const std::filesystem::path& path);

// Flushes the file's content, or a folder's entries, to the disk. Throws
// std::filesystem::filesystem_error.
void SyncFile(const std::filesystem::path& path);
void SyncFolder(const std::filesystem::path& folder);

// Renames `from` to `to` (replacing it) and flushes the folder of `to`.
// Throws std::filesystem::filesystem_error.
void RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to`, replacing it: the copy is written under the temporary
// name, flushed, then renamed. On failure the temporary copy is removed and
// `to` is as it was. Throws std::filesystem::filesystem_error.
void CopyFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);
