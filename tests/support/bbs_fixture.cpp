// The test BBS tree; see bbs_fixture.h.
#include "support/bbs_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "fakes/test_machine.h"

namespace qx {

// The path must have at least three characters, or substr throws; the drive letter is dropped
// unchecked. "C:\BBS\DATA\" becomes c_root + "/BBS/DATA/", and the final slash stays, so callers
// append file names directly.
std::string HostOf(const std::string& c_root, const std::string& dos_path) {
  std::string rest = dos_path.substr(3);  // after "C:\", upper case as DOS shows it
  for (char& c : rest) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return c_root + "/" + rest;
}

// Writes capacity + 1 bytes in place, so rec must already reach that far: indexing does not grow
// it. Longer text is cut to the capacity, which must fit the one length byte. "SYSOP" with
// capacity 36 gives the byte 5, five letters and 31 zeros.
void PutField(std::string& rec, size_t offset, const std::string& text, size_t capacity) {
  size_t n = std::min(text.size(), capacity);
  rec[offset] = static_cast<char>(n);
  for (size_t i = 0; i < capacity; ++i) rec[offset + 1 + i] = i < n ? text[i] : '\0';
}

// Stores the low byte first and drops what does not fit: 2000 in two bytes is D0 07, and -1 in
// four bytes is FF FF FF FF.
void PutLE(std::string& rec, size_t offset, int64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) rec[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Opaque stretches carry a pattern, so that a decoder reading the wrong
// bytes shows.
static std::string Opaque(size_t size) {
  std::string r(size, '\0');
  // The values run from 0xA0 to 0xA6 and repeat every seven bytes, so neighbouring bytes differ
  // and none is zero.
  for (size_t i = 0; i < size; ++i) r[i] = static_cast<char>(0xA0 + i % 7);
  return r;
}

// The door's own layout, and Telegard 2.5's as its declarations give it
// (userrec, lcallers, fstringrec; packed, string[N] is N + 1 bytes, the
// 24-element flag set 3 bytes, the '@'..'Z' set 4).
const FixtureLayout kFixtureWide{.name = "wide",
                                 .status_size = 5666,
                                 .status_text_capacity = 0,
                                 .credit_ratio_at = 2707,
                                 .kb_per_point_at = 2710,
                                 .sysop_area_at = 2712,
                                 .hslink_dir = true,
                                 .last_on_size = 74,
                                 .user_number_at = 41,
                                 .user_size = 2089,
                                 .real_name_capacity = 0,
                                 .colours_at = 371,
                                 .flags_at = 410,
                                 .flags_size = 3,
                                 .uploads_at = 2008,
                                 .downloads_at = 2010,
                                 .upload_kb_at = 2012,
                                 .download_kb_at = 2016,
                                 .time_left_at = 2061,
                                 .string_size = 3263,
                                 .pause_prompt_capacity = 0,
                                 .area_path_capacity = 0};
// Shares the wide layout's status size and numeric offsets there, but has fixed text capacities.
// With hslink_dir false, StatusBytes zeroes the tail of the record and WriteBbs makes no
// HSLINK.EXE.
const FixtureLayout kFixtureTg25{.name = "tg25",
                                 .status_size = 5666,
                                 .status_text_capacity = 79,
                                 .credit_ratio_at = 2707,
                                 .kb_per_point_at = 2710,
                                 .sysop_area_at = 2712,
                                 .hslink_dir = false,
                                 .last_on_size = 82,
                                 .user_number_at = 39,
                                 .user_size = 893,
                                 .real_name_capacity = 36,
                                 .colours_at = 780,
                                 .flags_at = 376,
                                 .flags_size = 3,
                                 .uploads_at = 755,
                                 .downloads_at = 757,
                                 .upload_kb_at = 743,
                                 .download_kb_at = 749,
                                 .time_left_at = 761,
                                 .string_size = 3080,
                                 .pause_prompt_capacity = 80,
                                 .area_path_capacity = 40};
// The Linux port of 2.5 (Free Pascal): bday, firston, laston, tfiledate and
// lastdate are string[10], a set of 24 elements takes 4 bytes.
const FixtureLayout kFixtureTg25Linux{.name = "tg25-linux",
                                      .status_size = 5674,
                                      .status_text_capacity = 79,
                                      .credit_ratio_at = 2709,
                                      .kb_per_point_at = 2712,
                                      .sysop_area_at = 2714,
                                      .hslink_dir = false,
                                      .last_on_size = 82,
                                      .user_number_at = 39,
                                      .user_size = 900,
                                      .real_name_capacity = 36,
                                      .colours_at = 787,
                                      .flags_at = 382,
                                      .flags_size = 4,
                                      .uploads_at = 762,
                                      .downloads_at = 764,
                                      .upload_kb_at = 750,
                                      .download_kb_at = 756,
                                      .time_left_at = 768,
                                      .string_size = 3080,
                                      .pause_prompt_capacity = 80,
                                      .area_path_capacity = 40};

namespace {
// With capacity 0 the field ends with its text, so PutField adds no zeros and the pattern follows
// at once. The 12 characters of "C:\BBS\DATA\" then take 13 bytes, against 80 with a capacity of
// 79.
size_t CapacityFor(size_t capacity, const std::string& text) {
  return capacity == 0 ? text.size() : capacity;
}
}  // namespace

// The pattern has to be laid down first, since the fields are written over it and whatever they
// leave alone keeps it.
std::string StatusBytes(const BbsSpec& s) {
  const FixtureLayout& l = *s.layout;
  std::string r = Opaque(l.status_size);
  PutField(r, 0, s.data_path, CapacityFor(l.status_text_capacity, s.data_path));
  PutField(r, 480, s.temp_path, CapacityFor(l.status_text_capacity, s.temp_path));
  r[l.credit_ratio_at] = static_cast<char>(s.use_credit_ratio);
  r[l.kb_per_point_at] = static_cast<char>(s.kb_per_point);
  r[l.sysop_area_at] = static_cast<char>(s.sysop_area);
  if (l.hslink_dir) {
    // From 5588 to the end of the wide record's 5666 bytes there are 78, so the path may have at
    // most 77 characters.
    PutField(r, 5588, s.hslink_dir, s.hslink_dir.size());
  } else {
    // Counted back from the end, so it fits both status sizes: it starts at 5547 of 5666 and at
    // 5555 of 5674.
    std::fill(r.end() - 119, r.end(), '\0');  // systatrec's reserved tail
  }
  return r;
}

std::string LastOnBytes(const BbsSpec& s) {
  std::string r = Opaque(s.layout->last_on_size);
  PutLE(r, s.layout->user_number_at, s.user_number, 2);
  return r;
}

// With caller false this makes a filler record that also serves as record 0. The caller's colours
// are all 0x4F, unlike the table in record 0, so a reader taking them from the wrong record shows.
// The counters are the same in both kinds.
std::string UserBytes(const BbsSpec& s, bool caller) {
  const FixtureLayout& l = *s.layout;
  std::string r = Opaque(l.user_size);
  PutField(r, 0, caller ? s.user_name : "SYSOP", 36);
  std::string real = caller ? s.real_name : "The Sysop";
  PutField(r, 37, real, CapacityFor(l.real_name_capacity, real));
  for (int i = 0; i < 20; ++i)
    r[l.colours_at + i] = static_cast<char>(caller ? 0x4F : s.colours[i]);
  // user_flags has three elements while flags_size may be 4; the test on i keeps the index in
  // range and makes the fourth byte zero.
  for (size_t i = 0; i < l.flags_size; ++i)
    r[l.flags_at + i] = static_cast<char>(caller && i < 3 ? s.user_flags[i] : 0);
  PutLE(r, l.uploads_at, s.uploads, 2);
  PutLE(r, l.downloads_at, s.downloads, 2);
  PutLE(r, l.upload_kb_at, s.upload_kb, 4);
  PutLE(r, l.download_kb_at, s.download_kb, 4);
  PutLE(r, l.time_left_at, s.time_left, 2);
  return r;
}

std::string StringBytes(const BbsSpec& s) {
  std::string r = Opaque(s.layout->string_size);
  PutField(r, 730, s.pause_prompt, CapacityFor(s.layout->pause_prompt_capacity, s.pause_prompt));
  return r;
}

// The name fills bytes 0 to 40 and the listing 41 to 53, so the path starts at 54 in each layout.
// Without a fixed capacity the path may have up to 108 characters before it would reach the flags
// at 163.
std::string AreaBytes(const AreaSpec& a, const FixtureLayout& layout) {
  std::string r = Opaque(237);
  PutField(r, 0, a.name, 40);
  PutField(r, 41, a.listing, 12);
  if (layout.area_path_capacity == 0) {
    r[54] = static_cast<char>(a.path.size());
    for (size_t i = 0; i < a.path.size(); ++i) r[55 + i] = a.path[i];
  } else {  // ulrec: dlpath and ulpath string[40], maxfiles, ..., arctype, cmttype
    // Two fields of 41 bytes follow each other, 54 to 94 and 95 to 135, and the number after them
    // starts at 136. Both hold the same path.
    PutField(r, 54, a.path, layout.area_path_capacity);
    PutField(r, 95, a.path, layout.area_path_capacity);
    PutLE(r, 136, 2000, 2);
    r[159] = r[160] = 1;
  }
  r[163] = static_cast<char>(a.flags);
  return r;
}

// The header is as long as an entry, 146 bytes, so entry n starts at 146 * n. The count is only
// stored here; the caller must append that many entries.
std::string ListingHeaderBytes(int16_t entries) {
  std::string r = Opaque(146);
  PutLE(r, 79, entries, 2);
  return r;
}

// Each line takes 51 bytes, a length byte and 50 characters, which makes 204 for the four.
std::string VerboseBytes(const std::array<std::string, 4>& lines) {
  std::string r(204, '\0');
  for (int i = 0; i < 4; ++i) PutField(r, 51 * i, lines[i], 50);
  return r;
}

// Starts from zeros and not from the pattern, so byte 78 and bytes 136 to 145, which no field
// covers, are zero. The default verbose_pointer of -1 becomes four FF bytes.
std::string EntryBytes(const EntryImage& e) {
  std::string r(146, '\0');
  PutField(r, 0, e.file_name, 12);
  PutField(r, 13, e.description, 60);
  PutLE(r, 74, e.file_points, 2);
  PutLE(r, 76, e.access_count, 2);
  PutLE(r, 79, e.blocks, 2);
  PutLE(r, 81, e.uploader_number, 2);
  PutField(r, 83, e.uploader_name, 36);
  PutField(r, 120, e.upload_date, 8);
  PutLE(r, 129, e.upload_day, 2);
  PutLE(r, 131, e.verbose_pointer, 4);
  r[135] = static_cast<char>(e.file_status);
  return r;
}

// The number goes into the name, the description and blocks, so that entries can be told apart: 3
// gives "OLD3    .ZIP", exactly the 12 characters of the field.
std::string OldEntryBytes(int n) {
  EntryImage e;
  e.file_name = "OLD" + std::to_string(n) + "    .ZIP";
  e.file_name.resize(12, ' ');
  e.description = "old entry " + std::to_string(n);
  e.uploader_name = "SOMEONE";
  e.upload_date = "01/02/91";
  e.blocks = static_cast<int16_t>(n);
  return EntryBytes(e);
}

// Directories are made before the files that go into them. STATUS.DAT goes to /BBS whatever
// data_path says; with the default paths that directory arises as the parent of DATA.
void WriteBbs(const std::string& c_root, const BbsSpec& s) {
  namespace fs = std::filesystem;
  const std::string data = HostOf(c_root, s.data_path);
  fs::create_directories(data);
  fs::create_directories(HostOf(c_root, s.temp_path) + "2");
  WriteFile(c_root + "/BBS/STATUS.DAT", StatusBytes(s));
  WriteFile(data + "LASTON.DAT", LastOnBytes(s));
  // Record 0 comes first and the caller is the last record, at index user_number. A user_number of
  // 3 gives four records: three fillers, then the caller. With 0 there is record 0 alone and no
  // caller.
  std::string users = UserBytes(s, false);
  for (int i = 1; i <= s.user_number; ++i) users += UserBytes(s, i == s.user_number);
  WriteFile(data + "USER.LST", users);
  WriteFile(data + "STRING.DAT", StringBytes(s));
  std::string verbose;
  for (const std::string& first : s.verbose_first_lines) {
    // An empty first line makes a record of four empty lines, still 204 bytes long, so the records
    // after it keep their places.
    verbose += VerboseBytes({first, first.empty() ? "" : "second", "", ""});
  }
  WriteFile(data + "VERBOSE.DAT", verbose);
  std::string uploads;
  for (const AreaSpec& a : s.areas) {
    uploads += AreaBytes(a, *s.layout);
    const std::string dir = HostOf(c_root, a.path);
    fs::create_directories(dir);
    // An area without a listing still has its record in UPLOADS.DAT and its directory.
    if (!a.make_listing) continue;
    std::string listing = ListingHeaderBytes(a.entries);
    for (int i = 1; i <= a.entries; ++i) listing += OldEntryBytes(i);
    // Value 4 is bit 2 of the flags and decides between the area's directory and the data
    // directory. The listing name is used as spelled, without the upper-casing that HostOf gives
    // paths.
    const bool in_area = (a.flags & 4) != 0;
    WriteFile((in_area ? dir : data) + a.listing + ".Dir", listing);
  }
  WriteFile(data + "UPLOADS.DAT", uploads);
  // A layout without the directory field has nowhere to name HSLINK, so the program is left out
  // even when make_hslink is set.
  if (s.make_hslink && s.layout->hslink_dir) {
    WriteProgram(HostOf(c_root, s.hslink_dir) + "HSLINK.EXE", "stand-in");
  }
}

// struct tm counts years from 1900 and months from 0, so March 1994 is stored as 94 and 2. The -1
// in tm_isdst lets mktime work out whether summer time applies. The access time is set to the same
// moment.
void StampFile(const std::string& path, int year, int month, int day, int hour, int minute) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = mktime(&t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string EscapeStream(const std::string& bytes) {
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned type a byte from 0x80 up could be negative, and c >> 4 would then index
    // before kHex.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Only a CR LF pair becomes a line break; a lone CR comes out as \x0D and a lone LF as \x0A.
    // Every newline in the result thus stands for a pair.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += "\n";
      ++i;
    } else if (c < 0x20 || c >= 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CheckGolden(const std::string& rel, const std::string& actual) {
  const std::string path = std::string(QX_SOURCE_DIR) + "/tests/" + rel;
  const char* update = std::getenv("QX_UPDATE_GOLDEN");
  // Just the value "1" rewrites the file, and the result is then "" without any comparison.
  if (update != nullptr && std::string(update) == "1") {
    WriteFile(path, actual);
    return "";
  }
  if (!PathExists(path)) return "no golden file " + path + " (run with QX_UPDATE_GOLDEN=1)";
  std::string expected = ReadFile(path);
  if (expected == actual) return "";
  size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  // Counts the newlines before the first difference: for "a\nb" against "a\nc", i is 2 and the
  // line is 2. If one text is the start of the other, i is the shorter length and its excerpt is
  // empty.
  size_t line = 1 + std::count(expected.begin(), expected.begin() + i, '\n');
  return "differs from " + path + " at line " + std::to_string(line) +
         ":\n  expected: " + expected.substr(i, 60) + "\n  actual:   " + actual.substr(i, 60);
}

}  // namespace qx
