/* ptydrive: runs programs in pseudo-terminals for the benchmarks of bench/run.sh.
 *
 *   ptydrive capture OUT.bin OUT.inc -- PROG [ARGS]
 *       Starts PROG on an 80x25 terminal, takes everything it sends until it
 *       has been quiet for 500 ms (the start screen, then PROG waits for a
 *       key), writes those bytes raw to OUT.bin and as a C array to OUT.inc,
 *       then types "q". Prints the byte count; fails unless PROG sent
 *       something and then ended with exit code 0.
 *   ptydrive startup N SCREEN.bin PROG_A PROG_B
 *       N rounds; each round starts A and B once, the order swapped every
 *       round. A run's time is from the child's execve until the terminal
 *       has received as many bytes as SCREEN.bin holds, ending with its last
 *       bytes (or the same after the terminal's ONLCR, for a program that
 *       leaves the output settings alone). Prints "median_A_us median_B_us
 *       min median max" of the ratios A/B, one per round.
 *   ptydrive dialogue DIR FIRST LAST BBS TYPE -- PROG [ARGS]
 *       The start screen, then a whole install typed a key at a time up to
 *       the MORE pause. Prints "start_bytes start_shown dialogue_bytes
 *       dialogue_shown" (shown: see ShownChars).
 *   ptydrive latency N -- PROG [ARGS]
 *       Drives an install of PROG up to its first-name prompt, starts
 *       sh -c 'stty raw -echo; cat' on a second terminal, then types N
 *       digits into each, alternating, and times each from its write until
 *       its echo has arrived. Prints "p50_prog p99_prog p50_cat p99_cat" (us)
 *       and "min median max" of the ratios prog/cat of each pair of keys.
 *
 * The terminals start with a login shell's settings; they are those of the
 * tests' driver (tests/support/pty). Diagnostics go to stderr.
 * With PTYDRIVE_RAW=FILE set, a session's every received byte is written to
 * FILE as it ends (capture, dialogue).
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "support/pty.h"

enum { kRows = 25, kCols = 80 };

static double NowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

[[noreturn]] static void Die(const char *what) {
  fprintf(stderr, "ptydrive: %s\n", what);
  exit(2);
}

/* The child's clock reading just before execve, shared with the parent. */
static double *exec_stamp;

struct Session {
  Pty pty;
  pid_t pid = -1;
  int fd = -1; /* the terminal's master side */
  int exited = 0, status = 0;
  unsigned char *raw = nullptr; /* every byte received */
  size_t len = 0, cap = 0;
  VTerm *vt = nullptr;
  VTermScreen *screen = nullptr;
  size_t fed = 0;     /* bytes given to the screen so far */
  size_t scanned = 0; /* bytes the echo scanner has looked at */
  int esc = 0;        /* its escape-sequence state */
};

static void OnReply(const char *s, size_t len, void *user) {
  Session *t = static_cast<Session *>(user);
  while (len > 0) {
    ssize_t n = write(t->fd, s, len);
    if (n <= 0) return;
    s += n;
    len -= (size_t)n;
  }
}

static void Spawn(Session *t, char **argv, int with_screen) {
  *t = Session{};
  const termios settings = LoginShellSettings();
  if (!OpenPty(t->pty, kRows, kCols, &settings)) Die("openpty failed");
  t->pid = ForkOnPty(
      t->pty,
      [argv] {
        if (exec_stamp) *exec_stamp = NowUs();
        execvp(argv[0], argv);
      },
      -1, t->pty.slave);
  if (t->pid < 0) Die("fork failed");
  /* The child alone holds the other side, so that its end reads as the end. */
  close(t->pty.slave);
  t->pty.slave = -1;
  t->fd = t->pty.master;
  if (with_screen) {
    t->vt = vterm_new(kRows, kCols);
    vterm_set_utf8(t->vt, 1);
    vterm_output_set_callback(t->vt, OnReply, t);
    t->screen = vterm_obtain_screen(t->vt);
    vterm_screen_reset(t->screen, 1);
  }
}

