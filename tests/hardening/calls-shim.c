// A recording shim for the real program (LD_PRELOAD): every file the program opens by name,
// every write, flush and close on such a file, and every rename and link, appended to the
// file named by $QV_CALLS_LOG, one tab-separated line per call that succeeded:
//   open <fd> <path>  |  write <fd>  |  fsync <fd>  |  close <fd>  |  rename <from> <to>
// It takes itself out of LD_PRELOAD at load, so the programs the program starts (the
// browser) run without it. Built by the test that uses it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define TRACKED 65536

static int logFd = -1;
static unsigned char tracked[TRACKED];

__attribute__((constructor)) static void setUp(void) {
  const char *file = getenv("QV_CALLS_LOG");
  if (file) logFd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  unsetenv("LD_PRELOAD");
}

static void note(const char *format, ...) {
  if (logFd < 0) return;
  char line[8192];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0) return;
  if (n >= (int)sizeof line) n = (int)sizeof line - 1;
  // One write per line: O_APPEND keeps lines whole and in the order the calls returned.
  syscall(SYS_write, logFd, line, (size_t)n);
}

static int isTracked(int fd) { return fd >= 0 && fd < TRACKED && tracked[fd]; }

static int opened(int fd, const char *path) {
  if (fd >= 0 && fd < TRACKED && fd != logFd) {
    tracked[fd] = 1;
    note("open\t%d\t%s\n", fd, path);
  }
  return fd;
}

// The next definition of `name`: libc's own.
#define REAL(name)                                  \
  static __typeof__(name) *real_##name;             \
  if (!real_##name) real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

// The checked forms of open that fortified callers use.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);

static mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
  REAL(open);
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return opened(real_open(path, flags, mode), path);
}

int open64(const char *path, int flags, ...) {
  REAL(open64);
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return opened(real_open64(path, flags, mode), path);
}

int openat(int dir, const char *path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return opened(real_openat(dir, path, flags, mode), path);
}

int __open_2(const char *path, int flags) {
  REAL(__open_2);
  return opened(real___open_2(path, flags), path);
}

int __open64_2(const char *path, int flags) {
  REAL(__open64_2);
  return opened(real___open64_2(path, flags), path);
}

ssize_t write(int fd, const void *data, size_t size) {
  REAL(write);
  ssize_t n = real_write(fd, data, size);
  if (n > 0 && isTracked(fd)) note("write\t%d\n", fd);
  return n;
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t at) {
  REAL(pwrite64);
  ssize_t n = real_pwrite64(fd, data, size, at);
  if (n > 0 && isTracked(fd)) note("write\t%d\n", fd);
  return n;
}

ssize_t writev(int fd, const struct iovec *parts, int count) {
  REAL(writev);
  ssize_t n = real_writev(fd, parts, count);
  if (n > 0 && isTracked(fd)) note("write\t%d\n", fd);
  return n;
}

int fsync(int fd) {
  REAL(fsync);
  int done = real_fsync(fd);
  if (done == 0 && isTracked(fd)) note("fsync\t%d\n", fd);
  return done;
}

int fdatasync(int fd) {
  REAL(fdatasync);
  int done = real_fdatasync(fd);
  if (done == 0 && isTracked(fd)) note("fsync\t%d\n", fd);
  return done;
}

int close(int fd) {
  REAL(close);
  if (isTracked(fd)) {
    tracked[fd] = 0;
    note("close\t%d\n", fd);
  }
  return real_close(fd);
}

int rename(const char *from, const char *to) {
  REAL(rename);
  int done = real_rename(from, to);
  if (done == 0) note("rename\t%s\t%s\n", from, to);
  return done;
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
  REAL(renameat);
  int done = real_renameat(fromDir, from, toDir, to);
  if (done == 0) note("rename\t%s\t%s\n", from, to);
  return done;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) {
  REAL(renameat2);
  int done = real_renameat2(fromDir, from, toDir, to, flags);
  if (done == 0) note("rename\t%s\t%s\n", from, to);
  return done;
}

int link(const char *from, const char *to) {
  REAL(link);
  int done = real_link(from, to);
  if (done == 0) note("rename\t%s\t%s\n", from, to);
  return done;
}
