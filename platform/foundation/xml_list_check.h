#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A look at an XML property list before libplist parses it, reading its markup as libplist does.
// libplist builds the tree without recursion but frees it recursively, after a parse error too,
// so a list nested deep enough overflows the stack; what libplist skips (comments, quoted values,
// processing instructions, document types, character data) is skipped here the same way, so
// that nothing hides an opening tag from the count or shows it a closing one.
namespace platform::xml_list {

enum class verdict_t {
  ok,
  malformed,  // markup that libplist would not finish reading either
  too_deep,   // an element more than max_depth levels down, leaves included
  too_many,   // more than max_nodes elements
};

verdict_t check(std::string_view text, std::size_t max_depth, std::uint64_t max_nodes);

}  // namespace platform::xml_list
