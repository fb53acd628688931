// qxinspect: the sysop's look into a BBS file base, through the same DOS
// layer the door uses (the QUENDRIX_DRIVE_* drive map applies).  It lists the
// areas of UPLOADS.DAT, shows one area's listing newest first with the
// extended descriptions, or checks the whole file base.  Every file is opened
// read-only; nothing is ever written.
//
// The layout of the BBS's records is told from the files' sizes as the door
// tells it (QUENDRIX_LAYOUT forces one); the areas view names it.  An
// extended description is shown as Telegard shows it, up to its first empty
// line (the JSON holds every line up to the last non-empty one).
//
// Output: aligned text tables (CP437 shown as its PC glyphs, one column per
// byte) that fit the terminal's width (80 columns when the output is not a
// terminal), descriptions, names and paths wrapped; or JSON (CP437 text as UTF-8).  Exit codes: 0
// fine, 1 problems found (or the chosen area's listing cannot be read), 2 usage error, bad setting,
// or STATUS.DAT / UPLOADS.DAT unreadable,
// or the records' layout refused.
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/inspect.h"
#include "platform/posix/files/host_dos.h"
#include "platform/posix/host/host_machine.h"
#include "platform/posix/host/host_settings.h"
#include "platform/screen.h"
#include "tool_main.h"

namespace qx {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

// CP437 as the PC shows it, byte by byte (no byte acts as a control).
std::string Shown(std::string_view cp437) {
  std::string out;
  for (char c : cp437) out += Cp437Glyph(static_cast<uint8_t>(c));
  return out;
}

std::string Utf8(const ShortString& s) {
  return Cp437ToUtf8(s.view());
}

// The width a table may take: the terminal's, or 80 when the output is not
// a terminal.
size_t OutputWidth() {
  struct winsize ws = {};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  return 80;
}

// A cell's text in lines of at most `width` bytes, broken after a blank
// where there is one in reach, else cut.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (text.size() - at > width) {
    size_t cut = text.rfind(' ', at + width);
    cut = cut == std::string::npos || cut <= at ? at + width : cut + 1;
    std::string line = text.substr(at, cut - at);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    at = cut;
  }
  lines.push_back(text.substr(at));
  return lines;
}

// An aligned text table: cells are CP437 (one column a byte); a row may
// carry note lines printed indented beneath it.  It fits `width`: the
// columns that may wrap (descriptions, names, paths) give up room, the
// widest first, and their cells go on over further lines.
class Table {
 public:
  struct Column {
    std::string title;
    bool right = false;
    bool wraps = false;
  };
  explicit Table(std::vector<Column> columns, size_t width = OutputWidth())
      : columns_(std::move(columns)), width_(width) {}
  void Add(std::vector<std::string> cells, std::vector<std::string> notes = {}) {
    rows_.push_back(Row{std::move(cells), std::move(notes)});
  }
  std::string Render() const {
    bool stacked = false;
    std::vector<size_t> widths = Fitted(&stacked);
    std::vector<std::string> titles;
    for (const Column& c : columns_) titles.push_back(c.title);
    std::string out = Lines(titles, widths, stacked);
    for (const Row& r : rows_) {
      out += Lines(r.cells, widths, stacked);
      std::vector<std::string> below;
      for (size_t i = 0; stacked && i < r.cells.size(); ++i) {
        if (columns_[i].wraps) below.push_back(columns_[i].title + ": " + r.cells[i]);
      }
      below.insert(below.end(), r.notes.begin(), r.notes.end());
      const size_t room = width_ > kNoteIndent + kMinWrapped ? width_ - kNoteIndent : kMinWrapped;
      for (const std::string& n : below) {
        for (const std::string& part : Wrap(n, room)) {
          out += std::string(kNoteIndent, ' ') + Shown(part) + "\n";
        }
      }
    }
    return out;
  }

 private:
  static constexpr size_t kNoteIndent = 6;
  static constexpr size_t kMinWrapped = 8;
  struct Row {
    std::vector<std::string> cells, notes;
  };
  // The columns' widths; when even the narrowest wrapping columns leave the
  // table too wide, `stacked`: they go beneath each row instead.
  std::vector<size_t> Fitted(bool* stacked) const {
    std::vector<size_t> widths;
    for (const Column& c : columns_) widths.push_back(c.title.size());
    for (const Row& r : rows_) {
      for (size_t i = 0; i < r.cells.size(); ++i) {
        widths[i] = std::max(widths[i], r.cells[i].size());
      }
    }
    size_t total = 2 * (widths.size() - 1);
    for (size_t w : widths) total += w;
    while (total > width_) {
      size_t widest = widths.size();
      for (size_t i = 0; i < widths.size(); ++i) {
        size_t least = std::max(kMinWrapped, columns_[i].title.size());
        if (columns_[i].wraps && widths[i] > least &&
            (widest == widths.size() || widths[i] > widths[widest])) {
          widest = i;
        }
      }
      if (widest == widths.size()) break;  // nothing more can give room
      --widths[widest];
      --total;
    }
    *stacked = total > width_;
    return widths;
  }
  std::string Lines(const std::vector<std::string>& cells, const std::vector<size_t>& widths,
                    bool stacked) const {
    std::vector<std::vector<std::string>> parts;
    size_t height = 1;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (stacked && columns_[i].wraps) {
        parts.emplace_back();
        continue;
      }
      parts.push_back(columns_[i].wraps ? Wrap(cells[i], widths[i])
                                        : std::vector<std::string>{cells[i]});
      height = std::max(height, parts.back().size());
    }
    std::string out;
    for (size_t row = 0; row < height; ++row) {
      std::string line;
      bool first = true;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (stacked && columns_[i].wraps) continue;
        std::string cell = row < parts[i].size() ? parts[i][row] : "";
        std::string pad(widths[i] > cell.size() ? widths[i] - cell.size() : 0, ' ');
        if (!first) line += "  ";
        first = false;
        line += columns_[i].right ? pad + Shown(cell) : Shown(cell) + pad;
      }
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
    return out;
  }
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  size_t width_;
};

