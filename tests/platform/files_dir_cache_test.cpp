// The name tables kept for the run: a directory read once however many
// names are looked up in it, a change by another process seen, and the
// changes this process makes, and those it reads again, applied to the
// table exactly as a new read of the directory would show them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "files_fixture.h"
#include "platform/dos_name.h"
#include "platform/posix/files/name_table.h"

namespace qx {
namespace {

struct DirCache : FilesFixture {
  // A directory's times are trusted only once they are older than the
  // coarse clock behind them: let a freshly made directory settle.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }
  std::string Find(DirNames& names, const std::string& name) {
    bool found = false;
    std::string host;
    EXPECT_TRUE(names.Find(dir.path, name, &found, &host));
    return found ? host : "-";
  }
};

TEST_F(DirCache, ADirectoryIsReadOnceForAnyNumberOfLookups) {
  for (int i = 0; i < 200; ++i) Make("F" + std::to_string(i) + ".ZIP");
  Make("Mixed.Txt");
  Settle();
  DirNames names;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Find(names, "NEW" + std::to_string(i) + ".ZIP"), "-");
    EXPECT_EQ(Find(names, "MIXED.TXT"), "Mixed.Txt");
  }
  EXPECT_EQ(names.reads(), 1u);
}

TEST_F(DirCache, AChangeByAnotherProcessIsSeen) {
  Make("A.ZIP");
  Settle();
  DirNames names;
  EXPECT_EQ(Find(names, "NEW.ZIP"), "-");
  Make("New.Zip");  // not through the table: as another node does it
  EXPECT_EQ(Find(names, "NEW.ZIP"), "New.Zip");
  ::unlink(Host("New.Zip").c_str());
  EXPECT_EQ(Find(names, "NEW.ZIP"), "-");
  EXPECT_GE(names.reads(), 3u);
}

// Each change is made in the directory and told to `kept` through a
// DirChange; `seen` is told nothing, as when another node makes the change,
// and reads the directory again.  Both tables must be what building the
// table from the directory's names (and the aliases shown before) gives,
// and `kept` must not have read the directory again unless told it must.
TEST_F(DirCache, OwnChangesKeepTheTableAsAReadWouldShowIt) {
  Make("OLD.ZIP");
  Make("readme.txt");
  Make("Cool Demo 2024.zip");
  Make("cooldemo.zip");
  Settle();
  struct Step {
    const char* what;
    bool add;
    std::vector<std::string> names;
    bool reread;  // the change may take a DOS name another entry shows
  };
  const Step steps[] = {
      {"an upper-case 8.3 name", true, {"NEW.ZIP"}, false},
      {"a lower-case 8.3 name", true, {"other.txt"}, false},
      {"a long name takes the next alias", true, {"Cool Demo 2025.zip"}, false},
      {"a hidden work file", true, {".qx-abc123.dlv"}, false},
      {"a long name goes", false, {"Cool Demo 2024.zip"}, false},
      {"its alias is free for the next", true, {"Cool Demo 2026.zip"}, false},
      {"two long names, numbered in byte order",
       true,
       {"Cool Demo 2028.zip", "Cool Demo 2027.zip"},
       false},
      {"a long name in lower case", true, {"cool demo 2029.zip"}, false},
      {"an 8.3 name goes", false, {"OLD.ZIP"}, false},
      {"a case twin of a shown name", true, {"README.TXT"}, true},
      {"the name an alias shows", true, {"COOLDE~1.ZIP"}, true},
  };
  auto built = [&](const std::vector<NameEntry>& before) {
    std::map<std::string, std::string> aliases;
    for (const NameEntry& e : before) {
      if (e.dos != UpperAscii(e.host)) aliases.emplace(e.host, e.dos);
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
      names.push_back(e.path().filename().string());
    }
    return BuildNameTable(names, aliases);
  };
  auto same = [](const std::vector<NameEntry>& a, const std::vector<NameEntry>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].host + " " + a[i].dos, b[i].host + " " + b[i].dos);
    }
  };
  DirNames kept, seen;
  std::vector<NameEntry> a, b, want = built({});
  ASSERT_TRUE(kept.Read(dir.path, &a));
  ASSERT_TRUE(seen.Read(dir.path, &b));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const uint64_t reads = kept.reads();
    {
      DirChange own(kept, dir.path);
      for (const std::string& name : s.names) {
        if (s.add) {
          Make(name);
          own.Added(name);
        } else {
          ASSERT_EQ(::unlink(Host(name).c_str()), 0);
          own.Removed(name);
        }
      }
    }
    want = built(want);
    ASSERT_TRUE(kept.Read(dir.path, &a));
    ASSERT_TRUE(seen.Read(dir.path, &b));
    same(a, want);
    same(b, want);
    if (!s.reread) {
      EXPECT_EQ(kept.reads(), reads);
    }
  }
}

