// The DOS drives: drive letter -> host directory, and the current
// directory, a host directory.  The current drive is the drive whose host
// directory holds the current directory (the longest such), else C; a root
// reached through a symbolic link holds the current directory also when
// that is given by its real path (as getcwd gives it).
// Host directories are kept absolute, without a trailing "/" (the root
// itself is "/").
#pragma once

#include <array>
#include <string>

namespace qx {

// `dir` made absolute (against the process's working directory), "." and
// ".." taken out by the text, repeated and trailing "/" removed.
std::string NormalizeHostDir(const std::string& dir);
// dir + "/" + name, without doubling the root's "/".
std::string JoinHost(const std::string& dir, const std::string& name);
// The directory part of an absolute host path ("/" for a name in the root).
std::string DirectoryOfHost(const std::string& path);
// True when `dir` is `root` or lies below it (whole components).
bool HostDirWithin(const std::string& dir, const std::string& root);

class DriveMap {
 public:
  explicit DriveMap(std::array<std::string, 26> drives);

  // The host directory of drive `letter` (either case), "" when unmapped.
  const std::string& root(char letter) const;
  void set_current_dir(const std::string& host_dir);
  const std::string& current_dir() const { return current_dir_; }
  // 'A'..'Z' when a mapped drive holds the current directory, else 0.
  char DriveOfCurrentDir() const;
  char CurrentDriveLetter() const;
  // The spelling of drive `letter`'s root (as mapped or its real path) that
  // the current directory lies in, "" when it lies elsewhere.
  const std::string& RootHoldingCurrentDir(char letter) const;

 private:
  std::array<std::string, 26> drives_;
  std::array<std::string, 26> real_;  // the roots with links resolved
  std::string current_dir_;
};

}  // namespace qx
