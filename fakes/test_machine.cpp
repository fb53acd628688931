/*
 * Wires the in-memory services to a temporary directory that serves as drive C, and gives fixtures
 * their file helpers. TestMachine shares one clock among the wait, the keyboard and the caller's
 * line, so advancing it makes queued input due. machine() hands its members on as a Machine, with
 * either its own dos or one given by the test. RunToEnd turns the RunEnd exception into an exit
 * code.
 */
#include "fakes/test_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qx {

uint16_t FakeChildRunner::Exec(const ShortString& path, const ShortString& tail) {
  // Logged before the error check, so a failed load is recorded too; such a load leaves last_
  // unchanged.
  calls.push_back(Call{path.str(), tail.str()});
  if (exec_error != 0) return exec_error;
  // Only the low byte is kept: a behaviour returning 256 gives exit code 0.
  last_ = static_cast<uint8_t>(behaviour ? behaviour(calls.back()) : 0);
  return 0;
}

std::optional<std::string> MapEnvironment::Get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qx-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make files read-only; removal needs the write bits back.
  for (auto& e : std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec)) {
    // chmod follows symbolic links, so they are skipped to leave their targets, perhaps outside
    // the directory, alone.
    if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  }
  std::filesystem::remove_all(path, ec);
}

static std::array<std::string, 26> DriveMapFor(const std::string& c_root) {
  std::array<std::string, 26> drives;
  drives['C' - 'A'] = c_root;
  return drives;
}

// Members are built in declaration order: dir before dos, which needs its path, and clock before
// wait, keys and caller, which refer to it.
TestMachine::TestMachine(DateTime start, size_t arena_bytes)
    : dos(DriveMapFor(dir.path)),
      console(nullptr, /*keep_transcript=*/true),
      clock(start),
      wait(clock),
      keys(&clock),
      caller([this] { return clock.elapsed_ms(); }),
      ems(4096),
      memory(arena_bytes) {
  dos.set_current_dir(dir.path);
  dos.RegisterDevice("EMMXXXX0");
}

Machine TestMachine::machine() {
  return machine(dos);
}

Machine TestMachine::machine(Dos& over) {
  return Machine{over, console, keys, clock, wait, caller, child, ems, memory, chain, env, signals};
}

int RunToEnd(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunEnd& end) {
    return end.code;
  }
  return -1;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

void WriteProgram(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qx
