// The kept indexes of the large directories a run looks into (name_index.h),
// so that whether a new name is free in a directory of tens of thousands of
// files is known without looking up each of its case forms.
//
// A directory's index is taken when its file is of the directory's present
// state (the same identity and times), with the directory watched from
// before that comparison (dir_watch.h), and every change anyone makes to it
// is applied as the run goes on: the index stays exact.  When there is no
// such file, the run does without, and its end reads the directory (still
// watched) to make one.  At the end of the run an index is written back
// with the directory's times once they are proof of its state: the clock
// has moved past them while the directory was watched and nothing
// happened, so any later change leaves other times.  Directories the
// kernel cannot watch (network and FUSE file systems) are never indexed;
// nor is any directory when no index directory is set or it cannot be
// written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/files/dir_watch.h"
#include "platform/posix/files/name_index.h"

namespace qx {

class DirIndexes {
 public:
  DirIndexes() = default;
  ~DirIndexes();  // keeps them (Keep)
  DirIndexes(const DirIndexes&) = delete;
  DirIndexes& operator=(const DirIndexes&) = delete;

  // Where the files go; empty: nowhere (no directory is indexed).
  void set_index_dir(std::string dir) { index_dir_ = std::move(dir); }

  // When `host_dir` has an exact index: true, with *owner the host name
  // DOS finds under upper-case 8.3 name `upper` (nothing: it is free).
  bool Owner(const std::string& host_dir, const std::string& upper,
             std::optional<std::string>* owner);
  // Writes back the indexes of the directories looked into, made or
  // changed this run, and watches them no longer.
  void Keep();

  // How many indexes were taken from their files, made by a read, and
  // written (for tests).
  int taken() const { return taken_; }
  int made() const { return made_; }
  int written() const { return written_; }

 private:
  struct View {
    int watch = -1;                 // -1: not watched, never indexed this run
    DirStamp taken_at;              // the stamp its file was of
    MappedNameIndex file;           // the file the names' base lives in
    std::optional<NameList> names;  // while exact
  };
  View& Look(const std::string& host_dir);
  bool ApplyChanges();  // true when anything was reported
  bool Settle(const std::string& host_dir, View& v, DirStamp* stamp);
  void KeepOne(const std::string& host_dir, View& v);

  std::string index_dir_;
  std::map<std::string, View> views_;
  DirWatch watch_;
  int taken_ = 0, made_ = 0, written_ = 0;
};

}  // namespace qx
