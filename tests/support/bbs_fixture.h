// A Telegard BBS tree for tests, every record built here byte by byte at
// its offsets (never by the code under test), under the test machine's
// drive C:
//   C:\BBS\STATUS.DAT       (BBS_PATH is C:\BBS)
//   C:\BBS\DATA\            LASTON.DAT USER.LST STRING.DAT VERBOSE.DAT
//                           UPLOADS.DAT and listings not kept in an area
//   C:\BBS\TEMP\2\          the receiving directory
//   C:\BBS\HSLINK\          HSLINK.EXE (a placeholder file)
//   C:\FILES\<AREA>\        one directory per area
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fakes/test_machine.h"

namespace qx {

struct AreaSpec {
  std::string name;     // may hold colour codes
  std::string listing;  // ListingName
  std::string path;     // AreaPath, a DOS path ending with "\"
  uint8_t flags = 0;    // bit 2: listing in the area path; bit 4: short GIF descriptions
  int16_t entries = 0;  // entries already in the listing
  bool make_listing = true;
};

// Where a layout keeps the caller records' fields, typed here from the
// layouts' declarations (never taken from the program's tables).
struct FixtureLayout {
  const char* name;
  size_t status_size;
  size_t status_text_capacity;  // DataPath and TempPath; 0: as long as the text
  size_t credit_ratio_at, kb_per_point_at, sysop_area_at;
  bool hslink_dir;  // false: the bytes are reserved zeros
  size_t last_on_size, user_number_at;
  size_t user_size, real_name_capacity, colours_at, flags_at, flags_size, uploads_at, downloads_at,
      upload_kb_at, download_kb_at, time_left_at;
  size_t string_size, pause_prompt_capacity;  // the prompt at 730; 0: as long as the text
  size_t area_path_capacity;                  // 0: as long as the text
};
extern const FixtureLayout kFixtureWide;
extern const FixtureLayout kFixtureTg25;
extern const FixtureLayout kFixtureTg25Linux;

struct BbsSpec {
  const FixtureLayout* layout = &kFixtureWide;
  std::string data_path = "C:\\BBS\\DATA\\";
  std::string temp_path = "C:\\BBS\\TEMP\\";
  std::string hslink_dir = "C:\\BBS\\HSLINK\\";
  uint8_t use_credit_ratio = 1, kb_per_point = 4, sysop_area = 255;
  int16_t user_number = 1;
  std::string user_name = "JOHN DOE";
  std::string real_name = "John Q Doe";
  std::array<uint8_t, 3> user_flags{0, 0x80, 0};  // element 15: ANSI
  int16_t uploads = 12, downloads = 34, time_left = 60;
  int32_t upload_kb = 567, download_kb = 890;
  std::string pause_prompt = "\x03\x01[@N, hit a key]";
  // Colours of USER.LST record 0 (the colour table); the caller's differ.
  std::array<uint8_t, 20> colours{7,  7,  7,  7,  7,  7,  7, 7, 7, 7,  //
                                  15, 14, 13, 12, 11, 10, 9, 3, 2, 1};
  std::vector<std::string> verbose_first_lines{"used", "", "used"};  // VERBOSE.DAT
  std::vector<AreaSpec> areas;
  bool make_hslink = true;
};

// The host directory of a DOS path on drive C.
std::string HostOf(const std::string& c_root, const std::string& dos_path);

// Record images.
std::string StatusBytes(const BbsSpec& s);
std::string LastOnBytes(const BbsSpec& s);
std::string UserBytes(const BbsSpec& s, bool caller);
std::string StringBytes(const BbsSpec& s);
std::string AreaBytes(const AreaSpec& a, const FixtureLayout& layout = kFixtureWide);
std::string ListingHeaderBytes(int16_t entries);
std::string VerboseBytes(const std::array<std::string, 4>& lines);

// A listing entry placed field by field.
struct EntryImage {
  std::string file_name, description, uploader_name, upload_date;
  int16_t file_points = 0, access_count = 0, blocks = 0, uploader_number = 0, upload_day = 0;
  int32_t verbose_pointer = -1;
  uint8_t file_status = 1;
};
std::string EntryBytes(const EntryImage& e);
// A recognisable old entry for prefilled listings.
std::string OldEntryBytes(int n);

// A text field: length byte, the text, zeros up to the capacity.
void PutField(std::string& rec, size_t offset, const std::string& text, size_t capacity);
void PutLE(std::string& rec, size_t offset, int64_t value, int bytes);

// Writes the whole tree under `c_root` (the host directory of drive C).
void WriteBbs(const std::string& c_root, const BbsSpec& s);

// Sets a file's modification time to the local time given.
void StampFile(const std::string& path, int year, int month, int day, int hour, int minute);

// Escaped, readable form of a byte stream: one line per CR LF, control
// bytes, the backslash and bytes from 0x7F as \xNN.
std::string EscapeStream(const std::string& bytes);
// Compares `actual` with the golden file (tests/<rel>), or rewrites the file
// when QX_UPDATE_GOLDEN=1.  Returns "" when equal, else a description.
std::string CheckGolden(const std::string& rel, const std::string& actual);

}  // namespace qx