std::string FlagsText(const AreaSummary& a) {
  std::string f;
  if (a.listing_in_area_path) f = "listing-in-area";
  if (a.short_gif_descriptions) f += (f.empty() ? "" : ",") + std::string("short-gif");
  return f.empty() ? "-" : f;
}

std::string EntriesText(const AreaSummary& a) {
  if (a.listing_error != kDosOk) return "missing";
  if (a.listing_records == 0) return "no header";
  return std::to_string(a.entry_count);
}

Json AreaJson(const AreaSummary& a) {
  const bool present = a.listing_error == kDosOk && a.listing_records > 0;
  return Json{{"number", a.number},
              {"AreaName", Utf8(a.name)},
              {"ListingName", Utf8(a.listing_name)},
              {"AreaPath", Utf8(a.area_path)},
              {"ListingInAreaPath", a.listing_in_area_path},
              {"ShortGifDescriptions", a.short_gif_descriptions},
              {"listing_path", Utf8(a.listing_path)},
              {"listing_present", present},
              {"EntryCount", present ? Json(a.entry_count) : Json(nullptr)}};
}

void PrintAreas(const InspectedBbs& bbs, const std::vector<AreaSummary>& areas, bool json) {
  if (json) {
    Json list = Json::array();
    for (const AreaSummary& a : areas) list.push_back(AreaJson(a));
    std::cout << Json{{"data_path", Utf8(bbs.data_path)},
                      {"layout", LayoutName(*bbs.layout)},
                      {"areas", list}}
                     .dump(2)
              << "\n";
    return;
  }
  std::cout << "Layout: " << LayoutName(*bbs.layout) << "\n";
  Table t({{"Area", true},
           {"Name", false, true},
           {"Listing"},
           {"Path", false, true},
           {"Flags"},
           {"Entries", true}});
  for (const AreaSummary& a : areas) {
    t.Add({std::to_string(a.number), a.name.str(), a.listing_name.str(), a.area_path.str(),
           FlagsText(a), EntriesText(a)});
  }
  std::cout << t.Render();
}

Json EntryJson(const ListedEntry& l) {
  const FileEntryRecord& e = l.entry;
  Json verbose = Json::array();
  for (const ShortString& line : l.verbose_lines) verbose.push_back(Utf8(line));
  return Json{{"record", l.record},
              {"FileName", Utf8(e.FileName)},
              {"Description", Utf8(e.Description)},
              {"FilePoints", e.FilePoints},
              {"AccessCount", e.AccessCount},
              {"Blocks", e.Blocks},
              {"UploaderNumber", e.UploaderNumber},
              {"UploaderName", Utf8(e.UploaderName)},
              {"UploadDate", Utf8(e.UploadDate)},
              {"UploadDay", e.UploadDay},
              {"VerbosePointer", e.VerbosePointer},
              {"FileStatus", e.FileStatus},
              {"verbose", verbose}};
}

void PrintEntries(const AreaSummary& area, const std::vector<ListedEntry>& entries, bool json) {
  if (json) {
    Json list = Json::array();
    for (const ListedEntry& e : entries) list.push_back(EntryJson(e));
    std::cout << Json{{"area", AreaJson(area)}, {"entries", list}}.dump(2) << "\n";
    return;
  }
  std::cout << "Area " << area.number << ": " << Shown(area.name.view()) << "  ("
            << Shown(area.listing_path.view()) << ", " << EntriesText(area) << " entries)\n";
  Table t({{"#", true},
           {"FileName"},
           {"Description", false, true},
           {"Points", true},
           {"Access", true},
           {"Blocks", true},
           {"User#", true},
           {"Uploader", false, true},
           {"Date"},
           {"Day", true},
           {"Verbose", true},
           {"Status", true}});
  for (const ListedEntry& l : entries) {
    const FileEntryRecord& e = l.entry;
    std::vector<std::string> notes;
    for (const ShortString& line : ShownVerboseLines(l)) notes.push_back(line.str());
    t.Add({std::to_string(l.record), e.FileName.str(), e.Description.str(),
           std::to_string(e.FilePoints), std::to_string(e.AccessCount), std::to_string(e.Blocks),
           std::to_string(e.UploaderNumber), e.UploaderName.str(), e.UploadDate.str(),
           std::to_string(e.UploadDay), std::to_string(e.VerbosePointer),
           std::to_string(e.FileStatus)},
          notes);
  }
  std::cout << t.Render();
}

