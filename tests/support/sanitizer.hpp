// The tests under AddressSanitizer: whether they run under it, which cannot
// work inside a capped address space, and quieting its leak check in a child
// that ends the program without releasing, as the programs do by design.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TEST_SUPPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_SUPPORT_ASAN 1
#endif
#endif
#ifdef TEST_SUPPORT_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace test_support {

#ifdef TEST_SUPPORT_ASAN
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif

// Called first in a child that is meant to end the program without
// releasing what it holds.
inline void endsWithoutReleasing() {
#ifdef TEST_SUPPORT_ASAN
  __lsan_disable();
#endif
}

}  // namespace test_support
