/* A client built for the MSVC ABI without any C runtime: it links against
   VELKOR4.lib (made from the module definition) and kernel32 only, calls
   exports through the undecorated imports and reports by its exit code. */
#include <velkor4.h>

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void Say(const char* text) {
  unsigned long length = 0, written = 0;
  while (text[length] != 0) ++length;
  WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

void __cdecl start(void) {
  static const unsigned char abc_md5[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                            0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  unsigned char digest[16];
  int i;
  if (softMD5((const unsigned char*)"abc", 3, digest) != VK_OK) {
    Say("msvc consumer: softMD5 failed\n");
    ExitProcess(1);
  }
  for (i = 0; i < 16; ++i) {
    if (digest[i] != abc_md5[i]) {
      Say("msvc consumer: wrong MD5\n");
      ExitProcess(1);
    }
  }
  if (CloseCom(7) != VK_CLOSE_NOT_OPEN || ReadID(digest, 7) != VK_PORT_NOT_OPEN) {
    Say("msvc consumer: unexpected result on a closed port\n");
    ExitProcess(1);
  }
  Say("msvc consumer: exports called through VELKOR4.lib\n");
  ExitProcess(0);
}
