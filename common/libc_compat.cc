// C library data that the static C++ runtime refers to and older C libraries
// (before 2.32) lack; linked into the programs only when building for those.
extern "C" {
// The C library sets this when it knows the process has one thread, and the
// C++ runtime then skips atomic operations. 0 says "maybe threads": always
// true, merely slower where it matters (reference counts of exceptions).
char __libc_single_threaded = 0;
}
