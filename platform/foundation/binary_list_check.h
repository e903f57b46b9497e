#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A look at a binary property list before libplist parses it. libplist's parser recurses once
// per nesting level, parses a shared object again at every reference and keeps a string only up
// to its first NUL; each of these is refused here first, without recursion.
namespace platform::binary_list {

// Levels from the top object down to the deepest leaf, both included.
inline constexpr std::size_t max_depth = 64;
// No message expands to more objects than a frame without shared objects could hold.
inline constexpr std::size_t max_expanded_objects = 1024 * 1024;

// A frame's bounds by default. A list from a file may be held to fewer objects (never more), and
// its texts may hold a NUL, which its readers take whole.
struct limits_t {
  std::uint64_t max_objects = max_expanded_objects;
  bool texts_with_nul = false;
};

enum class verdict_t {
  ok,
  malformed,      // not a binary list whose objects can be followed, or one with a cycle
  too_deep,       // nested deeper than max_depth
  too_expanded,   // more than max_objects once shared objects are counted each time
  text_with_nul,  // a string (a dictionary key included) holds a NUL, where none may
};

verdict_t check(std::span<const std::uint8_t> bytes, const limits_t& limits = {});

}  // namespace platform::binary_list
