/* Fake helpers for the client library's benchmarks: shell scripts in a
   directory of their own, which MOSSGROVE_HELPERS_DIR points at. */
#ifndef BENCH_FAKE_HELPERS_H
#define BENCH_FAKE_HELPERS_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

/* Writes dir/name, a shell script running body. */
static void fake_helper(const char *dir, const char *name, const char *body) {
  char path[512];
  FILE *f;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "w");
  if (!f) return;
  fprintf(f, "#!/bin/sh\n%s\n", body);
  fclose(f);
  chmod(path, 0755);
}

/* Removes the directory and the fakes in it; 0 when it went. */
static int remove_fakes(const char *dir) {
  char cmd[600];
  snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
  return system(cmd) == 0 ? 0 : 1;
}

#endif
