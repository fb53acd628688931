// The kept indexes of large directories: the sorted name list against a
// model, the file whole or not at all, and runs that take, keep exact and
// write back an index while other processes change the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "files_fixture.h"
#include "platform/dos_name.h"
#include "platform/posix/files/name_index.h"
#include "platform/posix/files/name_table.h"

namespace qx {
namespace {

IndexName N(const std::string& host) {
  return *IndexNameOf(host);
}

// What DOS finds under `upper` among `names`: the first case form in byte
// order.
std::optional<std::string> ModelOwner(const std::set<std::string>& names,
                                      const std::string& upper) {
  for (const std::string& n : names) {
    if (UpperAscii(n) == upper) return n;  // std::set: byte order
  }
  return std::nullopt;
}

TEST(NameListTest, AddsAndRemovalsAnswerAsTheDirectoryWould) {
  // Every case form of a few names, added and removed at random over a
  // base, against the set they make.
  std::vector<std::string> forms;
  for (const char* base : {"ab.c", "b", "ab.cd", "x1~2.z"}) {
    std::string s = base;
    std::vector<size_t> letters;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] >= 'a' && s[i] <= 'z') letters.push_back(i);
    }
    for (uint32_t m = 0; m < (1u << letters.size()); ++m) {
      std::string f = s;
      for (size_t b = 0; b < letters.size(); ++b) {
        if (m >> b & 1) f[letters[b]] = UpperAscii(f[letters[b]]);
      }
      forms.push_back(f);
    }
  }
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    std::set<std::string> truth;
    std::vector<IndexName> base;
    for (const std::string& f : forms) {
      if (rng() % 3 == 0) {
        truth.insert(f);
        base.push_back(N(f));
      }
    }
    NameList list(base);
    EXPECT_FALSE(list.changed());
    for (int step = 0; step < 30; ++step) {
      const std::string& f = forms[rng() % forms.size()];
      if (rng() % 2) {
        list.Add(N(f));
        truth.insert(f);
      } else {
        list.Remove(N(f));
        truth.erase(f);
      }
      for (const std::string& f2 : forms) {
        const std::string upper = UpperAscii(f2);
        ASSERT_EQ(list.Owner(upper), ModelOwner(truth, upper)) << upper;
      }
    }
    std::vector<std::string> all;
    for (const IndexName& n : list.All()) all.push_back(HostNameOf(n));
    std::vector<std::string> want(truth.begin(), truth.end());
    std::sort(want.begin(), want.end(),
              [](const std::string& a, const std::string& b) { return IndexNameLess(N(a), N(b)); });
    EXPECT_EQ(all, want);
  }
  EXPECT_FALSE(IndexNameOf("Long name.txt"));
  EXPECT_FALSE(IndexNameOf(".qx-abc123"));
}

TEST(NameIndexFileTest, IsTakenWholeOrNotAtAll) {
  TempDir dir;
  const std::string path = dir.Sub("D1-2.QXI");
  DirStamp stamp{1, 2, {1700000000, 123}, {1700000001, 456}};
  const std::vector<IndexName> names = NameList({N("b.zip"), N("A.TXT"), N("a.txt")}).All();
  ASSERT_TRUE(WriteNameIndex(path, stamp, names));
  {
    MappedNameIndex m = MappedNameIndex::Open(path);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.stamp(), stamp);
    EXPECT_EQ(std::vector<IndexName>(m.names().begin(), m.names().end()), names);
  }
  const std::string whole = ReadFile(path);
  struct Damage {
    const char* what;
    std::string bytes;
  } damages[] = {
      {"cut short", whole.substr(0, whole.size() - 1)},
      {"a name changed", whole.substr(0, whole.size() - 3) + "X" + whole.substr(whole.size() - 2)},
      {"another magic", "QXNIX02" + whole.substr(7)},
      {"a name more", whole + std::string(12, 'A')},
      {"the header only", whole.substr(0, kNameIndexHeaderBytes)},
      {"empty", ""},
  };
  for (const Damage& d : damages) {
    WriteFile(path, d.bytes);
    EXPECT_FALSE(MappedNameIndex::Open(path).ok()) << d.what;
  }
  EXPECT_FALSE(MappedNameIndex::Open(dir.Sub("none.QXI")).ok());
}