/* Appends what arrives within wait_ms; the byte count, -1 once the terminal is
 * closed. The screen is fed only when looked at, so that timed reads do the
 * same work for every program. */
static ssize_t Pump(Session *t, int wait_ms) {
  struct pollfd p = {t->fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return 0;
  if (t->cap - t->len < 65536) {
    t->cap = t->cap * 2 + 65536;
    t->raw = static_cast<unsigned char *>(realloc(t->raw, t->cap));
    if (!t->raw) Die("out of memory");
  }
  ssize_t n = read(t->fd, t->raw + t->len, t->cap - t->len);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (n <= 0) return -1;
  t->len += (size_t)n;
  return n;
}

static int Reap(Session *t) {
  if (!t->exited && waitpid(t->pid, &t->status, WNOHANG) == t->pid) t->exited = 1;
  return t->exited;
}

static void WaitQuiet(Session *t, int quiet_ms, int max_ms) {
  double end = NowUs() + max_ms * 1e3, quiet_until = NowUs() + quiet_ms * 1e3;
  for (;;) {
    double now = NowUs();
    if (now >= quiet_until || now >= end) return;
    int wait = (int)((quiet_until - now) / 1e3) + 1;
    ssize_t n = Pump(t, wait);
    if (n < 0) return;
    if (n > 0) quiet_until = NowUs() + quiet_ms * 1e3;
  }
}

static void Type(Session *t, const char *bytes, size_t n) {
  while (n > 0) {
    ssize_t w = write(t->fd, bytes, n);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      Pump(t, 1);
      continue;
    }
    if (w <= 0) return;
    bytes += w;
    n -= (size_t)w;
  }
}

static void Feed(Session *t) {
  if (t->fed < t->len) vterm_input_write(t->vt, (const char *)t->raw + t->fed, t->len - t->fed);
  t->fed = t->len;
}

/* The text of a screen row, one byte per cell (non-ASCII cells as '?'). */
static void RowText(Session *t, int row, char out[kCols + 1]) {
  Feed(t);
  for (int col = 0; col < kCols; ++col) {
    VTermScreenCell cell;
    VTermPos pos = {row, col};
    uint32_t ch = vterm_screen_get_cell(t->screen, pos, &cell) ? cell.chars[0] : 0;
    out[col] = ch == 0 ? ' ' : ch < 128 ? (char)ch : '?';
  }
  out[kCols] = 0;
}

static int ScreenHas(Session *t, const char *text) {
  char row[kCols + 1];
  for (int r = 0; r < kRows; ++r) {
    RowText(t, r, row);
    if (strstr(row, text)) return 1;
  }
  return 0;
}

static int WaitText(Session *t, const char *text, int max_ms) {
  double end = NowUs() + max_ms * 1e3;
  while (!ScreenHas(t, text)) {
    if (NowUs() >= end) return 0;
    if (Pump(t, 10) < 0) return ScreenHas(t, text);
  }
  return 1;
}

/* The characters of the texts on the screen: on each row, every cell from
 * the first to the last that is not blank, the spaces between included. */
static long ShownChars(Session *t) {
  long total = 0;
  char row[kCols + 1];
  for (int r = 0; r < kRows; ++r) {
    RowText(t, r, row);
    int first = 0, last = kCols - 1;
    while (first < kCols && row[first] == ' ') ++first;
    while (last >= first && row[last] == ' ') --last;
    if (last >= first) total += last - first + 1;
  }
  return total;
}

