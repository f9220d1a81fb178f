#pragma once

// The per-user data folder and the conversions that several parts of the
// application share. All may be called from any thread.

#include <QString>
#include <filesystem>
#include <string>

// The per-user data folder: $XDG_DATA_HOME/Kelvo, or ~/.local/share/Kelvo when
// XDG_DATA_HOME is unset or not absolute. Only computes the path; creates nothing.
std::filesystem::path GetUserDataPath();

// The per-user data folder as text, created with its "thumbs" and "images"
// folders when it does not exist yet (an existing folder is left as it is). A
// null QString when the folder cannot be read or created. New folders get mode
// 0700: the folder holds the log, the library and the crash dumps.
QString GetUserDataDirectory();

// Creates `folder` and each missing parent with mode 0700, so that only their
// owner may list or enter them; folders that exist already are left as they
// are. Throws std::filesystem::filesystem_error when one cannot be created or
// something other than a folder is in the way.
void CreatePrivateFolders(const std::filesystem::path& folder);

// The text as a filesystem path, unchanged: no separator conversion, no
// normalisation, no check that it exists.
std::filesystem::path ToFilesystemPath(QString text);

// The name of the account the calling thread runs as, from the password
// database, else $USER; empty when neither tells.
std::string GetUserName();
