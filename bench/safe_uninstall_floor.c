/* safe_uninstall_floor: the whole uninstall of a small list by a plain C
 * program that takes the same safety steps as kmsetup, a second baseline of
 * a small list's uninstall in bench/run.sh. Started like uninstall_floor (in
 * the module folder, KMSETUP_DRIVE_C the host folder of drive C:), it makes
 * the calls kmsetup makes on the same host:
 *   the drive's folder held (O_PATH) and named by the kernel, each folder
 *   on the way held without following a link; the process confined to the
 *   drive by Landlock where the kernel has it;
 *   each folder it changes locked and listed (stray temporaries of an
 *   earlier run, names that differ only in case);
 *   each file it reads checked through a held handle and opened through
 *   it, so that no FIFO or device is ever opened;
 *   the new list made without following a link, given the old one's owner
 *   and mode, flushed, swapped in by rename (no replace, then exchange),
 *   the old one removed and the folder flushed;
 *   each file checked before it is removed, the folders flushed;
 *   the screen's closing text and the log of what changed written.
 * What it leaves out is what no C program needs: kmsetup's own dialogue,
 * screens and error handling. The list is read whole: small lists only. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "module_entry.h"

static void Die(const char *what) {
  perror(what);
  exit(1);
}

static void Ignore(int signal_number) { (void)signal_number; }

/* A step of a path, held without following a link. */
static int Hold(int at, const char *name) {
  const int fd = openat(at, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_PATH);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) Die(name);
  return fd;
}

/* A folder locked against a second run, and a handle to list and flush it. */
static int LockAndList(int folder) {
  const int lock = openat(folder, ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) Die("lock");
  const int list = openat(folder, ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (list < 0) Die("list");
  return list;
}

/* Every name of a folder read, as a look for strays and case twins does; a
 * second look reads the listing again from its start. */
static void ReadNames(int list, int again) {
  char buf[16384];
  if (again && lseek(list, 0, SEEK_SET) != 0) Die("lseek");
  for (;;) {
    const long n = syscall(SYS_getdents64, list, buf, sizeof buf);
    if (n < 0) Die("getdents64");
    if (n == 0) return;
  }
}

/* A regular file opened for reading through a held handle. */
static int OpenHeld(int folder, const char *name) {
  const int pin = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_PATH);
  struct stat st;
  if (pin < 0 || fstat(pin, &st) != 0 || !S_ISREG(st.st_mode)) Die(name);
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", pin);
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Die(path);
  close(pin);
  return fd;
}

static void Check(int folder, const char *name) {
  struct stat st;
  if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) Die(name);
}

/* The rules kmsetup sets: every access the kernel knows handled, the
 * drive's folder given reading, writing, making files, removing and
 * renaming. */
static void Confine(int root) {
  struct landlock_ruleset_attr attr = {.handled_access_fs = (1ULL << 16) - 1};
  const int rules = (int)syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (rules < 0) return; /* no Landlock: run unconfined, as kmsetup does */
  struct landlock_path_beneath_attr beneath = {
      .allowed_access = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                        LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG |
                        (1ULL << 13) /* refer */ | (1ULL << 14) /* truncate */,
      .parent_fd = root};
  if (syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0 ||
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, rules, 0) != 0)
    Die("landlock");
  close(rules);
}

