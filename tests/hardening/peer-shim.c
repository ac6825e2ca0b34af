// A shim for the real program (LD_PRELOAD) over the two ways it can learn who is at the
// other end of a connection: the kernel's socket diagnostics (a netlink socket) and the
// kernel's text tables /proc/net/tcp and tcp6.
//   $QV_PEER_BLOCK: a list of "netlink" and "tables"; each named way fails as it would on a
//   system without it (no such protocol, no such file).
//   $QV_PEER_LOG: a file to which every opening of a text table is appended, one line each.
// It takes itself out of LD_PRELOAD at load, so the programs the program starts run
// without it. Built by the test that uses it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

static int blockNetlink, blockTables, logFd = -1;

__attribute__((constructor)) static void setUp(void) {
  const char *block = getenv("QV_PEER_BLOCK");
  if (block) {
    blockNetlink = strstr(block, "netlink") != NULL;
    blockTables = strstr(block, "tables") != NULL;
  }
  const char *file = getenv("QV_PEER_LOG");
  if (file) logFd = (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  unsetenv("LD_PRELOAD");
}

// Whether opening `path` is to fail; notes the opening of a table.
static int refused(const char *path) {
  if (!path || strncmp(path, "/proc/net/tcp", 13) != 0) return 0;
  if (logFd >= 0) {
    char line[256];
    int n = snprintf(line, sizeof line, "%s\n", path);
    if (n > 0 && n < (int)sizeof line) syscall(SYS_write, logFd, line, (size_t)n);
  }
  if (!blockTables) return 0;
  errno = ENOENT;
  return 1;
}

#define REAL(name)                      \
  static __typeof__(name) *real_##name; \
  if (!real_##name) real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

int socket(int domain, int type, int protocol) {
  REAL(socket);
  if (domain == AF_NETLINK && blockNetlink) {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  return real_socket(domain, type, protocol);
}

static mode_t modeOf(int flags, va_list args) { return (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0; }

int open(const char *path, int flags, ...) {
  REAL(open);
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return refused(path) ? -1 : real_open(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  REAL(open64);
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return refused(path) ? -1 : real_open64(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return refused(path) ? -1 : real_openat(dir, path, flags, mode);
}

int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);

int __open_2(const char *path, int flags) {
  REAL(__open_2);
  return refused(path) ? -1 : real___open_2(path, flags);
}

int __open64_2(const char *path, int flags) {
  REAL(__open64_2);
  return refused(path) ? -1 : real___open64_2(path, flags);
}

FILE *fopen(const char *path, const char *mode) {
  REAL(fopen);
  return refused(path) ? NULL : real_fopen(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  REAL(fopen64);
  return refused(path) ? NULL : real_fopen64(path, mode);
}
