// The program's entry: read the machine's settings, build the host machine,
// run the door, exit with its code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/records.h"
#include "mainseq/main_sequence.h"
#include "mainseq/run_state.h"
#include "platform/posix/host/host_machine.h"
#include "platform/posix/host/host_settings.h"
#include "util/text_utils.h"

namespace {

constexpr const char* kHelp =
    "usage: quendrix BBS_PATH FILEBASE# PORT BAUD [Options]\n"
    "\n"
    "The BBS's upload door: runs the transfer program (HSLINK.EXE) and brings\n"
    "every file the caller uploaded into the file base.\n"
    "\n"
    "  BBS_PATH   the directory of the BBS's STATUS.DAT\n"
    "  FILEBASE#  the upload area (a record of UPLOADS.DAT)\n"
    "  PORT       the serial port, passed to HSLINK as -P\n"
    "  BAUD       the connection speed; 0 for a local session\n"
    "  Options    passed on to HSLINK\n"
    "\n"
    "The machine's settings are QUENDRIX_* environment variables (see quendrix(1)).\n"
    "Exit codes: the transfer program's on a normal end; 1 a bad setting or line;\n"
    "5 fewer than four parameters; 6 STATUS.DAT, LASTON.DAT or USER.LST cannot be\n"
    "opened; 7 the records' layout refused; 128 + N after signal N; 253 to 255 the\n"
    "memory image lost.\n";

// `--help` or `--version` alone: never a BBS's command line, which has four
// parameters or more (with fewer the door shows its own usage text).
bool AnsweredHelpOrVersion(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("quendrix %s\n", QX_VERSION);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (AnsweredHelpOrVersion(argc, argv)) return 0;
  qx::HostEnvironment env;
  qx::Settings settings;
  std::string error;
  if (!qx::LoadSettings(env, qx::BbsLayoutNames(), &settings, &error)) {
    std::fprintf(stderr, "quendrix: %s\n", error.c_str());
    return 1;
  }
  // PORT and BAUD read as the program itself reads them; with fewer than
  // four parameters it only shows its usage text.
  long baud = argc > 4 ? qx::StrToInt(qx::ShortString(argv[4])) : 0;
  long port = argc > 3 ? qx::StrToInt(qx::ShortString(argv[3])) : 1;
  qx::CallerLine line;
  if (!qx::CallerLine::Open(settings, port, baud, &line, &error)) {
    std::fprintf(stderr, "quendrix: %s\n", error.c_str());
    return 1;
  }
  qx::HostMachine host(settings, std::move(line));
  qx::Machine m = host.machine();
  qx::RunState* rs = qx::CreateRunState(m.memory);
  rs->LayoutSetting = qx::BbsLayoutNamed(settings.layout);  // null: auto
  std::vector<qx::ShortString> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  return host.Run([&] { qx::RunQuendrix(m, *rs, params); });
}
