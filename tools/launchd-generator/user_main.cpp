#include "tools/launchd-generator/generator.h"

// The user manager's generator: the agent job lists, in every user's manager.
int main(int argc, char** argv) {
  return launchd_generator::generator_main(argc, argv, launchd_generator::job_manager_t::user);
}
