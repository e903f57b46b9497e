#pragma once

#include <cstddef>
#include <functional>

// The wait of kill_bundle_by_path after the kill: every 0.2 s, while less than 5 s have passed and
// processes of the bundle remain, they are counted again. True when none remained at the last
// count.
bool polled_until_none_left(const std::function<std::size_t()>& count_processes);
