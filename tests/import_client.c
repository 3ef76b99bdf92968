/* A plain C application linked against the library's import library. */
#include <stdio.h>

#include <velkor4.h>

int main(void) {
  const VK_MODULE_SLOT* modules = GetDllList();
  if (modules == NULL || modules[0].handle != NULL) {
    puts("import client: unexpected module table");
    return 1;
  }
  if (CloseCom(7) != VK_CLOSE_NOT_OPEN || ReadTMdata(0, NULL, NULL, 7) != VK_PORT_NOT_OPEN) {
    puts("import client: unexpected results on a closed port");
    return 1;
  }
  puts("import client: exports resolved through the import library");
  return 0;
}
