// Preloaded into the adapter by fault_test.sh: every request for an unnamed
// temporary file fails as it does on a file system that has none.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*OpenAt)(int, const char*, int, ...);

static int openOrRefuse(const char* real, int dir, const char* path, int flags, va_list ap) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  OpenAt next = (OpenAt)dlsym(RTLD_NEXT, real);
  if (next == 0) {
    errno = ENOSYS;
    return -1;
  }
  if ((flags & O_CREAT) != 0) return next(dir, path, flags, va_arg(ap, int));
  return next(dir, path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int r = openOrRefuse("openat", dir, path, flags, ap);
  va_end(ap);
  return r;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int r = openOrRefuse("openat64", dir, path, flags, ap);
  va_end(ap);
  return r;
}