/* Ends a session: types `keys` (may be null), waits up to 5 s, then kills. */
static int Finish(Session *t, const char *keys) {
  if (keys) Type(t, keys, strlen(keys));
  double end = NowUs() + 5e6;
  while (!Reap(t) && NowUs() < end)
    if (Pump(t, 10) < 0) {
      waitpid(t->pid, &t->status, 0);
      t->exited = 1;
    }
  if (!t->exited) {
    kill(t->pid, SIGKILL);
    waitpid(t->pid, &t->status, 0);
    t->exited = 1;
  }
  ClosePty(t->pty);
  t->fd = -1;
  const char *dump = getenv("PTYDRIVE_RAW"); /* for comparing two builds' output */
  FILE *f = dump ? fopen(dump, "wb") : nullptr;
  if (f) fwrite(t->raw, 1, t->len, f), fclose(f);
  if (t->vt) vterm_free(t->vt);
  free(t->raw);
  return WIFEXITED(t->status) ? WEXITSTATUS(t->status) : 128 + WTERMSIG(t->status);
}

static void TypeSlowly(Session *t, const char *text) {
  for (const char *p = text; *p; ++p) {
    Type(t, p, 1);
    WaitQuiet(t, 30, 2000);
  }
}

static int CompareDouble(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double Median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, CompareDouble);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Nearest rank: the smallest value with at least p of the samples at or below it. */
static double Percentile(double *v, int n, double p) {
  qsort(v, (size_t)n, sizeof *v, CompareDouble);
  int rank = (int)(p * n + 0.999999);
  if (rank < 1) rank = 1;
  return v[rank - 1];
}

/* a[i] / b[i] for every pair, taken before a median sorts either apart. */
static std::vector<double> Ratios(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> r(a.size());
  for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] / b[i];
  return r;
}

/* " min median max" of the ratios. */
static void PrintRatios(std::vector<double> r) {
  const int n = (int)r.size();
  const double mid = Median(r.data(), n); /* sorts r */
  printf(" %.3f %.3f %.3f", r[0], mid, r[n - 1]);
}

static char **AfterDashes(int argc, char **argv, int from) {
  for (int i = from; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0 && i + 1 < argc) return argv + i + 1;
  Die("missing -- PROG");
}

static int Capture(int argc, char **argv) {
  if (argc < 5) Die("usage: capture OUT.bin OUT.inc -- PROG");
  Session t;
  Spawn(&t, AfterDashes(argc, argv, 4), 1);
  WaitQuiet(&t, 500, 10000);
  FILE *bin = fopen(argv[2], "wb"), *inc = fopen(argv[3], "w");
  if (!bin || !inc) Die("cannot write the capture");
  fwrite(t.raw, 1, t.len, bin);
  fprintf(inc, "static const unsigned char start_screen[%zu] = {", t.len);
  for (size_t i = 0; i < t.len; ++i) fprintf(inc, "%s%u", i == 0 ? "\n  " : i % 20 ? "," : ",\n  ", t.raw[i]);
  fprintf(inc, "\n};\n");
  fclose(bin);
  fclose(inc);
  size_t len = t.len;
  int code = Finish(&t, "q");
  printf("%zu\n", len);
  return len > 0 && code == 0 ? 0 : 1;
}

/* The bytes a terminal with output post-processing (ONLCR) passes on for `in`. */
static size_t Onlcr(const unsigned char *in, size_t n, unsigned char *out) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == '\n') out[k++] = '\r';
    out[k++] = in[i];
  }
  return k;
}

static int EndsWith(const Session *t, const unsigned char *bytes, size_t want) {
  size_t tail = want < 64 ? want : 64;
  return t->len >= want && memcmp(t->raw + t->len - tail, bytes + want - tail, tail) == 0;
}

/* One timed start: until the screen's bytes have come, as the program sent
 * them (it switched the terminal to raw output) or as the terminal's ONLCR
 * turned them (the baseline writes to the terminal as it finds it). */
