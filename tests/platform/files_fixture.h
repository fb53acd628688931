// A HostDos over a fresh temporary directory mapped as drive C (also the
// current directory), with small helpers for the file tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fakes/test_machine.h"
#include "platform/posix/files/host_dos.h"

namespace qx {

inline std::array<std::string, 26> DrivesWithC(const std::string& c) {
  std::array<std::string, 26> d;
  d['C' - 'A'] = c;
  return d;
}

struct FilesFixture : ::testing::Test {
  TempDir dir;
  HostDos dos{DrivesWithC(dir.path)};

  FilesFixture() { dos.set_current_dir(dir.path); }

  std::string Host(const std::string& rel) const { return dir.Sub(rel); }
  void Make(const std::string& rel, const std::string& bytes = "x") { WriteFile(Host(rel), bytes); }
  void MakeDir(const std::string& rel) { ::mkdir(Host(rel).c_str(), 0755); }

  // The names a whole search shows, in order.
  std::vector<std::string> List(const std::string& pattern, uint8_t attr) {
    std::vector<std::string> names;
    SearchRec rec;
    for (DosError e = dos.FindFirst(pattern, attr, &rec); e == kDosOk; e = dos.FindNext(&rec)) {
      names.push_back(rec.Name.str());
    }
    return names;
  }
  // The whole contents of the file a DOS path opens ("" and an error when it fails).
  std::string Slurp(const std::string& path, DosError* err = nullptr) {
    DosHandle h;
    DosError e = dos.Open(path, OpenMode::kRead, &h);
    if (err) *err = e;
    if (e != kDosOk) return "";
    std::string out(4096, '\0');
    uint32_t got = 0;
    dos.Read(h, out.data(), static_cast<uint32_t>(out.size()), &got);
    dos.Close(h);
    out.resize(got);
    return out;
  }
};

}  // namespace qx