int main(void) {
  const char *drive = getenv("KMSETUP_DRIVE_C");
  if (!drive) {
    fprintf(stderr, "safe_uninstall_floor: KMSETUP_DRIVE_C is not set\n");
    return 2;
  }
  const int root = open(drive, O_RDONLY | O_CLOEXEC | O_PATH | O_DIRECTORY);
  struct stat st;
  if (root < 0 || fstat(root, &st) != 0) Die(drive);
  char proc[64], host[4096], cwd[4096];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", root);
  const ssize_t host_len = readlink(proc, host, sizeof host - 1);
  if (host_len < 0 || !getcwd(cwd, sizeof cwd) || stat(".", &st) != 0) Die("host folder");
  host[host_len] = 0;
  /* The module folder is C:\LORD\KELMOOR here, as the benchmark's host has it. */
  const int lord = Hold(root, "LORD");
  const int module = Hold(lord, "KELMOOR");

  struct sigaction on_end = {.sa_handler = Ignore, .sa_flags = SA_RESTART};
  sigaction(SIGINT, &on_end, NULL);
  sigaction(SIGQUIT, &on_end, NULL);
  sigaction(SIGTERM, &on_end, NULL);
  sigaction(SIGHUP, &on_end, NULL);
  signal(SIGPIPE, SIG_IGN);
  if (fstat(1, &st) != 0) Die("standard output");
  Confine(root);

  Check(module, "KELMOOR.CFG");
  const int module_list = LockAndList(module);
  ReadNames(module_list, 0);
  const int pid = (int)getpid();
  char cfg[512];
  int fd = OpenHeld(module, "KELMOOR.CFG");
  const ssize_t got = read(fd, cfg, sizeof cfg - 1);
  if (got < 3) Die("read KELMOOR.CFG");
  close(fd);

  Check(lord, "3RDPARTY.DAT");
  const int lord_list = LockAndList(lord);
  ReadNames(lord_list, 0);
  fd = OpenHeld(lord, "3RDPARTY.DAT");
  if (fstatat(module, "TEMP.FIL", &st, AT_SYMLINK_NOFOLLOW) == 0) Die("TEMP.FIL is there");
  ReadNames(module_list, 1);
  const int out = openat(module, "TEMP.FIL", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0 || fstat(out, &st) != 0) Die("TEMP.FIL");

  static char text[1 << 18];
  size_t len = 0;
  for (;;) {
    const ssize_t n = read(fd, text + len, sizeof text - 1 - len);
    if (n < 0) Die("read list");
    if (n == 0) break;
    len += (size_t)n;
  }
  text[len] = 0;
  size_t cut, cut_end;
  FindEntry(text, len, &cut, &cut_end);
  memmove(text + cut, text + cut_end, len - cut_end);
  const size_t kept = len - (cut_end - cut);
  struct stat old;
  if (write(out, text, kept) != (ssize_t)kept || fstat(fd, &old) != 0 || fchown(out, old.st_uid, old.st_gid) != 0 ||
      fchmod(out, old.st_mode & 07777) != 0 || fsync(out) != 0)
    Die("write TEMP.FIL");
  close(fd);

  char aside[64];
  snprintf(aside, sizeof aside, ".3RDPARTY.DAT.kmsetup-%d-1", pid);
  Check(lord, "3RDPARTY.DAT");
  if (renameat2(module, "TEMP.FIL", lord, aside, RENAME_NOREPLACE) != 0) Die("rename");
  Check(lord, aside);
  if (renameat2(lord, aside, lord, "3RDPARTY.DAT", RENAME_EXCHANGE) != 0) Die("exchange");
  Check(lord, aside);
  if (unlinkat(lord, aside, 0) != 0 || fsync(lord_list) != 0) Die("the old list");
  close(out);

  for (size_t i = 0; i < kModuleFileCount; ++i) {
    Check(module, kModuleFiles[i]);
    if (unlinkat(module, kModuleFiles[i], 0) != 0) Die(kModuleFiles[i]);
  }
  if (fsync(module_list) != 0) Die("flush the module folder");
  static const char kDone[] = "Done, although, I can't imagine why you would want it so...";
  if (write(1, "\n", 1) != 1 || write(1, "\n", 1) != 1 || write(1, kDone, sizeof kDone - 1) != sizeof kDone - 1)
    Die("write");
  Check(module, "KMSETUP.EXE");
  if (unlinkat(module, "KMSETUP.EXE", 0) != 0 || fsync(module_list) != 0) Die("KMSETUP.EXE");
  Check(root, "LORD");
  if (fchdir(lord) != 0) Die("fchdir");
  close(module_list);
  close(module);
  Check(lord, "KELMOOR");
  Check(lord, "KELMOOR");
  if (unlinkat(lord, "KELMOOR", AT_REMOVEDIR) != 0 || fsync(lord_list) != 0) Die("the module folder");

  static char log[4096];
  int at = snprintf(log, sizeof log, "\n%36s<MORE>\n", "");
  if (write(1, log, (size_t)at) != at) Die("write");
  at = snprintf(log, sizeof log, "kmsetup: replaced C:\\LORD\\3RDPARTY.DAT (%s/LORD/3RDPARTY.DAT)\n", host);
  for (size_t i = 0; i <= kModuleFileCount; ++i) {
    const char *name = i < kModuleFileCount ? kModuleFiles[i] : "KMSETUP.EXE";
    at += snprintf(log + at, sizeof log - (size_t)at, "kmsetup: deleted C:\\LORD\\KELMOOR\\%s (%s/LORD/KELMOOR/%s)\n",
                   name, host, name);
  }
  at += snprintf(log + at, sizeof log - (size_t)at,
                 "kmsetup: removed the folder C:\\LORD\\KELMOOR (%s/LORD/KELMOOR)\nkmsetup: uninstall done\n", host);
  if (write(1, log, (size_t)at) != at) Die("write");
  return 0;
}
