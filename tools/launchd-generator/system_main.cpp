#include "tools/launchd-generator/generator.h"

// The system manager's generator: the service job lists.
int main(int argc, char** argv) {
  return launchd_generator::generator_main(argc, argv, launchd_generator::job_manager_t::system);
}
