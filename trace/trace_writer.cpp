/*
 * Formats one trace line and hands it to trace_append on the current record; the level entry
 * points go through write_traced, which drops the line when the trace is disabled and otherwise
 * writes it under the trace's name. A file that cannot be opened is reported on stderr, and an
 * explode-level line then returns without aborting.
 */
#include "trace/trace_writer.h"

#include <cstdio>
#include <cstdlib>

#include "trace/trace_line.h"

namespace {

void report_logging_error() {
  std::fputs("Logging error.", stderr);
}

void write_traced(trace_t& trace, int level, const char* format, va_list args) {
  if (!trace.enabled) return;
  trace_write(trace_record(), level, trace_name(trace), format, args);
}

}  // namespace

void trace_write(trace_file_t* record, int level, const char* name, const char* format,
                 va_list args) {
  // Formatting first lets one hold of the record's mutex both open the file and append.
  char line[trace_line_capacity];
  const std::size_t length = format_trace_line(line, level, name, format, args);
  const trace_append_t appended = trace_append(*record, line, length, name);
  if (appended == trace_append_t::not_open) {
    report_logging_error();
    return;
  }
  // The abort comes after the append, so the explode line is already written, or counted as lost,
  // when the process ends.
  if (level == trace_explode) std::abort();
}

void trace_info(trace_t& trace, const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_traced(trace, trace_level_info, format, args);
  va_end(args);
}

void trace_warning(trace_t& trace, const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_traced(trace, trace_level_warning, format, args);
  va_end(args);
}

void trace_error(trace_t& trace, const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_traced(trace, trace_level_error, format, args);
  va_end(args);
}
