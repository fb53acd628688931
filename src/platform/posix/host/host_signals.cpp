/*
 * Handlers store into two process-wide flags that the methods read back without clearing, so a
 * hangup or a request to end stays visible to later calls.
 */
#include "platform/posix/host/host_signals.h"

#include <signal.h>

#include "platform/posix/process/start_signals.h"

namespace qx {
namespace {

volatile sig_atomic_t g_hangup = 0;
volatile sig_atomic_t g_terminate = 0;

void OnHangup(int) {
  g_hangup = 1;
}
void OnTerminate(int sig) {
  // The first request is kept: SIGINT followed by SIGTERM still reports SIGINT.
  if (g_terminate == 0) g_terminate = sig;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait returns with EINTR
  sigaction(sig, &sa, nullptr);
}

}  // namespace

HostSignals::HostSignals() {
  Install(SIGHUP, OnHangup);
  Install(SIGTERM, OnTerminate);
  Install(SIGINT, OnTerminate);
  for (int sig : kIgnoredByProgram) Install(sig, SIG_IGN);
}

bool HostSignals::HangupSeen() {
  return g_hangup != 0;
}
int HostSignals::TerminateRequest() {
  return g_terminate;
}

}  // namespace qx
