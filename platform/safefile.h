// Files that others may tamper with, or that must never be left half
// written: logs opened without following a stranger's link, files read only
// while they are plain files, and whole files replaced in one step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt::platform {

// Opens the log at path (a host path) for appending, access O_WRONLY or
// O_RDWR, creating it when missing. Refused, with the reason in why: a
// symbolic link that neither the process's user nor the owner of its
// directory owns (a link that one of them owns is followed, but never
// creates its target), a file with more than one name (a hard link), and
// anything but a plain file. Returns the descriptor (close-on-exec), or -1
// with why set, for the system's own errors too.
int OpenLog(const std::string& path, int access, std::string& why);

// Reads the whole of the plain file at path, at most limit bytes, without
// ever waiting on a FIFO or a device put in its place. False with the reason
// in why.
bool ReadPlainFile(const std::string& path, std::string& out, std::size_t limit, std::string& why);

// Replaces the contents of the plain file at path with data: written to a
// new file beside it with the original's owner and mode, which then takes
// the original's name, so that a full disk or a kill leaves the old file
// whole. Written in place only where that cannot be: a directory that takes
// no new file, an owner the process cannot give, a path that is a symbolic
// link. Returns an empty string, or the reason it failed.
std::string ReplaceFile(const std::string& path, std::string_view data);

}  // namespace zt::platform
