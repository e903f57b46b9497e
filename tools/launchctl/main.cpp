// Stand-in for /bin/launchctl, with a small state store in place of launchd.

#include <cstdio>

#include "platform/layout/system_layout.h"
#include "tools/journal/standin.h"
#include "tools/launchctl/launchctl.h"

int main(int argc, char** argv) {
  return standin::run_standin("/bin/launchctl", {standin::launchctl::usage_text}, argc, argv,
                              [](const std::vector<std::string>& arguments) {
                                const char* directory = platform::system_layout().launchd_state;
                                const auto store = standin::job_store_t::open(directory);
                                if (!store) {
                                  std::fprintf(stderr, "launchctl: cannot open %s\n", directory);
                                  return 1;
                                }
                                return standin::launchctl::run(*store, arguments);
                              });
}
