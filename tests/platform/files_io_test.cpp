// Handles, reads and writes, error numbers, a full disk, locks and the
// crash-safe replacement of shared files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "files_fixture.h"
#include "platform/posix/files/errno_map.h"

namespace qx {
namespace {

using FilesIoTest = FilesFixture;

// In this table the read mapping differs from the general one only for EIO, and the write mapping
// turns everything but EBADF into a disk write error.
TEST(ErrnoMapTest, HostErrorsBecomeDosNumbers) {
  struct Case {
    int err;
    DosError general, read, write;
  } cases[] = {
      {ENOENT, kDosFileNotFound, kDosFileNotFound, kDosDiskWriteError},
      {ENOTDIR, kDosPathNotFound, kDosPathNotFound, kDosDiskWriteError},
      {EMFILE, kDosTooManyOpenFiles, kDosTooManyOpenFiles, kDosDiskWriteError},
      {ENFILE, kDosTooManyOpenFiles, kDosTooManyOpenFiles, kDosDiskWriteError},
      {EACCES, kDosAccessDenied, kDosAccessDenied, kDosDiskWriteError},
      {EPERM, kDosAccessDenied, kDosAccessDenied, kDosDiskWriteError},
      {EROFS, kDosAccessDenied, kDosAccessDenied, kDosDiskWriteError},
      {EISDIR, kDosAccessDenied, kDosAccessDenied, kDosDiskWriteError},
      {ETXTBSY, kDosAccessDenied, kDosAccessDenied, kDosDiskWriteError},
      {EBADF, kDosInvalidHandle, kDosInvalidHandle, kDosInvalidHandle},
      {EIO, kDosDiskWriteError, kDosReadFault, kDosDiskWriteError},
      {ENOSPC, kDosDiskWriteError, kDosDiskWriteError, kDosDiskWriteError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorFromErrno(c.err), c.general) << c.err;
    EXPECT_EQ(DosReadErrorFromErrno(c.err), c.read) << c.err;
    EXPECT_EQ(DosWriteErrorFromErrno(c.err), c.write) << c.err;
  }
}

// The size taken from the open serves only the first question straight
// after it: the handle's own writes and another writer's are seen after.
TEST_F(FilesIoTest, SizeAfterOpenThenAfterWrites) {
  const std::string host = Host("S.DAT");
  std::ofstream(host, std::ios::binary) << "12345";
  DosHandle h;
  ASSERT_EQ(dos.Open("S.DAT", OpenMode::kReadWrite, &h), kDosOk);
  int64_t size = 0;
  ASSERT_EQ(dos.FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 5);
  std::ofstream(host, std::ios::binary | std::ios::app) << "678";  // another writer
  ASSERT_EQ(dos.FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 8);
  dos.Close(h);
  ASSERT_EQ(dos.Open("S.DAT", OpenMode::kReadWrite, &h), kDosOk);
  uint32_t n = 0;
  ASSERT_EQ(dos.Seek(h, 8), kDosOk);
  ASSERT_EQ(dos.Write(h, "9A", 2, &n), kDosOk);
  ASSERT_EQ(dos.FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 10);
  dos.Close(h);
}

// A program runs through links; what runs must be a regular file this
// process may execute.
TEST_F(FilesIoTest, ProgramFileIsARegularFileThatMayBeExecuted) {
  Make("RUN.EXE", "#!/bin/sh\n");
  ::chmod(Host("RUN.EXE").c_str(), 0755);
  Make("TEXT.EXE");
  ::chmod(Host("TEXT.EXE").c_str(), 0644);
  MakeDir("DIR.EXE");
  ::symlink(Host("RUN.EXE").c_str(), Host("LINK.EXE").c_str());
  ::symlink(Host("DIR.EXE").c_str(), Host("DIRLINK.EXE").c_str());
  const struct {
    const char* path;
    DosError want;
  } cases[] = {{"RUN.EXE", kDosOk},           {"run.exe", kDosOk},
               {"LINK.EXE", kDosOk},          {"TEXT.EXE", kDosAccessDenied},
               {"DIR.EXE", kDosAccessDenied}, {"DIRLINK.EXE", kDosAccessDenied},
               {"NONE.EXE", kDosFileNotFound}};
  for (const auto& c : cases) EXPECT_EQ(dos.ProgramFile(c.path), c.want) << c.path;
}

TEST_F(FilesIoTest, ReadWriteSeekSizeAndHandleErrors) {
  DosHandle h;
  ASSERT_EQ(dos.Create("F.DAT", 0, &h), kDosOk);
  // DOS keeps handles 0 to 4 for the standard devices, so files start at 5.
  EXPECT_GE(h, 5);
  uint32_t n;
  ASSERT_EQ(dos.Write(h, "0123456789", 10, &n), kDosOk);
  ASSERT_EQ(dos.Seek(h, 4), kDosOk);
  // The file holds 10 bytes and the position is 4, so a request for 16 yields 6.
  char buf[16] = {};
  ASSERT_EQ(dos.Read(h, buf, 16, &n), kDosOk);
  EXPECT_EQ(std::string(buf, n), "456789");  // past the end: fewer bytes, no error
  ASSERT_EQ(dos.Seek(h, 3), kDosOk);
  ASSERT_EQ(dos.Write(h, "", 0, &n), kDosOk);  // a write of 0 bytes cuts the file there
  int64_t size;
  ASSERT_EQ(dos.FileSize(h, &size), kDosOk);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(dos.Commit(h), kDosOk);
  EXPECT_EQ(dos.Seek(h, -1), kDosInvalidFunction);
  EXPECT_EQ(dos.Close(h), kDosOk);
  EXPECT_EQ(dos.Close(h), kDosInvalidHandle);
  EXPECT_EQ(dos.Read(h, buf, 1, &n), kDosInvalidHandle);
  ASSERT_EQ(dos.Open("F.DAT", OpenMode::kRead, &h), kDosOk);
  EXPECT_EQ(dos.Write(h, "x", 1, &n), kDosAccessDenied);
  dos.Close(h);
  ASSERT_EQ(dos.Open("F.DAT", OpenMode::kWrite, &h), kDosOk);
  EXPECT_EQ(dos.Read(h, buf, 1, &n), kDosAccessDenied);
  dos.Close(h);
}

// Each open's descriptor: close-on-exec, blocking once open (it was opened
// non-blocking, so that a pipe under the name cannot hang the open), in
// the access mode asked for.
TEST_F(FilesIoTest, HostDescriptorsAreCloseOnExecBlockingAndPipesAreRefused) {
  Make("f.dat");
  const std::pair<OpenMode, int> modes[] = {
      {OpenMode::kRead, O_RDONLY}, {OpenMode::kWrite, O_WRONLY}, {OpenMode::kReadWrite, O_RDWR}};
  for (const auto& [mode, access] : modes) {
    DosHandle h;
    ASSERT_EQ(dos.Open("F.DAT", mode, &h), kDosOk);
    const std::string fds = "/proc/self/fd";
    int found = 0;
    for (int fd = 3; fd < 256; ++fd) {
      char link[256] = {};
      if (::readlink((fds + "/" + std::to_string(fd)).c_str(), link, 255) <= 0 ||
          std::string(link) != Host("f.dat")) {
        continue;
      }
      ++found;
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
      const int flags = ::fcntl(fd, F_GETFL);
      EXPECT_EQ(flags & O_NONBLOCK, 0);
      EXPECT_EQ(flags & O_ACCMODE, access);
    }
    EXPECT_EQ(found, 1);
    dos.Close(h);
  }
  DosHandle h;
  ASSERT_EQ(::mkfifo(Host("PIPE").c_str(), 0644), 0);
  EXPECT_EQ(dos.Open("PIPE", OpenMode::kRead, &h), kDosAccessDenied);  // and does not hang
}

// Runs `body` in a child whose files may not grow past `limit` bytes; the
// child's exit code is what `body` returns.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  // The limit is set in a child so that it does not bind the rest of the test run. By default
  // SIGXFSZ would kill the child at the limit; ignored, it lets write fail with EFBIG instead.
  // _exit skips the exit handlers and stdio buffers inherited from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only the low 8 bits of an exit code survive, so bodies must return small numbers. 200 stands
  // for a child that did not exit normally and is none of the codes used below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// The first write gets 1000 of its 1500 bytes in; the second starts at the limit and stores none,
// yet both report success, so callers must look at the count. Each step has its own return code
// because a gtest failure recorded in the child would not reach the parent.
TEST_F(FilesIoTest, AFullDiskStoresWhatFitsAndReportsSuccess) {
  int rc = WithFileSizeLimit(1000, [this] {
    DosHandle h;
    if (dos.Create("FULL.DAT", 0, &h) != kDosOk) return 1;
    std::string bytes(1500, 'x');
    uint32_t put = 0;
    if (dos.Write(h, bytes.data(), 1500, &put) != kDosOk || put != 1000) return 2;
    if (dos.Write(h, bytes.data(), 10, &put) != kDosOk || put != 0) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(FilesIoTest, ReplaceContentsKeepsModeAndLeavesNoTemporaryFile) {
  Make("area.dir", "old contents");
  ASSERT_EQ(::chmod(Host("area.dir").c_str(), 0640), 0);
  DosHandle h;
  ASSERT_EQ(dos.Open("AREA.DIR", OpenMode::kReadWrite, &h), kDosOk);
  ASSERT_EQ(dos.LockExclusive(h), kDosOk);
  EXPECT_TRUE(dos.SameFile(h, "C:\\AREA.DIR"));
  std::string next = "new contents, longer than before";
  std::vector<uint8_t> bytes(next.begin(), next.end());
  ASSERT_EQ(dos.ReplaceContents(h, "AREA.DIR", bytes), kDosOk);
  // The handle still refers to the old file while the name now leads to the new one, so SameFile
  // turns from true to false.
  EXPECT_FALSE(dos.SameFile(h, "C:\\AREA.DIR"));  // another opener sees the new file
  dos.Close(h);
  EXPECT_EQ(ReadFile(Host("area.dir")), next);
  struct stat st;
  ::stat(Host("area.dir").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Mask 0x27 also lists hidden and system files, so a leftover with those attributes would show.
  EXPECT_EQ(List("*.*", 0x27), (std::vector<std::string>{"AREA.DIR"}));
}

TEST_F(FilesIoTest, ReplaceContentsThroughALinkReplacesTheLinkedFile) {
  MakeDir("shared");
  Make("shared/area.dir", "old");
  // A relative link target is resolved from the directory that holds the link, so this one leads
  // into shared below the temporary directory.
  ASSERT_EQ(::symlink("shared/area.dir", Host("AREA.DIR").c_str()), 0);
  DosHandle h;
  ASSERT_EQ(dos.Open("AREA.DIR", OpenMode::kReadWrite, &h), kDosOk);
  EXPECT_TRUE(dos.SameFile(h, "AREA.DIR"));
  std::vector<uint8_t> bytes = {'n', 'e', 'w'};
  ASSERT_EQ(dos.ReplaceContents(h, "AREA.DIR", bytes), kDosOk);
  dos.Close(h);
  struct stat st;
  // lstat looks at the link itself. A replacement renamed over the link's own name would have left
  // a regular file here.
  ASSERT_EQ(::lstat(Host("AREA.DIR").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(Host("shared/area.dir")), "new");
}

TEST_F(FilesIoTest, AFailedReplacementLeavesTheOldFileAlone) {
  Make("area.dir", "old contents");
  // 5000 bytes cannot fit under a limit of 100, so the replacement fails partway. The child works
  // in the same directory, which lets the parent check what is left behind.
  int rc = WithFileSizeLimit(100, [this] {
    DosHandle h;
    if (dos.Open("AREA.DIR", OpenMode::kReadWrite, &h) != kDosOk) return 1;
    std::vector<uint8_t> bytes(5000, 'n');
    return dos.ReplaceContents(h, "AREA.DIR", bytes) == kDosDiskWriteError ? 0 : 2;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(Host("area.dir")), "old contents");
  EXPECT_EQ(List("*.*", 0x27), (std::vector<std::string>{"AREA.DIR"}));  // no temporary left
  DosHandle h;
  ASSERT_EQ(dos.Open("AREA.DIR", OpenMode::kReadWrite, &h), kDosOk);
  EXPECT_EQ(dos.ReplaceContents(h, "NONE.DIR", {}), kDosFileNotFound);
  dos.Close(h);
  EXPECT_EQ(dos.ReplaceContents(h, "AREA.DIR", {}), kDosInvalidHandle);
}

// A new content made of the caller's bytes and stretches of the old file,
// which is read from where each stretch says and never held whole.
TEST_F(FilesIoTest, ASplicedReplacementTakesStretchesOfTheOldFile) {
  const std::string old = "0123456789abcdefghij";
  const std::string head = "HEAD", tail = "TAIL";
  const std::span<const uint8_t> h(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  const std::span<const uint8_t> t(reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
  struct Case {
    const char* what;
    std::vector<Dos::Part> parts;
    DosError result;
    std::string after;  // the file afterwards
  };
  const Case cases[] = {
      {"bytes and stretches in order",
       {{h}, {{}, 10, 5}, {t}, {{}, 0, 3}},
       kDosOk,
       "HEADabcdeTAIL012"},
      {"a stretch up to the old end", {{{}, 15, 5}}, kDosOk, "fghij"},
      {"nothing at all", {}, kDosOk, ""},
      {"a stretch past the old end", {{h}, {{}, 15, 6}}, kDosReadPastEnd, old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make("area.dir", old);
    DosHandle fh;
    ASSERT_EQ(dos.Open("AREA.DIR", OpenMode::kReadWrite, &fh), kDosOk);
    ASSERT_EQ(dos.LockExclusive(fh), kDosOk);
    EXPECT_EQ(dos.ReplaceSpliced(fh, "AREA.DIR", c.parts), c.result);
    dos.Close(fh);
    EXPECT_EQ(ReadFile(Host("area.dir")), c.after);
    EXPECT_EQ(List("*.*", 0x27), (std::vector<std::string>{"AREA.DIR"}));  // no temporary left
  }
}

TEST_F(FilesIoTest, TheExclusiveLockKeepsOtherProcessesOut) {
  Make("verbose.dat");
  DosHandle h;
  ASSERT_EQ(dos.Open("VERBOSE.DAT", OpenMode::kReadWrite, &h), kDosOk);
  ASSERT_EQ(dos.LockExclusive(h), kDosOk);
  // A flock belongs to the open file description, so the child must open the file anew; an
  // inherited descriptor would share the parent's lock. Waiting for the child also matters: its
  // inherited copy of the descriptor would keep the lock alive after the parent's Close.
  auto other_can_lock = [this] {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(Host("verbose.dat").c_str(), O_RDWR);
      ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(other_can_lock());
  dos.Close(h);  // the lock goes with the handle
  EXPECT_TRUE(other_can_lock());
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The kernel copy on one file system and across two (a tmpfs where there
// is one): it starts and leaves both files where a Read and a Write of the
// same count would, takes fewer bytes only at the source's end, and meets
// a wrongly opened file with Read's and Write's own errors.
TEST_F(FilesIoTest, CopyDataMovesBytesLikeAReadAndAWrite) {
  // This must be a writable array, as mkdtemp puts the final name in place of the X's. Without
  // /dev/shm, drive D is the same directory as C and both rounds stay on one file system.
  char shm[] = "/dev/shm/qx-copy-XXXXXX";
  const bool have_shm = ::mkdtemp(shm) != nullptr;
  std::array<std::string, 26> drives = DrivesWithC(dir.path);
  drives['D' - 'A'] = have_shm ? std::string(shm) : dir.path;
  HostDos two(drives);
  std::string bytes(3 * 1000 * 1000 + 17, '\0');
  // i * 131 alone repeats every 256 bytes. Adding i >> 11 shifts the pattern by one in each
  // 2048-byte block, so a block copied from a neighbouring offset is noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 11));
  Make("SRC.BIN", bytes);
  for (const char* target : {"C:\\SAME.BIN", "D:\\CROSS.BIN"}) {
    DosHandle from, to;
    ASSERT_EQ(two.Open("C:\\SRC.BIN", OpenMode::kRead, &from), kDosOk);
    ASSERT_EQ(two.Create(target, 0, &to), kDosOk);
    // Neither file starts at position 0: the copy has to begin at source byte 5 and after the 4
    // bytes of "head".
    ASSERT_EQ(two.Seek(from, 5), kDosOk);
    uint32_t put = 0;
    ASSERT_EQ(two.Write(to, "head", 4, &put), kDosOk);
    CopyCount c;
    ASSERT_EQ(two.CopyData(from, to, 2000000, &c), kDosOk) << target;
    EXPECT_EQ(c.got, 2000000u);
    EXPECT_EQ(c.put, 2000000u);
    ASSERT_EQ(two.CopyData(from, to, 2000000, &c), kDosOk);
    // The source has 3000017 bytes and the first copy ended at 2000005, so 1000012 are left. The
    // third call finds none and still succeeds.
    EXPECT_EQ(c.got, bytes.size() - 2000005) << target;
    EXPECT_EQ(c.put, c.got);
    ASSERT_EQ(two.CopyData(from, to, 2000000, &c), kDosOk);
    EXPECT_EQ(c.got, 0u);
    // "tail" lands right behind the copied bytes only if CopyData moved the target's position
    // along.
    ASSERT_EQ(two.Write(to, "tail", 4, &put), kDosOk);
    CopyCount wrong;
    // Going back to the start leaves bytes to read, so the copy cannot simply stop at the end of
    // its source. The refusal then comes from writing to a handle opened for reading, which
    // target_failed reports.
    ASSERT_EQ(two.Seek(to, 0), kDosOk);
    EXPECT_EQ(two.CopyData(to, from, 10, &wrong), kDosAccessDenied);
    EXPECT_TRUE(wrong.target_failed);
    two.Close(from);
    two.Close(to);
    std::string host;
    ASSERT_EQ(two.HostPath(target, &host), kDosOk);
    EXPECT_EQ(ReadFile(host), "head" + bytes.substr(5) + "tail") << target;
  }
  if (have_shm) std::filesystem::remove_all(shm);
}

// A full disk inside a copy: what fits is stored, the bytes the source
// still had count as taken, and the call succeeds as a short Write does.
TEST_F(FilesIoTest, CopyDataOnAFullDiskStoresWhatFits) {
  Make("SRC.BIN", std::string(50000, 'y'));
  int rc = WithFileSizeLimit(30000, [this] {
    DosHandle from, to;
    if (dos.Open("SRC.BIN", OpenMode::kRead, &from) || dos.Create("DST.BIN", 0, &to)) return 1;
    CopyCount c;
    if (dos.CopyData(from, to, 40000, &c) != kDosOk) return 2;
    // The source moves on by all 40000 bytes although 30000 were stored, so 10000 remain for the
    // next call, which takes them and stores none.
    if (c.got != 40000 || c.put != 30000) return 3;
    if (dos.CopyData(from, to, 40000, &c) != kDosOk || c.got != 10000 || c.put != 0) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(Host("DST.BIN")), std::string(30000, 'y'));
}

}  // namespace
}  // namespace qx
