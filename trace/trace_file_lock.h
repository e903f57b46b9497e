#pragma once

// Takes the exclusive lock on the trace file for one line. Anyone who can open the file can take
// its lock and keep it, so another holder is waited for only a short while, and not at all when
// patient is false (the lines before were already kept out: each further line then costs one
// try, not a whole wait). Returns false when another still holds the lock; true when it was
// taken, or when the file cannot be locked at all (lines then go on unlocked, as they always
// did there).
bool trace_file_lock(int fd, bool patient);
