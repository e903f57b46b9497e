/*
 * Keeps the state that job control shares with the unit generators as plain files under a state
 * folder. Each unloaded unit is a zero-length mark at <folder>/unloaded/<system|user>/<unit>.
 * Marks are created with their folders on demand, removed one by one, and listed by name. The
 * open-files limit is one "SOFT HARD" line in <folder>/maxfiles, which is written whole and read
 * back strictly.
 */
#include "platform/systemd/job_state_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/base/unique_fd.h"
#include "platform/foundation/directory_entries.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_writing.h"

namespace platform::systemd {
namespace {

constexpr mode_t shared_folder_mode = 0755;
constexpr mode_t shared_file_mode = 0644;
// Two 20-digit counts, a space and a newline make 42 bytes, so a longer file can't hold a valid
// limit.
constexpr std::size_t max_limit_text = 64;

std::string marks_folder(const std::string& state_folder, job_manager_t manager) {
  return state_folder + "/unloaded/" + manager_name(manager);
}

bool make_folder(const std::string& path) {
  // An existing folder counts as success, so repeated marks reuse it; the state folder itself is
  // never created here.
  return ::mkdir(path.c_str(), shared_folder_mode) == 0 || errno == EEXIST;
}

// A unit name never holds "/", but a mark must not land elsewhere whatever the caller passes.
bool usable_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Parses a leading decimal count and drops it from text. With no digits, a sign or leading space,
// or a value past 2^64-1, it gives nothing and leaves text unchanged.
std::optional<std::uint64_t> read_count(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

const char* manager_name(job_manager_t manager) {
  return manager == job_manager_t::system ? "system" : "user";
}

bool mark_unloaded(const std::string& state_folder, job_manager_t manager,
                   const std::string& unit) {
  if (!usable_file_name(unit) || !make_folder(state_folder + "/unloaded") ||
      !make_folder(marks_folder(state_folder, manager))) {
    return false;
  }
  const std::string path = marks_folder(state_folder, manager) + "/" + unit;
  // O_CREAT without O_TRUNC means marking a marked unit just reopens the file and succeeds.
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
  const unique_fd_t mark(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, shared_file_mode));
  return static_cast<bool>(mark);
}

bool clear_unloaded_mark(const std::string& state_folder, job_manager_t manager,
                         const std::string& unit) {
  if (!usable_file_name(unit)) return false;
  const std::string path = marks_folder(state_folder, manager) + "/" + unit;
  // A mark that is already gone counts as cleared.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::set<std::string> unloaded_units(const std::string& state_folder, job_manager_t manager) {
  const unique_fd_t folder(
      ::open(marks_folder(state_folder, manager).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A missing folder means no unit of this manager was marked; it and a listing error both give an
  // empty set.
  if (!folder) return {};
  const auto names = directory_entries::names(folder.get());
  if (!names) return {};
  return {names->begin(), names->end()};
}

bool write_open_files_limit(const std::string& state_folder, open_files_limit_t limit) {
  return file_writing::write_atomically(
      state_folder + "/maxfiles",
      std::to_string(limit.soft) + " " + std::to_string(limit.hard) + "\n");
}

std::optional<open_files_limit_t> read_open_files_limit(const std::string& state_folder) {
  const auto contents = file_manager::contentsAtPath(state_folder + "/maxfiles");
  if (!contents || contents->size() > max_limit_text) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(contents->data()), contents->size());
  const auto soft = read_count(text);
  if (!soft || !text.starts_with(' ')) return std::nullopt;
  text.remove_prefix(1);
  const auto hard = read_count(text);
  // Accepts "SOFT HARD" with or without one trailing newline. For example, "1024 4096\n" gives
  // {1024, 4096}, while "4096 1024" and "1024 4096 " give nothing.
  if (!hard || (text != "\n" && !text.empty()) || *soft > *hard) return std::nullopt;
  return open_files_limit_t{*soft, *hard};
}

}  // namespace platform::systemd
