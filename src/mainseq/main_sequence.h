// The run from the command line to the closing line: start-up, the usage
// test, the BBS context, the local header bar, the transfer program, the
// door set-up and banner, the upload processing, and the closing line with
// the transfer program's exit code as ERRORLEVEL.
//
// Until the door is set up, all output is local (plain console text).
// The screen's row 2 holds the header bar: columns 1 and 80 the bar ends,
// the text from column 2.
#pragma once

#include <span>

#include "mainseq/run_state.h"
#include "platform/machine.h"
#include "platform/short_string.h"

namespace qx {

inline constexpr const char* kVersionText = "QUENDRIX v1.00b5";
inline constexpr const char* kDoorTitle = "QUENDRIX 1.00b5";

// `params` are the command-line parameters 1..n, without the program name.
// Never returns: every end of the run goes through Halt.
[[noreturn]] void RunQuendrix(Machine& m, RunState& rs, std::span<const ShortString> params);

// The local end before the door exists: an empty line, the exit notice,
// 2.5 seconds, then Halt with the code.
[[noreturn]] void ErrorExit(Machine& m, uint8_t code);

// Step by step, for the run and its tests.
void TakeCommandLine(RunState& rs, std::span<const ShortString> params);
void LoadBbsContext(Machine& m, RunState& rs);
void DrawHeaderBar(Machine& m, RunState& rs);
void ShowBanner(Door& d, RunState& rs);

}  // namespace qx
