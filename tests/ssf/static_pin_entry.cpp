// A PIN-entry program that the system runs with nothing but its own file:
// no loader, no library. Started in a folder beside the PIN file `pin`, it
// prints ../pin. Built as another account's loader (PLANTED), it first
// appends a line "nobody" to ../victim, where the tests look for code of
// another account that ran as root.
#include <asm/unistd.h>
#include <fcntl.h>

namespace {

long Call(long number, long first, long second, long third) {
#if defined(__x86_64__)
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(first), "S"(second), "d"(third) : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = first;
  register long x1 asm("x1") = second;
  register long x2 asm("x2") = third;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
#else
#error "no system call is written for this machine"
#endif
}

[[noreturn]] void Exit(int status) {
  for (;;) Call(__NR_exit_group, status, 0, 0);
}

}  // namespace

// The system enters here with the stack as no call leaves it on x86-64: it
// is aligned again for the code below.
#if defined(__x86_64__)
#define ENTRY_ALIGNED __attribute__((force_align_arg_pointer))
#else
#define ENTRY_ALIGNED
#endif

extern "C" [[noreturn]] ENTRY_ALIGNED void _start() {
#ifdef PLANTED
  const long victim = Call(__NR_openat, AT_FDCWD, reinterpret_cast<long>("../victim"), O_WRONLY | O_APPEND);
  if (victim < 0 || Call(__NR_write, victim, reinterpret_cast<long>("nobody\n"), 7) != 7) Exit(3);
#endif
  const long pin = Call(__NR_openat, AT_FDCWD, reinterpret_cast<long>("../pin"), O_RDONLY);
  if (pin < 0) Exit(2);
  char buffer[512];
  for (;;) {
    const long got = Call(__NR_read, pin, reinterpret_cast<long>(buffer), sizeof buffer);
    if (got < 0) Exit(2);
    if (got == 0) Exit(0);
    if (Call(__NR_write, 1, reinterpret_cast<long>(buffer), got) != got) Exit(2);
  }
}
