// mkbbs: writes a complete sample BBS into a directory, for trying the door
// by hand and for the end-to-end tests.
//
//   ROOT/STATUS.DAT                 the configuration (BBS_PATH is ROOT)
//   ROOT/DATA/                      LASTON.DAT, USER.LST, STRING.DAT,
//                                   VERBOSE.DAT, UPLOADS.DAT, the listings
//   ROOT/TEMP/2/                    the receive directory
//   ROOT/HSLINK/                    where HSLINK.EXE is looked for
//   ROOT/FILES/<AREA>/              each area's directory
//
// Areas: 0 general, 1 GIF pictures (short GIF descriptions), 2 utilities
// (listing kept in the area's directory), 3 the SysOp's area.  The stored
// directory fields are host paths ending in "/", or with --drive X, DOS paths
// "X:\..." on a drive whose host directory is ROOT.
//
// --layout picks the records' layout: wide (the default), tg25 or
// tg25-linux, as Telegard 2.5's installer and its Linux port's init write
// them (the port's with its own user and system records, the rest alike):
// each area's upload path is its
// download path, with a file limit and the first archive and comment types;
// STATUS.DAT has no HsLinkDir (HSLINK.EXE is run from the door's current
// directory, so no HSLINK/ directory is made).  A text longer than its field
// holds is refused, never cut.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "tool_main.h"
#include "util/text_utils.h"

namespace fs = std::filesystem;
using namespace qx;

namespace {

constexpr int kExitUsage = 2;

struct Options {
  std::string root;
  std::string layout = "wide";
  std::string drive;
  std::string user_name = "SAMPLE CALLER";
  std::string real_name = "Jane Q Doe";
  int user_number = 1;
  bool ansi = true;
  bool uploads_to_sysop = false;
  int time_left = 60;
  int uploads = 12, downloads = 34;
  int upload_kb = 2048, download_kb = 4096;
  int sysop_area = 3;
  bool credit = false;
  int kb_per_point = 10;
  std::string pause_prompt = "\\x03\\x05[\\x03\\x01@N, press any key\\x03\\x05]";
  int entries = 3;
  std::string hslink_dir;
  std::string receive;
};

struct Area {
  const char* name;
  const char* listing;
  const char* dir;
  uint8_t flags;
};
constexpr Area kAreas[] = {
    {"\x03\x03General uploads", "GENERAL", "GENERAL", 0},
    {"\x03\x06GIF pictures", "GIFS", "GIFS", kAreaShortGifDescriptions},
    {"\x03\x02Utilities", "UTILS", "UTILS", kAreaListingInAreaPath},
    {"\x03\x04SysOp only", "SYSOP", "SYSOP", 0},
};

// "\xNN" and "\\" in option texts, so that colour codes can be typed.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && isxdigit(s[i + 2]) &&
        isxdigit(s[i + 3])) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A word the shell takes as it stands: quoted when it holds anything but
