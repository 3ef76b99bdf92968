/* A program of an integrator's, built against an installed VELKOR4: the
   header and version header from include/, the library found through the
   CMake package, pkg-config or the import library. Calls exports that need
   no card and checks their answers. */
#include <stdio.h>
#include <string.h>

#include <velkor4.h>
#include <velkor4_version.h>

int main(void) {
  static const unsigned char abc_md5[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                            0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  unsigned char digest[16];
  VK_RESULT result = softMD5((const unsigned char*)"abc", 3, digest);
  if (result != VK_OK || memcmp(digest, abc_md5, sizeof digest) != 0) {
    printf("consumer: softMD5 gave %s\n", VK_ResultText(result));
    return 1;
  }
  result = CloseCom(7);
  if (result != VK_CLOSE_NOT_OPEN) {
    printf("consumer: CloseCom(7) gave %s\n", VK_CloseResultText(result));
    return 1;
  }
  result = ReadID(digest, 7);
  if (result != VK_PORT_NOT_OPEN) {
    printf("consumer: ReadID on a closed port gave %s\n", VK_ResultText(result));
    return 1;
  }
  if (GetDllList() == NULL) {
    puts("consumer: no module table");
    return 1;
  }
  printf("consumer: VELKOR4 %s headers, exports answer as documented (%s)\n",
         VELKOR4_VERSION_STRING, VK_ResultText(result));
  return 0;
}
