// A broken property ends the harness with the line that states it, so a crash found by the
// fuzzer says which property broke.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void check(bool ok, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "property broken at %s:%d\n", file, line);
  std::abort();
}

}  // namespace fuzz