// letters, digits and "/._-+,:=@%".
std::string ShellWord(const std::string& word) {
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:=@%", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What Telegard 2.5's installer puts into an area.
constexpr int16_t kTg25MaxFiles = 2000;
constexpr uint8_t kTg25ArchiveType = 1;  // the first archive format
constexpr uint8_t kTg25CommentType = 1;  // the first archive comment

class Writer {
 public:
  explicit Writer(const Options& o)
      : o_(o), layout_(*BbsLayoutNamed(o.layout)), root_(fs::absolute(o.root).lexically_normal()) {
    if (!root_.has_filename() && root_.has_relative_path()) root_ = root_.parent_path();
  }

  // The stored form of a directory below the root.
  std::string Dir(const std::string& rel) const {
    if (!o_.drive.empty()) {
      std::string dos = o_.drive + ":\\" + rel + "\\";
      for (char& c : dos) c = c == '/' ? '\\' : c;
      return dos;
    }
    return (root_ / rel).string() + "/";
  }
  std::string Host(const std::string& rel) const { return (root_ / rel).string(); }

  // The text fits the layout's field `field`.
  template <class R>
  bool Fits(const RecordLayout<R>& record, const char* field, const std::string& text) {
    const int capacity = TextCapacity(record, field);
    if (static_cast<int>(text.size()) <= capacity) return true;
    std::fprintf(stderr, "mkbbs: %s is %zu characters, the %s field holds %d: %s\n", field,
                 text.size(), LayoutName(layout_), capacity, text.c_str());
    return false;
  }

  template <class R>
  void Put(std::vector<uint8_t>& file, const RecordLayout<R>& layout, const R& record) {
    std::vector<uint8_t> b(layout.size, 0);
    Encode(layout, record, b);
    file.insert(file.end(), b.begin(), b.end());
  }
  bool Save(const std::string& rel, const std::vector<uint8_t>& bytes) {
    std::ofstream f(Host(rel), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (f) return true;
    std::fprintf(stderr, "mkbbs: cannot write %s\n", Host(rel).c_str());
    return false;
  }

  bool Status(const std::string& hslink) {
    StatusRecord s{};
    s.DataPath = Dir("DATA");
    s.TempPath = Dir("TEMP");
    s.HsLinkDir = hslink;
    s.UseCreditRatio = o_.credit ? 1 : 0;
    s.KbPerFilePoint = static_cast<uint8_t>(o_.kb_per_point);
    s.SysOpArea = static_cast<uint8_t>(o_.sysop_area);
    const auto& r = layout_.status;
    if (!Fits(r, "DataPath", Dir("DATA")) || !Fits(r, "TempPath", Dir("TEMP")) ||
        (!hslink.empty() && !Fits(r, "HsLinkDir", hslink))) {
      return false;
    }
    std::vector<uint8_t> file;
    Put(file, r, s);
    return Save("STATUS.DAT", file);
  }

  bool LastOn() {
    LastOnRecord r{};
    r.UserNumber = static_cast<int16_t>(o_.user_number);
    std::vector<uint8_t> file;
    Put(file, layout_.last_on, r);
    return Save("DATA/LASTON.DAT", file);
  }

  bool Users() {
    std::vector<uint8_t> file;
    for (int n = 0; n <= o_.user_number; ++n) {
      UserRecord u{};
      if (n == 0) {
        u.UserName = "SYSOP";
        u.RealName = "The SysOp";
        // First set: plain; second set, used by colour codes 0..9: grey,
        // light cyan, yellow, light green, light red, light magenta, light
        // blue, white, light cyan on blue, yellow on red.
        u.Colours = {7, 3, 14, 10, 12, 13, 9, 15, 27, 78, 7, 11, 14, 10, 12, 13, 9, 15, 27, 78};
      } else if (n == o_.user_number) {
        u.UserName = ShortString(o_.user_name);
        u.RealName = ShortString(o_.real_name);
        u.Colours.fill(4);  // the caller's own colours are never used
        u.Ansi = o_.ansi;
        u.UploadsToSysOp = o_.uploads_to_sysop;
        u.Uploads = static_cast<int16_t>(o_.uploads);
        u.Downloads = static_cast<int16_t>(o_.downloads);
        u.UploadKb = o_.upload_kb;
        u.DownloadKb = o_.download_kb;
        u.TimeLeft = static_cast<int16_t>(o_.time_left);
      } else {
        u.UserName = ShortString("USER " + std::to_string(n));
      }
      Put(file, layout_.user, u);
    }
    return Fits(layout_.user, "UserName", o_.user_name) &&
           Fits(layout_.user, "RealName", o_.real_name) && Save("DATA/USER.LST", file);
  }

  bool Strings() {
    StringRecord r{};
    std::string prompt = Unescape(o_.pause_prompt);
    r.PausePrompt = ShortString(prompt);
    std::vector<uint8_t> file;
    Put(file, layout_.strings, r);
    return Fits(layout_.strings, "PausePrompt", prompt) && Save("DATA/STRING.DAT", file);
  }

  // Five records; 1 and 3 are free, and so are those of 0, 2 and 4 that no
  // entry points at (an entry-less base has no extended description).
  bool Verbose() {
    std::vector<uint8_t> file;
    for (int i = 0; i < 5; ++i) {
      VerboseRecord v;
      if (i % 2 == 0 && i / 2 < o_.entries) {
        v.Lines[0] = ShortString("Extended description number " + std::to_string(i));
        v.Lines[1] = "with a second line.";
      }
      Put(file, layout_.verbose, v);
    }
    return Save("DATA/VERBOSE.DAT", file);
  }

  bool Areas() {
    std::vector<uint8_t> file;
    for (const Area& a : kAreas) {
      UploadAreaRecord r{};
      r.AreaName = a.name;
      r.ListingName = a.listing;
      r.AreaPath = ShortString(Dir(std::string("FILES/") + a.dir));
      r.AreaFlags = a.flags;
      r.UploadPath = r.AreaPath;
      r.MaxFiles = kTg25MaxFiles;
      r.ArchiveType = kTg25ArchiveType;
      r.CommentType = kTg25CommentType;
      if (!Fits(layout_.areas, "AreaPath", r.AreaPath.str())) return false;
      Put(file, layout_.areas, r);
      fs::create_directories(Host(std::string("FILES/") + a.dir));
      std::string listing = (a.flags & kAreaListingInAreaPath)
                                ? std::string("FILES/") + a.dir + "/" + a.listing + ".Dir"
                                : std::string("DATA/") + a.listing + ".Dir";
      if (!Listing(listing, std::string("FILES/") + a.dir, &a == &kAreas[0] ? o_.entries : 0)) {
        return false;
      }
    }
    return Save("DATA/UPLOADS.DAT", file);
  }

  // A header and `count` entries, newest first; the first three point at
  // the used verbose records 0, 2 and 4.  Each entry's file is made in the
  // area's directory, `blocks` x 128 bytes long.
  bool Listing(const std::string& rel, const std::string& area_dir, int count) {
    std::vector<uint8_t> file;
    ListingHeader h{};
    h.EntryCount = static_cast<int16_t>(count);
    Put(file, layout_.listing_header, h);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "OLD%05d.ZIP", count - i);
      FileEntryRecord e;
      e.FileName = PaddedFileName(name);
      e.Description = ShortString("An older upload, number " + std::to_string(count - i));
      e.Blocks = static_cast<int16_t>(8 * (count - i));
      e.FilePoints = static_cast<int16_t>(o_.kb_per_point ? (count - i) / o_.kb_per_point : 0);
      e.UploaderNumber = 0;
      e.UploaderName = "SYSOP";
      e.UploadDate = "01/15/92";
      e.UploadDay = 2570;
      e.VerbosePointer = i < 3 ? 2 * i : -1;
      e.FileStatus = 0;
      Put(file, layout_.entry, e);
      if (!Save(area_dir + "/" + name, std::vector<uint8_t>(128u * e.Blocks, 'z'))) return false;
    }
    return Save(rel, file);
  }

  bool Receive() {
    if (o_.receive.empty()) return true;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(o_.receive, ec)) {
      if (!e.is_regular_file()) continue;
      fs::copy_file(e.path(), Host("TEMP/2") / e.path().filename(),
                    fs::copy_options::overwrite_existing, ec);
      if (ec) break;
    }
    if (!ec) return true;
    std::fprintf(stderr, "mkbbs: cannot copy uploads from %s: %s\n", o_.receive.c_str(),
                 ec.message().c_str());
    return false;
  }

  int Run() {
    // Telegard 2.5 has no HsLinkDir: the door runs HSLINK.EXE from its
    // current directory.
    const bool has_hslink_dir = TextCapacity(layout_.status, "HsLinkDir") > 0;
    if (!has_hslink_dir && !o_.hslink_dir.empty()) {
      std::fprintf(stderr, "mkbbs: the %s layout has no HsLinkDir\n", LayoutName(layout_));
      return 1;
    }
    if (o_.uploads_to_sysop && FindField(layout_.user, "UploadsToSysOp") == nullptr) {
      std::fprintf(stderr, "mkbbs: the %s layout has no uploads-to-SysOp flag\n",
                   LayoutName(layout_));
      return 1;
    }
    for (const char* d : {"DATA", "TEMP/2"}) fs::create_directories(Host(d));
    std::string hslink;
    if (has_hslink_dir) {
      fs::create_directories(Host("HSLINK"));
      hslink = Dir("HSLINK");
    }
    if (!o_.hslink_dir.empty()) {
      hslink = fs::absolute(o_.hslink_dir).lexically_normal().string();
      if (hslink.back() != '/') hslink += '/';
    }
    bool ok =
        Status(hslink) && LastOn() && Users() && Strings() && Verbose() && Areas() && Receive();
    if (!ok) return 1;
    std::printf("Sample BBS (%s layout) written to %s\n", LayoutName(layout_), root_.c_str());
    std::string map;
    if (!o_.drive.empty()) {
      map = "QUENDRIX_DRIVE_" + o_.drive + "=" + ShellWord(root_.string());
      std::printf("%s\n", map.c_str());
    }
    if (!has_hslink_dir) std::printf("HSLINK.EXE: in the directory the door is started in\n");
    // The whole command line, the drive map with it: it runs pasted alone.
    std::string bbs_path =
        o_.drive.empty() ? ShellWord(root_.string() + "/") : ShellWord(o_.drive + ":\\");
    std::printf("Run: %s%squendrix %s 0 1 38400\n", map.c_str(), map.empty() ? "" : " ",
                bbs_path.c_str());
    return 0;
  }

 private:
  const Options& o_;
  const BbsLayout& layout_;
  fs::path root_;
};