// Other nodes change a shared directory all the time (work files made and
// removed, a listing replaced by a rename) without changing who owns a
// name: a name's owner from the last read is taken again, looked up by
// itself, as long as no case form that would take the name from it has
// appeared.  Each step is made as another process makes it; the answer
// must be a fresh read's.
TEST_F(DirCache, AnOwnerIsLookedUpAgainNotItsChangedDirectory) {
  Make("GENERAL.Dir");
  Make("OTHER.DAT");
  Settle();
  struct Step {
    const char* what;
    std::function<void()> change;
    bool may_read;
  };
  auto rm = [&](const char* n) { return [&, n] { ASSERT_EQ(::unlink(Host(n).c_str()), 0); }; };
  auto mk = [&](const char* n) { return [&, n] { Make(n); }; };
  const Step steps[] = {
      {"a work file made", mk(".qx-abc123.dlv"), false},
      {"the listing replaced by a rename",
       [&] {
         Make(".GENERAL.Dir.new", "y");
         ASSERT_EQ(::rename(Host(".GENERAL.Dir.new").c_str(), Host("GENERAL.Dir").c_str()), 0);
       },
       false},
      {"the work file gone", rm(".qx-abc123.dlv"), false},
      {"a twin after it in byte order", mk("general.dir"), false},
      {"the owner gone: the twin owns it", rm("GENERAL.Dir"), true},
      {"the owner back: it comes first again", mk("GENERAL.Dir"), true},
      {"a twin before it takes the name", mk("GENERAL.DiR"), true},
  };
  DirNames kept;
  EXPECT_EQ(Find(kept, "GENERAL.DIR"), "GENERAL.Dir");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const uint64_t reads = kept.reads();
    s.change();
    DirNames fresh;
    const std::string want = Find(fresh, "GENERAL.DIR");
    EXPECT_EQ(Find(kept, "GENERAL.DIR"), want);
    EXPECT_EQ(Find(kept, "general.dir"), want);
    if (!s.may_read) {
      EXPECT_EQ(kept.reads(), reads);
    }
  }
  EXPECT_GE(kept.kept(), 6u);
}

// In a directory too large to read for one name, a plain 8.3 name is
// found by its case forms, with the answers the directory's table gives.
TEST_F(DirCache, ALargeDirectoryIsNotReadForAPlainName) {
  for (int i = 0; i < 3000; ++i) Make("padding file with a long name " + std::to_string(i));
  for (const char* n : {"fOO.zip", "Foo.Zip", "bar.txt", "QUX.DAT", "qux.dat"}) Make(n);
  struct stat st;
  ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
  ASSERT_GT(st.st_size, DirNames::kLargeDirectoryBytes);
  Settle();
  DirNames probed, read;
  std::vector<NameEntry> table;
  ASSERT_TRUE(read.Read(dir.path, &table));
  for (const char* name : {"FOO.ZIP", "foo.zip", "BAR.TXT", "QUX.DAT", "qux.dat", "NONE.ZIP"}) {
    EXPECT_EQ(Find(probed, name), Find(read, name)) << name;
  }
  EXPECT_EQ(probed.reads(), 0u);
  EXPECT_GT(probed.probes(), 0u);
}

// A name of few letters (a directory on the way: tmp, srv, bbs) is found by
// its case forms in a directory of any size, with the table's answers: the
// upper-case form owns the name, else the first in byte order.
TEST_F(DirCache, ANameOfFewLettersIsFoundWithoutReadingTheDirectory) {
  for (const char* n : {"tmp", "Tmp", "srv", "BBS", "bbs", "Ab1", "2", "long name.txt", "dat.a"}) {
    Make(n);
  }
  Settle();
  DirNames probed, read;
  std::vector<NameEntry> table;
  ASSERT_TRUE(read.Read(dir.path, &table));
  for (const char* name : {"TMP", "tmp", "SRV", "bbs", "AB1", "ab1", "2", "DAT.A", "USR", "3"}) {
    EXPECT_EQ(Find(probed, name), Find(read, name)) << name;
  }
  EXPECT_EQ(probed.reads(), 0u);
  EXPECT_EQ(Find(probed, "LONGNAME.TXT"), "-");  // more letters: the directory is read
  EXPECT_EQ(probed.reads(), 1u);
}