// A large directory and a directory for its index; each DirNames is one run.
struct DirIndex : FilesFixture {
  TempDir index;
  DirIndex() {
    for (int i = 0; i < 3000; ++i) Make("padding file with a long name " + std::to_string(i));
    for (const char* n : {"fOO.zip", "Foo.Zip", "BAR.TXT", "qux.dat"}) Make(n);
    struct stat st;
    EXPECT_EQ(::stat(dir.path.c_str(), &st), 0);
    EXPECT_GT(st.st_size, DirNames::kLargeDirectoryBytes);
    Settle();
  }
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }
  std::unique_ptr<DirNames> Run() {
    auto names = std::make_unique<DirNames>();
    names->set_index_dir(index.path);
    return names;
  }
  std::string Find(DirNames& names, const std::string& name) {
    bool found = false;
    std::string host;
    EXPECT_TRUE(names.Find(dir.path, name, &found, &host));
    return found ? host : "-";
  }
  // Every name's answer as a fresh read of the directory gives it.
  void ExpectAnswersOfARead(DirNames& names, const std::vector<std::string>& asked) {
    DirNames read;
    std::vector<NameEntry> table;
    ASSERT_TRUE(read.Read(dir.path, &table));
    for (const std::string& n : asked) EXPECT_EQ(Find(names, n), Find(read, n)) << n;
  }
};

const std::vector<std::string> kAsked = {"FOO.ZIP",   "BAR.TXT",   "QUX.DAT",
                                         "NOTES.TXT", "EXTRA.TXT", "SWAP.ZIP"};

TEST_F(DirIndex, ARunMakesTheIndexTheNextTakesAndKeepsExact) {
  auto first = Run();
  ExpectAnswersOfARead(*first, kAsked);
  EXPECT_GT(first->probes(), 0u);  // no index yet: case forms looked up
  first->indexes().Keep();
  EXPECT_EQ(first->indexes().made(), 1);
  EXPECT_EQ(first->indexes().written(), 1);

  auto second = Run();
  ExpectAnswersOfARead(*second, kAsked);
  EXPECT_EQ(second->indexes().taken(), 1);
  EXPECT_EQ(second->probes(), 0u);
  EXPECT_EQ(second->reads(), 0u);
  // Changes by other processes while the run goes on, each seen at once.
  Make("notes.txt");
  EXPECT_EQ(Find(*second, "NOTES.TXT"), "notes.txt");
  Make("NOTES.TXT");
  EXPECT_EQ(Find(*second, "NOTES.TXT"), "NOTES.TXT");
  ::unlink(Host("NOTES.TXT").c_str());
  EXPECT_EQ(Find(*second, "NOTES.TXT"), "notes.txt");
  ::rename(Host("notes.txt").c_str(), Host("Extra.txt").c_str());
  Make("swap.zip");
  // An exchange of two names reports each as gone and come again.
  ASSERT_EQ(::renameat2(AT_FDCWD, Host("swap.zip").c_str(), AT_FDCWD, Host("BAR.TXT").c_str(),
                        RENAME_EXCHANGE),
            0);
  ExpectAnswersOfARead(*second, kAsked);
  EXPECT_EQ(second->probes(), 0u);
  second->indexes().Keep();
  EXPECT_EQ(second->indexes().written(), 1);

  auto third = Run();
  ExpectAnswersOfARead(*third, kAsked);
  EXPECT_EQ(third->indexes().taken(), 1);
  EXPECT_EQ(third->probes(), 0u);
}

// A change made while no run watched, even at once after an index was
// written of a directory changed a moment before, leaves the directory at
// other times: the index is not taken, the case forms are looked up, and
// the run's end makes it again.
TEST_F(DirIndex, AChangeBetweenRunsIsNeverHiddenByAnIndex) {
  auto first = Run();
  EXPECT_EQ(Find(*first, "EXTRA.TXT"), "-");
  Make("Late.Txt");  // the directory's times are those of this very moment
  first.reset();     // its end keeps the index
  Make("Extra.Txt");
  auto second = Run();
  EXPECT_EQ(Find(*second, "EXTRA.TXT"), "Extra.Txt");
  EXPECT_EQ(second->indexes().taken(), 0);
  EXPECT_GT(second->probes(), 0u);
  second->indexes().Keep();
  EXPECT_EQ(second->indexes().made(), 1);
  auto third = Run();
  EXPECT_EQ(Find(*third, "EXTRA.TXT"), "Extra.Txt");
  EXPECT_EQ(third->indexes().taken(), 1);
}

TEST_F(DirIndex, NoIndexIsKeptWithoutAnIndexDirectoryOrForASmallDirectory) {
  {
    DirNames names;  // no index directory
    EXPECT_EQ(Find(names, "NOTES.TXT"), "-");
  }
  TempDir small;
  WriteFile(small.Sub("a.zip"), "x");
  {
    auto run = Run();
    bool found = false;
    std::string host;
    EXPECT_TRUE(run->Find(small.path, "NOTES.TXT", &found, &host));
    run->indexes().Keep();
    EXPECT_EQ(run->indexes().made(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(index.path));
}

}  // namespace
}  // namespace qx
