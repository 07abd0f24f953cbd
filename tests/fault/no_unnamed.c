// Preloaded into the adapter by fault_test.sh: every request for an unnamed
// temporary file fails as it does on a file system that has none.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*OpenAt)(int, const char*, int, ...);

int openat(int dir, const char* path, int flags, ...) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  OpenAt next = (OpenAt)dlsym(RTLD_NEXT, "openat");
  if (next == 0) {
    errno = ENOSYS;
    return -1;
  }
  if ((flags & O_CREAT) == 0) return next(dir, path, flags);
  va_list ap;
  va_start(ap, flags);
  int mode = va_arg(ap, int);
  va_end(ap);
  return next(dir, path, flags, mode);
}

// The same call under its large-file name.
int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));