// Every path goes on from the longest walk kept: each directory on the way
// is looked up once, whichever file of it is named, and a directory that
// went is looked up again from the one above it.
TEST_F(DirCache, EachDirectoryOfAPathIsLookedUpOnce) {
  MakeDir("tg");
  MakeDir("tg/dat");
  MakeDir("tg/up");
  for (const char* f : {"tg/STATUS.DAT", "tg/dat/A.DAT", "tg/dat/B.DAT", "tg/up/F", "tg/up/G"}) {
    Make(f);
  }
  DosPaths paths(DrivesWithC(dir.path));
  auto host = [&](const std::string& path) {
    ResolvedPath r;
    EXPECT_EQ(paths.Resolve(path, &r), kDosOk) << path;
    return r.found ? r.host() : "-";
  };
  EXPECT_EQ(host("C:\\TG\\STATUS.DAT"), Host("tg/STATUS.DAT"));
  EXPECT_EQ(host("C:\\TG\\DAT\\A.DAT"), Host("tg/dat/A.DAT"));
  EXPECT_EQ(host("c:\\tg\\dat\\B.DAT"), Host("tg/dat/B.DAT"));
  EXPECT_EQ(host("C:\\TG\\UP\\F"), Host("tg/up/F"));
  EXPECT_EQ(host("C:\\TG\\DAT\\..\\UP\\G"), Host("tg/up/G"));
  EXPECT_EQ(host("C:\\TG\\DAT\\NONE.DAT"), "-");
  EXPECT_EQ(paths.directory_lookups(), 4u);  // TG, DAT, UP, and UP after DAT\..
  std::filesystem::remove_all(Host("tg/dat"));
  MakeDir("tg/DAT");
  Make("tg/DAT/A.DAT");
  EXPECT_EQ(host("C:\\TG\\DAT\\A.DAT"), Host("tg/DAT/A.DAT"));
  EXPECT_EQ(paths.directory_lookups(), 5u);
  // A kept walk whose directory went with no other in its place: path not found.
  std::filesystem::remove_all(Host("tg/DAT"));
  ResolvedPath gone;
  EXPECT_EQ(paths.Resolve("C:\\TG\\DAT\\A.DAT", &gone), kDosPathNotFound);
}

// In a directory walked before, a file is opened by the name its lookup
// would find: the upper-case host name first, the case forms after.
TEST_F(DirCache, OpensInAKeptWalkFindWhatTheLookupFinds) {
  MakeDir("tg");
  Make("tg/A.DAT", "upper");
  Make("tg/a.dat", "lower");
  Make("tg/b.dat", "b");
  ::symlink(Host("tg/gone").c_str(), Host("tg/DANGLE.DAT").c_str());
  ::chmod(Host("tg/b.dat").c_str(), 0444);
  const struct {
    const char* path;
    OpenMode mode;
    DosError want;
    const char* bytes;
  } cases[] = {
      {"C:\\TG\\A.DAT", OpenMode::kRead, kDosOk, "upper"},
      {"C:\\TG\\a.dat", OpenMode::kRead, kDosOk, "upper"},
      {"C:\\TG\\B.DAT", OpenMode::kRead, kDosOk, "b"},
      {"C:\\TG\\B.DAT", OpenMode::kReadWrite, kDosAccessDenied, ""},  // read-only
      {"C:\\TG\\DANGLE.DAT", OpenMode::kRead, kDosFileNotFound, ""},
      {"C:\\TG\\NONE.DAT", OpenMode::kRead, kDosFileNotFound, ""},
  };
  for (const auto& c : cases) {
    DosHandle h = kNoHandle;
    EXPECT_EQ(dos.Open(c.path, c.mode, &h), c.want) << c.path;
    if (h == kNoHandle) continue;
    char buf[16] = {};
    uint32_t got = 0;
    dos.Read(h, buf, sizeof buf, &got);
    EXPECT_EQ(std::string(buf, got), c.bytes) << c.path;
    dos.Close(h);
  }
}

// A walk through the directories of a path is kept for the run, but not
// past the directory it ended in: one replaced under another case is
// found again.
TEST_F(DirCache, AKeptWalkIsTakenOnlyWhileItsDirectoryIsThere) {
  MakeDir("tg");
  MakeDir("tg/Data");
  Make("tg/Data/status.dat", "old");
  DosHandle h;
  ASSERT_EQ(dos.Open("C:\\TG\\DATA\\STATUS.DAT", OpenMode::kRead, &h), kDosOk);
  dos.Close(h);
  std::filesystem::remove_all(Host("tg/Data"));
  MakeDir("tg/DATA");
  Make("tg/DATA/STATUS.DAT", "new");
  std::string host;
  ASSERT_EQ(dos.HostPath("C:\\TG\\DATA\\STATUS.DAT", &host), kDosOk);
  EXPECT_EQ(host, Host("tg/DATA/STATUS.DAT"));
  // A path that goes on below a kept walk whose end was replaced.
  std::filesystem::remove_all(Host("tg"));
  MakeDir("Tg");
  MakeDir("Tg/sub");
  Make("Tg/sub/B.DAT");
  ASSERT_EQ(dos.HostPath("C:\\TG\\SUB\\B.DAT", &host), kDosOk);
  EXPECT_EQ(host, Host("Tg/sub/B.DAT"));
}

}  // namespace
}  // namespace qx
