// Included before every source of the WebAssembly build: what this
// toolchain's C++ library does not have yet (std::bit_cast), so that the
// engine's sources build unchanged.
#pragma once

#ifdef __cplusplus
#include <type_traits>
#include <version>

#if !defined(__cpp_lib_bit_cast)
namespace std {
// The bytes of from as a To, for trivially copyable types of one size.
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
} // namespace std
#endif
#endif
