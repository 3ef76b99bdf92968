// The 32-bit Windows call thunk of driver_call.h:
//   uint32_t velkor_call_stdcall(function, slots, count, balanced)
// pushes count 32-bit slots (the last one first), calls function, and then
// puts the stack pointer back where it was before the arguments went on,
// whatever the callee removed. *balanced is 1 when the callee removed exactly
// its arguments, 0 otherwise. A pad between the saved registers and the
// arguments keeps them safe from a callee that removes up to 32 bytes more.
#if defined(_WIN32) && defined(__i386__)
__asm__(
    ".text\n"
    ".globl _velkor_call_stdcall\n"
    ".def _velkor_call_stdcall; .scl 2; .type 32; .endef\n"
    "_velkor_call_stdcall:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  subl $32, %esp\n"
    "  movl 12(%ebp), %esi\n"  // slots
    "  movl 16(%ebp), %ecx\n"  // count
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  leal -44(%ebp), %ecx\n"  // the stack pointer before the arguments
    "  xorl %edx, %edx\n"
    "  cmpl %ecx, %esp\n"
    "  sete %dl\n"
    "  movl %ecx, %esp\n"
    "  movl 20(%ebp), %ecx\n"
    "  movl %edx, (%ecx)\n"
    "  addl $32, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
#endif
