#pragma once

#include <sys/types.h>

#include <cstddef>

#include "trace/trace.h"

// Pieces of the trace writer shared by its source files.

// The component name printed in column 9.
const char* trace_component();

enum class trace_append_t { written, not_open, lost };

// Opens the record's file when it is not open yet (not_open when that fails), then appends one
// formatted line under the file lock and trims the file when it grew too large.
// A line that finds the lock held by another process past a short wait is lost and counted;
// the next line that gets the lock is preceded by a warning with the count, written as name.
trace_append_t trace_append(trace_file_t& record, const char* line, std::size_t length,
                            const char* name);

// The size after which the file is trimmed, and how much of its end a trim keeps.
inline constexpr off_t trace_trim_threshold = 0x100000;
inline constexpr off_t trace_trim_keep = 0xE6667;
