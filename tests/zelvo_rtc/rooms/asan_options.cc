// The DTLS and OpenSSL one-time allocations are recognised by the suppressions only from a full
// stack: those libraries have no frame pointers, so the fast unwinder stops inside them.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
