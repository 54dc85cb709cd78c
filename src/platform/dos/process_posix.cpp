// The process on a POSIX host: its number, the others', its environment, a pause.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// The header is C's: clang's C++ knows no _Bool.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#define KM_CPU_FEATURES_OF_LIBC 1
#endif

#include "platform/dos/held_folder.h"
#include "platform/host/host_calls.h"

namespace {

long g_number = -1;

}  // namespace

long ProcessNumber() {
  // Asked once; a child forked after that (the tests' runs side by side)
  // asks again.
  static const bool forget_in_child = pthread_atfork(nullptr, nullptr, [] { g_number = -1; }) == 0;
  if (g_number < 0 || !forget_in_child) g_number = host::getpid();
  return g_number;
}

bool ProcessIsGone(long number) {
  // A process that is still there, or that may not be signalled, is not gone.
  return host::kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH;
}

const char* EnvironmentValue(const char* name) { return host::getenv(name); }

void WaitBriefly() { host::poll(nullptr, 0, 100); }

void DefaultDriveRoots(std::array<std::string, 26>& roots) { roots[2].assign(1, '/'); }

bool ProcessorHasAvx2() {
#if defined(KM_CPU_FEATURES_OF_LIBC)
  // Asked of the C library, which looked at the processor at the start: the
  // compiler's own check would look again in every run, and each question
  // to the processor is a trip to the hypervisor on a virtual machine.
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}
