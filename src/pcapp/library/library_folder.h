#pragma once

// The layout of a library folder on disk and the per-user camera folders.
// Pure path computations: nothing is created or checked unless said so. Any
// thread may call these.

#include <QString>
#include <filesystem>
#include <optional>

// The folder of an import group relative to the library's "images" folder:
// lower-case hexadecimal numbers of two digits, one to three levels deep.
// gid < 0x80: "gid"; below 0x6080: "80 + e / 256" / "e % 256" with
// e = gid - 0x80; above: "e0 + e / 65536" / "(e / 256) % 256" / "e % 256" with
// e = gid - 0x6080. So 1 is "01", 0x80 is "80/00", 0x6080 is "e0/00/00".
std::filesystem::path GetImportGroupFolder(int gid);

// The number that a folder name stands for in a group folder: its leading
// hexadecimal digits. Nothing when the name does not start with a hex digit or
// the number is above 0xFF (no group level is written that way, and it would
// overflow the group number).
std::optional<int> ReadGroupFolderNumber(const std::filesystem::path& name);

// The group number of a folder level: at depth 0 the top-level name's range
// tells the number of levels; deeper levels add to the number of the level
// above (`parentGid`). The inverse of GetImportGroupFolder.
int GroupFolderGid(int parentGid, int depth, int number);

// The endings of the files that a picture's processing writes beside its
// container "<stem><ext>" in the group folder: "<stem>-stk.lfp" and so on.
inline constexpr const char* kDerivedPictureFileEndings[] = {"-stk.lfp", "-fstk.lfp", "-dm.lfp", "-stk-lq.lfp",
                                                             "-fstk-lq.lfp"};

// Whether a file name ends, without regard to case, in one of those endings.
bool IsDerivedPictureFileName(const std::filesystem::path& name);

// Whether a file name is that of a picture's container: ".lfp" without
// regard to case, and not one of the files above.
bool IsPictureFileName(const std::filesystem::path& name);

// Whether a name read from a file or a device may be used as one file name
// inside a folder: not empty, not "." or "..", and free of separators, NUL
// and other control characters.
bool IsPlainFileName(const QString& name);

// The per-user "cameras" folder: below the per-user data folder, or below the
// home folder when that is not available. Creates the per-user data folder
// when missing.
std::filesystem::path GetCamerasDirectory();

// The folder of one camera's data: GetCamerasDirectory() / ("sn-" + serial).
// Serials come from cameras and picture files: one that is not a plain file
// name gives an empty path, which callers read as "no calibration data".
std::filesystem::path GetCameraDirectory(const QString& serial);
