#include "platform/foundation/xml_list_check.h"

namespace platform::xml_list {
namespace {

class scan_t {
 public:
  scan_t(std::string_view text, std::size_t max_depth, std::uint64_t max_nodes)
      : text_(text), max_depth_(max_depth), max_nodes_(max_nodes) {}

  // Text between markup is libplist's to refuse or to read as a value: only markup counts.
  verdict_t run() {
    for (;;) {
      at_ = text_.find('<', at_);
      if (at_ == std::string_view::npos) return verdict_t::ok;
      ++at_;
      const verdict_t verdict = markup();
      if (verdict != verdict_t::ok) return verdict;
    }
  }

 private:
  bool starts(std::string_view prefix) const { return text_.substr(at_).starts_with(prefix); }

  // From the opening quote to just past the closing one.
  bool skip_quoted() {
    const std::size_t closing = text_.find('"', at_ + 1);
    if (closing == std::string_view::npos) return false;
    at_ = closing + 1;
    return true;
  }

  // To the first of the characters outside quoted values.
  bool find_outside_quotes(std::string_view characters) {
    while (at_ < text_.size()) {
      if (text_[at_] == '"') {
        if (!skip_quoted()) return false;
      } else if (characters.find(text_[at_]) != std::string_view::npos) {
        return true;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // Just past the first occurrence of end, quoted values skipped when quoted.
  bool skip_past(std::string_view end, bool quoted) {
    while (at_ < text_.size()) {
      if (starts(end)) {
        at_ += end.size();
        return true;
      }
      if (quoted && text_[at_] == '"') {
        if (!skip_quoted()) return false;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // What follows a '<'.
  verdict_t markup() {
    bool finished = true;
    if (starts("?")) {
      finished = skip_past("?>", true);
    } else if (starts("!--")) {
      at_ += 3;
      finished = skip_past("-->", false);
    } else if (starts("![CDATA[")) {
      finished = skip_past("]]>", false);
    } else if (starts("!DOCTYPE")) {
      finished = skip_doctype();
    } else if (starts("!")) {
      finished = false;
    } else {
      return tag();
    }
    return finished ? verdict_t::ok : verdict_t::malformed;
  }

  // Up to its '>', or with an internal subset up to "]>".
  bool skip_doctype() {
    at_ += 8;
    if (!find_outside_quotes("[>")) return false;
    if (text_[at_] == '[') return skip_past("]>", true);
    ++at_;
    return true;
  }

  // The name ends at a space or an angle bracket; quoted values may follow up to the '>'.
  verdict_t tag() {
    const std::size_t name_begin = at_;
    const std::size_t name_end = text_.find_first_of(" \t\r\n<>", at_);
    if (name_end == std::string_view::npos) return verdict_t::malformed;
    at_ = name_end;
    if (!find_outside_quotes("<>") || text_[at_] != '>') return verdict_t::malformed;
    const bool empty = text_[at_ - 1] == '/';
    ++at_;
    std::string_view name = text_.substr(name_begin, name_end - name_begin);
    if (empty && name.ends_with('/')) name.remove_suffix(1);
    if (name == "/array" || name == "/dict") {
      if (depth_ == 0) return verdict_t::malformed;
      --depth_;
      return verdict_t::ok;
    }
    if (name.starts_with('/') || name == "plist") return verdict_t::ok;
    if (++nodes_ > max_nodes_) return verdict_t::too_many;
    if (depth_ + 1 > max_depth_) return verdict_t::too_deep;
    if (!empty && (name == "array" || name == "dict")) ++depth_;
    return verdict_t::ok;
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::uint64_t max_nodes_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;  // arrays and dictionaries open
  std::uint64_t nodes_ = 0;
};

}  // namespace

verdict_t check(std::string_view text, std::size_t max_depth, std::uint64_t max_nodes) {
  return scan_t(text, max_depth, max_nodes).run();
}

}  // namespace platform::xml_list
