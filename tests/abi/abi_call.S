/* abi_call(struct abi_probe* p): calls p->fn with p->nwords 32-bit
 * argument words (p->words[0] first), with the callee-saved registers set
 * to known values, and records what the callee left: the stack pointer
 * (relative to where it was at the call), ebx, esi, edi, ebp, eax, edx,
 * the x87 status and control words, and st(0) popped when the x87 stack
 * holds a value (anything more is then cleared). Whatever the callee did to the stack, the caller's frame
 * is restored from static storage, so a wrong convention is reported, not
 * crashed on. 32-bit x86 only (GNU as, AT&T syntax; Linux or Windows). */
#if defined(_WIN32) || defined(__CYGWIN__)
#  define SYM(x) _##x
#else
#  define SYM(x) x
#endif

/* struct abi_probe offsets */
#define P_FN 0
#define P_NWORDS 4
#define P_WORDS 8   /* 16 words */
#define P_ESP 72    /* esp after the call minus esp at the call */
#define P_EBX 76
#define P_ESI 80
#define P_EDI 84
#define P_EBP 88
#define P_EAX 92
#define P_EDX 96
#define P_FSW 100    /* 16 bits: status word after the call */
#define P_FCW 102    /* 16 bits: control word after the call */
#define P_ST0 104   /* double */
#define P_FCW0 112  /* 16 bits: control word before the call */

  .text
  .globl SYM(abi_call)
SYM(abi_call):
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 20(%esp), %eax
  movl %eax, saved_p
  movl %esp, saved_esp
  fnstcw P_FCW0(%eax)
  movl P_NWORDS(%eax), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl P_WORDS(%eax,%ecx,4)
  jmp 1b
2:
  movl P_FN(%eax), %eax
  movl %eax, fn_ptr
  movl %esp, call_esp
  movl $0x5a5a1111, %ebx
  movl $0x5a5a2222, %esi
  movl $0x5a5a3333, %edi
  movl $0x5a5a4444, %ebp
  call *fn_ptr
  movl %esp, after_esp
  movl %eax, after_eax
  movl saved_p, %eax
  movl %ebx, P_EBX(%eax)
  movl %esi, P_ESI(%eax)
  movl %edi, P_EDI(%eax)
  movl %ebp, P_EBP(%eax)
  movl %edx, P_EDX(%eax)
  movl after_eax, %ecx
  movl %ecx, P_EAX(%eax)
  movl after_esp, %ecx
  subl call_esp, %ecx
  movl %ecx, P_ESP(%eax)
  fnstsw P_FSW(%eax)
  fnstcw P_FCW(%eax)
  /* A value on the x87 stack (TOP != 0) is popped into st0. */
  movw P_FSW(%eax), %cx
  andw $0x3800, %cx
  jz 3f
  fstpl P_ST0(%eax)
3:
  fninit
  fldcw P_FCW0(%eax)
  movl saved_esp, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret

  .data
  .align 4
saved_p: .long 0
saved_esp: .long 0
call_esp: .long 0
after_esp: .long 0
after_eax: .long 0
fn_ptr: .long 0

#if defined(__linux__) && defined(__ELF__)
  .section .note.GNU-stack,"",@progbits
#endif