static double TimedStart(char *prog, const unsigned char *screen, size_t want,
                         const unsigned char *cooked, size_t cooked_want) {
  char *args[] = {prog, nullptr};
  Session t;
  Spawn(&t, args, 0);
  double done = 0, deadline = NowUs() + 10e6;
  while (done == 0) {
    ssize_t n = Pump(&t, 100);
    if (EndsWith(&t, screen, want) || EndsWith(&t, cooked, cooked_want)) done = NowUs();
    else if (n < 0 || NowUs() > deadline) {
      fprintf(stderr, "ptydrive: %s sent %zu bytes, not the %zu of the start screen\n", prog, t.len, want);
      exit(2);
    }
  }
  double started = *exec_stamp;
  Finish(&t, "q");
  return done - started;
}

static int Startup(int argc, char **argv) {
  if (argc != 6) Die("usage: startup N SCREEN.bin PROG_A PROG_B");
  int n = atoi(argv[2]);
  FILE *f = fopen(argv[3], "rb");
  if (!f || n < 1) Die("cannot read the screen capture");
  static unsigned char screen[1 << 20], cooked[2 << 20];
  size_t want = fread(screen, 1, sizeof screen, f);
  fclose(f);
  size_t cooked_want = Onlcr(screen, want, cooked);
  void *stamp = mmap(nullptr, sizeof *exec_stamp, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (stamp == MAP_FAILED) Die("mmap failed");
  exec_stamp = static_cast<double *>(stamp);
  std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
  TimedStart(argv[4], screen, want, cooked, cooked_want); /* warm the caches once for each */
  TimedStart(argv[5], screen, want, cooked, cooked_want);
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      a[i] = TimedStart(argv[4], screen, want, cooked, cooked_want);
      b[i] = TimedStart(argv[5], screen, want, cooked, cooked_want);
    } else {
      b[i] = TimedStart(argv[5], screen, want, cooked, cooked_want);
      a[i] = TimedStart(argv[4], screen, want, cooked, cooked_want);
    }
  }
  const std::vector<double> r = Ratios(a, b);
  printf("%.1f %.1f", Median(a.data(), n), Median(b.data(), n));
  PrintRatios(r);
  printf("\n");
  return 0;
}

static int Dialogue(int argc, char **argv) {
  if (argc < 9) Die("usage: dialogue DIR FIRST LAST BBS TYPE -- PROG");
  Session t;
  Spawn(&t, AfterDashes(argc, argv, 7), 1);
  WaitQuiet(&t, 500, 10000);
  size_t start_bytes = t.len;
  long start_shown = ShownChars(&t);
  Type(&t, "I", 1);
  if (!WaitText(&t, "Enter LORD Directory", 5000)) Die("no directory prompt");
  WaitQuiet(&t, 100, 2000);
  const char *prompts[] = {"first name", "last name", "name of BBS", "PCB14)", "MORE"};
  for (int i = 0; i < 5; ++i) {
    char answer[300];
    snprintf(answer, sizeof answer, "%s\r", argv[2 + i]);
    TypeSlowly(&t, answer);
    if (!WaitText(&t, prompts[i], 5000)) {
      fprintf(stderr, "ptydrive: no \"%s\" after answer %d\n", prompts[i], i + 1);
      exit(2);
    }
    WaitQuiet(&t, 100, 2000);
  }
  size_t dialogue_bytes = t.len;
  long dialogue_shown = ShownChars(&t);
  int code = Finish(&t, " ");
  printf("%zu %ld %zu %ld\n", start_bytes, start_shown, dialogue_bytes, dialogue_shown);
  return code;
}

/* Scans the bytes not yet scanned for `want` (-1: none) outside escape
 * sequences; 1 once found, the scan then stopping right after it. */
static int FindEcho(Session *t, int want) {
  while (t->scanned < t->len) {
    unsigned char c = t->raw[t->scanned++];
    switch (t->esc) {
      case 0:
        if (c == 0x1b) t->esc = 1;
        else if (c == want) return 1;
        break;
      case 1: /* after ESC */
        t->esc = c == '[' ? 2 : c == ']' ? 3 : 0;
        break;
      case 2: /* CSI: parameters, then a final byte */
        if (c >= 0x40 && c <= 0x7e) t->esc = 0;
        break;
      case 3: /* OSC: until BEL or ESC \ */
        if (c == 7) t->esc = 0;
        else if (c == 0x1b) t->esc = 1;
        break;
    }
  }
  return 0;
}

