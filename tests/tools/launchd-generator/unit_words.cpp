#include "tests/tools/launchd-generator/unit_words.h"

#include <sstream>

namespace test_support {
namespace {

std::optional<char> c_escape(const std::string& text, std::size_t& i) {
  const char c = text[i++];
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case '\\':
    case '"':
    case '\'':
    case ' ':
      return c;
    case 'x': {
      if (i + 2 > text.size()) return std::nullopt;
      const int value = std::stoi(text.substr(i, 2), nullptr, 16);
      i += 2;
      return value == 0 ? std::nullopt : std::optional<char>(static_cast<char>(value));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<std::string>> split_words(const std::string& value) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    char quote = 0;
    while (i < value.size() && (quote != 0 || value[i] != ' ')) {
      const char c = value[i++];
      if (c == '\\') {
        if (i >= value.size()) return std::nullopt;
        const auto escaped = c_escape(value, i);
        if (!escaped) return std::nullopt;
        word += *escaped;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    }
    if (quote != 0) return std::nullopt;
    words.push_back(word);
  }
  return words;
}

// Each "XX" read as one "X"; nothing when a lone X is left (a specifier or variable).
std::optional<std::string> undoubled(const std::string& word, char x) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == x && (i + 1 >= word.size() || word[++i] != x)) return std::nullopt;
    out += word[i];
  }
  return out;
}

}  // namespace

std::optional<command_t> read_exec_start(const std::string& value) {
  auto words = split_words(value);
  if (!words || words->empty()) return std::nullopt;
  for (auto& word : *words) {
    auto plain = undoubled(word, '%');
    if (!plain) return std::nullopt;
    word = *plain;
  }
  command_t command;
  const bool own_argv0 = words->front().starts_with('@');
  command.path = own_argv0 ? words->front().substr(1) : words->front();
  if (!command.path.starts_with('/')) return std::nullopt;
  for (std::size_t i = own_argv0 ? 1 : 0; i < words->size(); ++i) {
    auto argument = undoubled((*words)[i], '$');
    if (!argument) return std::nullopt;
    command.argv.push_back(*argument);
  }
  return command;
}

std::optional<std::string> unit_setting(const std::string& unit_text, const std::string& key) {
  std::istringstream lines(unit_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

}  // namespace test_support