int Main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Writes a sample BBS (configuration, caller, areas, listings) into a directory.\n"
      "Exit codes: 0 written, 1 it could not be written, 2 usage error.",
      "mkbbs"};
  app.add_option("--root", o.root, "directory to write the BBS into")->required();
  const std::vector<std::string> layouts(BbsLayoutNames().begin(), BbsLayoutNames().end());
  app.add_option("--layout", o.layout,
                 "the records' layout: wide, tg25 (Telegard 2.5) or tg25-linux (its Linux port)")
      ->check(CLI::IsMember(layouts))
      ->capture_default_str();
  app.add_option("--drive", o.drive, "store DOS paths on this drive letter (its directory: root)")
      ->check(CLI::IsMember({"C", "D", "E", "F", "G", "H"}));
  app.add_option("--user-name", o.user_name, "the caller's user name")->capture_default_str();
  app.add_option("--real-name", o.real_name, "the caller's real name")->capture_default_str();
  app.add_option("--user-number", o.user_number, "the caller's USER.LST record")
      ->check(CLI::Range(1, 500))
      ->capture_default_str();
  app.add_flag("--ansi,!--no-ansi", o.ansi, "the caller uses ANSI colour (default on)");
  app.add_flag("--uploads-to-sysop", o.uploads_to_sysop, "every upload goes to the SysOp");
  app.add_option("--time-left", o.time_left, "minutes left in the call")
      ->check(CLI::Range(-32768, 32767))
      ->capture_default_str();
  app.add_option("--uploads", o.uploads, "files uploaded")->capture_default_str();
  app.add_option("--downloads", o.downloads, "files downloaded")->capture_default_str();
  app.add_option("--upload-kb", o.upload_kb, "kilobytes uploaded")->capture_default_str();
  app.add_option("--download-kb", o.download_kb, "kilobytes downloaded")->capture_default_str();
  app.add_option("--sysop-area", o.sysop_area, "the SysOp's upload area, 255 for none")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  app.add_flag("--credit", o.credit, "uploads earn credit instead of points");
  app.add_option("--kb-per-point", o.kb_per_point, "kilobytes per file point, 0 for none")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  app.add_option("--pause-prompt", o.pause_prompt, "the pause prompt (\\xNN escapes)")
      ->capture_default_str();
  app.add_option("--entries", o.entries, "entries already in the general area's listing")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  app.add_option("--hslink-dir", o.hslink_dir, "host directory holding HSLINK.EXE");
  app.add_option("--receive", o.receive, "copy these files into the receive directory");
  app.set_version_flag("--version", std::string("mkbbs ") + kToolVersion);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }
  return Writer(o).Run();
}

}  // namespace

int main(int argc, char** argv) {
  return qx::GuardedMain("mkbbs", 1, [&] { return Main(argc, argv); });
}
