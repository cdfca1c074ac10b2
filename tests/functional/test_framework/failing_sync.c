/* Loaded into a node with LD_PRELOAD: the next sync of a chain store's data
 * file (data.mdb) fails with EIO once the file named by KAVREL_FAIL_SYNC_ARM
 * exists, as a disk that failed to write back some of the file's pages makes
 * it. Linux reports such an error once: the sync after it succeeds although
 * the pages it lost never reach the disk, so the arming file is removed by
 * the sync it fails. Every other sync, and every other file, is untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static int is_store_file(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof(target) - 1);
  if (length <= 0) return 0;
  target[length] = '\0';
  const char* name = strrchr(target, '/');
  return name != NULL && strcmp(name, "/data.mdb") == 0;
}

/* Whether this sync is the one to fail: armed, and the arming consumed. */
static int fails_now(void) {
  const char* arm = getenv("KAVREL_FAIL_SYNC_ARM");
  return arm != NULL && unlink(arm) == 0;
}

static int sync_through(const char* name, int fd) {
  if (is_store_file(fd) && fails_now()) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
  return real(fd);
}

int fdatasync(int fd) { return sync_through("fdatasync", fd); }

int fsync(int fd) { return sync_through("fsync", fd); }