// Information (files without an entry) is shown but is no fault: the
// exit code and "OK" go by the faults alone.
int PrintProblems(const std::vector<Problem>& problems, bool json) {
  const bool ok =
      std::all_of(problems.begin(), problems.end(), [](const Problem& p) { return p.information; });
  if (json) {
    Json list = Json::array();
    for (const Problem& p : problems) {
      list.push_back(Json{{"kind", ProblemKindName(p.kind)},
                          {"area", p.area >= 0 ? Json(p.area) : Json(nullptr)},
                          {"record", p.record >= 0 ? Json(p.record) : Json(nullptr)},
                          {"message", Cp437ToUtf8(p.message)},
                          {"information", p.information}});
    }
    std::cout << Json{{"ok", ok}, {"problems", list}}.dump(2) << "\n";
  } else {
    for (const Problem& p : problems) {
      std::cout << (p.information ? "information: " : "") << Shown(ProblemLine(p)) << "\n";
    }
    if (ok) std::cout << "OK\n";
  }
  return ok ? kExitOk : kExitProblems;
}

struct Options {
  std::string bbs_path;
  std::optional<int32_t> area;
  bool json = false, check = false;
};

int Inspect(const Options& o) {
  HostEnvironment env;
  Settings settings;
  std::string error;
  if (!LoadSettings(env, BbsLayoutNames(), &settings, &error)) {
    std::cerr << "qxinspect: " << error << "\n";
    return kExitUsage;
  }
  HostDos dos(settings.drives);
  InspectedBbs bbs;
  if (!LoadBbs(dos, ShortString(o.bbs_path), &bbs, &error, BbsLayoutNamed(settings.layout))) {
    std::cerr << "qxinspect: " << Cp437ToUtf8(error) << "\n";
    return kExitUsage;
  }
  if (o.area && (*o.area < 0 || static_cast<size_t>(*o.area) >= bbs.areas.size())) {
    std::cerr << "qxinspect: UPLOADS.DAT has no area " << *o.area << " (areas 0 to "
              << static_cast<int64_t>(bbs.areas.size()) - 1 << ")\n";
    return kExitUsage;
  }
  if (o.check) return PrintProblems(CheckFileBase(dos, bbs, o.area), o.json);
  if (!o.area) {
    PrintAreas(bbs, ListAreas(dos, bbs), o.json);
    return kExitOk;
  }
  AreaSummary area = *SummarizeArea(dos, bbs, *o.area);
  if (area.listing_error != kDosOk) {
    std::cerr << "qxinspect: listing " << Cp437ToUtf8(area.listing_path.view())
              << " cannot be read (DOS error " << area.listing_error << ")\n";
    return kExitProblems;
  }
  PrintEntries(area, ListEntries(dos, bbs, area), o.json);
  return kExitOk;
}

}  // namespace
}  // namespace qx

namespace {

int Main(int argc, char** argv) {
  qx::Options o;
  CLI::App app{
      "Shows and checks a BBS file base: the upload areas, an area's listing (newest first)\n"
      "with its extended descriptions, or (--check) every inconsistency.  Read-only.\n"
      "Exit codes: 0 fine, 1 problems found, 2 usage error, unreadable STATUS.DAT/UPLOADS.DAT\n"
      "or a refused record layout (QUENDRIX_LAYOUT forces one: auto, wide, tg25 or tg25-linux).",
      "qxinspect"};
  app.add_option("BBS_PATH", o.bbs_path,
                 "directory holding STATUS.DAT: a host path, or a DOS path through the "
                 "QUENDRIX_DRIVE_<letter> drive map")
      ->required();
  app.add_option("--area", o.area, "show (or with --check, check) this area only");
  app.add_flag("--json", o.json, "print JSON instead of a text table");
  app.add_flag("--check", o.check, "report every problem, one line each; exit 1 if any");
  app.set_version_flag("--version", std::string("qxinspect ") + qx::kToolVersion);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : qx::kExitUsage;
  }
  if (o.bbs_path.empty() || o.bbs_path.size() > static_cast<size_t>(qx::ShortString::kMax)) {
    std::cerr << "qxinspect: BBS_PATH must be 1 to 255 characters\n";
    return qx::kExitUsage;
  }
  return qx::Inspect(o);
}

}  // namespace

int main(int argc, char** argv) {
  return qx::GuardedMain("qxinspect", qx::kExitUsage, [&] { return Main(argc, argv); });
}