/* Lets a terminal fall quiet and skips what came. */
static void Settle(Session *t, int quiet_ms) {
  WaitQuiet(t, quiet_ms, 2000);
  FindEcho(t, -1);
}

static double TimedEcho(Session *t, unsigned char c) {
  double start = NowUs();
  Type(t, reinterpret_cast<const char *>(&c), 1);
  while (!FindEcho(t, c))
    if (Pump(t, 5000) <= 0) Die("no echo within 5 s");
  double took = NowUs() - start;
  /* The rest of this key's answer, so that the next key meets a quiet terminal. */
  Settle(t, 2);
  return took;
}

static int Latency(int argc, char **argv) {
  if (argc < 4) Die("usage: latency N -- PROG");
  int n = atoi(argv[2]);
  if (n < 1) Die("N must be positive");
  Session prog, cat;
  Spawn(&prog, AfterDashes(argc, argv, 3), 1);
  WaitQuiet(&prog, 300, 10000);
  Type(&prog, "I", 1);
  if (!WaitText(&prog, "Enter LORD Directory", 5000)) Die("no directory prompt");
  WaitQuiet(&prog, 100, 2000);
  TypeSlowly(&prog, "C:\\LORD\r");
  if (!WaitText(&prog, "first name", 5000)) Die("no first-name prompt");
  Settle(&prog, 200);

  char sh[] = "sh", dash_c[] = "-c", script[] = "stty raw -echo; cat";
  char *cat_argv[] = {sh, dash_c, script, nullptr};
  Spawn(&cat, cat_argv, 0);
  for (double end = NowUs() + 5e6;;) {
    struct termios now;
    if (tcgetattr(cat.fd, &now) == 0 && !(now.c_lflag & (ECHO | ICANON))) break;
    if (NowUs() > end) Die("stty raw -echo did not take effect");
    usleep(1000);
  }
  Settle(&cat, 100);

  std::vector<double> tp(static_cast<size_t>(n)), tc(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (i > 0 && i % 100 == 0) { /* Ctrl-U empties the answer before it is full */
      Type(&prog, "\x15", 1);
      Type(&cat, "\x15", 1);
      Settle(&prog, 30);
      Settle(&cat, 30);
    }
    unsigned char c = (unsigned char)('0' + i % 10);
    if (i % 2 == 0) {
      tp[i] = TimedEcho(&prog, c);
      tc[i] = TimedEcho(&cat, c);
    } else {
      tc[i] = TimedEcho(&cat, c);
      tp[i] = TimedEcho(&prog, c);
    }
  }
  kill(prog.pid, SIGTERM);
  Finish(&prog, nullptr);
  Finish(&cat, nullptr);
  const std::vector<double> r = Ratios(tp, tc);
  double p50p = Median(tp.data(), n), p99p = Percentile(tp.data(), n, 0.99);
  double p50c = Median(tc.data(), n), p99c = Percentile(tc.data(), n, 0.99);
  printf("%.1f %.1f %.1f %.1f", p50p, p99p, p50c, p99c);
  PrintRatios(r);
  printf("\n");
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) Die("usage: ptydrive capture|startup|dialogue|latency ...");
  signal(SIGPIPE, SIG_IGN);
  const char *mode = argv[1];
  if (strcmp(mode, "capture") == 0) return Capture(argc, argv);
  if (strcmp(mode, "startup") == 0) return Startup(argc, argv);
  if (strcmp(mode, "dialogue") == 0) return Dialogue(argc, argv);
  if (strcmp(mode, "latency") == 0) return Latency(argc, argv);
  Die("unknown mode");
  return 2;
}
