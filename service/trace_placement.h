#pragma once

#include "trace/string.h"

// The trace directory + "/" + name, or a copy of the directory when name is empty. Not
// normalised: a directory ending in "/" gives a double slash.
string_t join(const string_t& name);

// Chooses the process-wide trace directory: the layout's log folder (with a trailing "/") when the
// system trace file can be opened there, else the first of ".velmora" in the home directory of
// the user (the console user for root), in HOME and in "/tmp" that can be created and probed and
// that no one else can change. False, with the directory left empty, when none can be used.
bool choose_trace_directory();
