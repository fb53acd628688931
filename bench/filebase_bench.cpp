// File-base benchmark: prints ratios measured in one run, on real files in a
// temporary directory.
//   1. StoreFileEntry into a listing of 32,000 entries against a plain
//      sequential copy of that file (read, write, flush): goal <= 3x.
//   2. The same insert done record by record through RecordFile (every
//      entry read and written one place down): goal >= 20x slower than 1.
//   3. FindVerboseSlot over 32,000 records against one sequential read of
//      VERBOSE.DAT.
// Times are the median of several repetitions, in milliseconds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/file_base.h"
#include "bbsdata/records.h"
#include "bench_machine.h"
#include "platform/record_file.h"

namespace qx {
namespace {

constexpr int kEntries = 32000;
constexpr int kRepeats = 7;

using bench::BenchMachine;
using bench::Median;
using bench::Millis;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
  }
  ::close(fd);
}

std::vector<uint8_t> ListingImage() {
  std::vector<uint8_t> bytes((kEntries + 1) * static_cast<size_t>(kListingRecordSize));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  PutI16(bytes.data() + 79, kEntries);
  return bytes;
}

std::vector<uint8_t> VerboseImage() {
  std::vector<uint8_t> bytes(kEntries * static_cast<size_t>(kVerboseRecordSize), 'v');
  for (int i = 0; i < kEntries; ++i) bytes[static_cast<size_t>(i) * kVerboseRecordSize] = 4;
  bytes[kVerboseRecordSize * 10] = 0;  // one free record near the start
  return bytes;
}

// A sequential copy: read the whole file, write it to a new one, flush.
void PlainCopy(const std::string& from, const std::string& to) {
  std::vector<uint8_t> buf(1 << 16);
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ssize_t n;
  while ((n = ::read(in, buf.data(), buf.size())) > 0) {
    if (::write(out, buf.data(), n) != n) std::perror("write");
  }
  ::fsync(out);
  ::close(out);
  ::close(in);
}

void SequentialRead(const std::string& path) {
  std::vector<uint8_t> buf(1 << 16);
  int in = ::open(path.c_str(), O_RDONLY);
  while (::read(in, buf.data(), buf.size()) > 0) {
  }
  ::close(in);
}

// The insert as a record-by-record shift through RecordFile, flushed at
// the end like the replacement.
void ShiftByRecords(Machine& m, const ShortString& path, const FileEntryRecord& entry) {
  std::array<uint8_t, kListingRecordSize> header, record;
  RecordFile f(m, kListingRecordSize);
  f.Open(path);
  f.Seek(0);
  f.Read(header.data());
  int16_t n = GetI16(header.data() + 79);
  for (int32_t i = n; i >= 1; --i) {
    f.Seek(i);
    f.Read(record.data());
    f.Seek(i + 1);
    f.Write(record.data());
  }
  EncodeFileEntryRecord(entry, record);
  f.Seek(1);
  f.Write(record.data());
  PutI16(header.data() + 79, static_cast<int16_t>(n + 1));
  f.Seek(0);
  f.Write(header.data());
  m.dos.Commit(f.handle());  // flushed, as the replacement is
  f.Close();
}

int Run() {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / ("qx-bench-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  BenchMachine bm(dir);
  Machine m = bm.machine();
  const std::string listing = dir + "/BIG.Dir", copy = dir + "/COPY.Dir";
  const ShortString data = ShortString(dir + "/");
  const std::vector<uint8_t> image = ListingImage();
  FileEntryRecord entry;
  entry.FileName = "NEWFILE .ZIP";
  entry.Description = "benchmark";
  VerboseRecord verbose;

  std::vector<double> store, plain, shift, scan, read;
  for (int r = 0; r < kRepeats; ++r) {
    WriteBytes(listing, image);
    store.push_back(Millis([&] {
      StoreFileEntry(m, kWideLayout, ShortString(listing), data, entry, verbose, nullptr);
    }));
    WriteBytes(listing, image);
    plain.push_back(Millis([&] { PlainCopy(listing, copy); }));
    if (r < 3) {  // slow: fewer repetitions
      WriteBytes(listing, image);
      shift.push_back(Millis([&] { ShiftByRecords(m, ShortString(listing), entry); }));
    }
  }
  WriteBytes(dir + "/VERBOSE.DAT", VerboseImage());
  int32_t slot = -1;
  for (int r = 0; r < kRepeats; ++r) {
    scan.push_back(Millis([&] { slot = FindVerboseSlot(m, kWideLayout, data); }));
    read.push_back(Millis([&] { SequentialRead(dir + "/VERBOSE.DAT"); }));
  }

  double t_store = Median(store), t_plain = Median(plain), t_shift = Median(shift);
  double t_scan = Median(scan), t_read = Median(read);
  std::printf("listing of %d entries (%zu bytes)\n", kEntries, image.size());
  std::printf("  StoreFileEntry        %8.2f ms\n", t_store);
  std::printf("  plain copy + flush    %8.2f ms   ratio %.2fx (goal <= 3x)\n", t_plain,
              t_store / t_plain);
  std::printf("  record-by-record      %8.2f ms   StoreFileEntry is %.1fx faster (goal >= 20x)\n",
              t_shift, t_shift / t_store);
  std::printf("VERBOSE.DAT of %d records (free slot found: %d)\n", kEntries, slot);
  std::printf("  FindVerboseSlot       %8.2f ms\n", t_scan);
  std::printf("  one sequential read   %8.2f ms   ratio %.2fx\n", t_read, t_scan / t_read);
  fs::remove_all(dir);
  return 0;
}

}  // namespace
}  // namespace qx

int main() {
  try {
    return qx::Run();
  } catch (const qx::RunEnd& end) {
    std::fprintf(stderr, "filebase_bench: the run ended with code %d\n", end.code);
    return 1;
  }
}
