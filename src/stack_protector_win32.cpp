// The stack protector's side of the program on Windows, in place of GCC's
// libssp: the cookie that -fstack-protector-strong checks, seeded once per
// process before any protected function runs, and the two calls for a check
// that failed, each a fail-fast.
//
// libssp ends a failed check with an illegal instruction, an ordinary
// exception: in a window procedure run for a message sent from another
// thread the system's callback dispatch swallows it, and the program runs on
// with its stack corrupt. The fail-fast interrupt is swallowed by nothing.
// libssp stays on the link line for its checked copies (__memcpy_chk and
// kin, which call __chk_fail here); its own cookie, its seeding and its
// failure calls are never taken from it, as this file defines them.
//
// Built without the protector (CMakeLists.txt): the seeding runs before
// the cookie holds its value, and the failure calls on a smashed stack.
#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>

namespace {

[[noreturn]] void fail_fast(unsigned code) {
  __asm__ volatile("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}

}  // namespace

extern "C" {

std::uintptr_t __stack_chk_guard = 0;

// GNU's attribute, as mingw-w64's string.h declares __chk_fail with it.
__attribute__((noreturn)) void __stack_chk_fail() { fail_fast(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE); }

// A checked copy or print (_FORTIFY_SOURCE) that found its destination
// too small.
__attribute__((noreturn)) void __chk_fail() { fail_fast(FAST_FAIL_RANGE_CHECK_FAILURE); }

}  // extern "C"

namespace {

// RtlGenRandom (advapi32's SystemFunction036): the system's generator
// without a cryptographic provider. On Windows advapi32 hands it to
// cryptbase and bcryptprimitives' ProcessPrng, the generator behind
// BCryptGenRandom too: a few small system DLLs and no provider. Under Wine
// it adds advapi32, sechost and ucrtbase to a trivial program's 4 modules.
// CryptGenRandom, libssp's source, adds rsaenh, crypt32, bcrypt, user32 and
// more (16 modules under Wine, and twice a trivial program's start there).
// BCryptGenRandom loads bcrypt on top of advapi32's three under Wine; Wine 8
// has no bcryptprimitives to take ProcessPrng from. The process's own values
// (time, ids, counters, addresses) load nothing, but whoever knows roughly
// when and where the program started can guess much of them, and a cookie
// is worth what it takes to guess it.
//
// A seed that cannot be made stops the program rather than leave a cookie
// everyone knows.
__attribute__((no_stack_protector)) void seed_stack_cookie() {
  std::uintptr_t seed = 0;
  if (!RtlGenRandom(&seed, sizeof seed)) fail_fast(FAST_FAIL_GS_COOKIE_INIT);
  __stack_chk_guard = seed;
}

// The C start calls the .CRT$XI table before the C++ constructors (and before
// main, and everything they call): the first code of the program's own that
// runs, as no thread-local of it needs a TLS callback. Nothing else refers to
// the seeding, so without this entry it is not in the image at all.
__attribute__((section(".CRT$XIB"), used)) void (*const SEED_STACK_COOKIE)() = seed_stack_cookie;

}  // namespace
