/* forktime: times one run of a program from fork until it has been waited
 * for, the way every contender of bench/run.sh is timed.
 *   forktime [-o OUT] PROG [ARGS]
 * PROG runs with standard input from /dev/null and standard output to OUT
 * (/dev/null unless given), as a script would run it. Prints
 * "seconds peak_rss_kib" (the peak from wait4) and exits with 0 when PROG
 * did; otherwise says how PROG ended and exits with 1. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  const char *out = "/dev/null";
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-o") == 0) {
    out = argv[2];
    first = 3;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: forktime [-o OUT] PROG [ARGS]\n");
    return 2;
  }
  /* Opened before the clock starts, so that the run pays for neither. */
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in_fd < 0 || out_fd < 0) {
    perror("forktime: open");
    return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("forktime: fork");
    return 2;
  }
  if (pid == 0) {
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0) _exit(126);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("forktime: wait4");
    return 2;
  }
  const double took = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFEXITED(status))
      fprintf(stderr, "forktime: %s exited with %d\n", argv[first], WEXITSTATUS(status));
    else
      fprintf(stderr, "forktime: %s ended by signal %d\n", argv[first], WTERMSIG(status));
    return 1;
  }
  printf("%.6f %ld\n", took, usage.ru_maxrss);
  return 0;
}
