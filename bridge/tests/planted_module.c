/* Stands for code that another account names as a token module: loading it
   writes the effective user id it runs with to the file named by
   VELKOR_TEST_PLANTED_MARK. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void Loaded(void) {
  const char* path = getenv("VELKOR_TEST_PLANTED_MARK");
  FILE* mark = path != NULL ? fopen(path, "w") : NULL;
  if (mark == NULL) return;
  fprintf(mark, "loaded with euid %d\n", (int)geteuid());
  fclose(mark);
}
