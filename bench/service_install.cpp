// A full application install of a 50 MiB bundle, and the bundle copy alone. Writes to
// /Applications and /Library: run it inside the throwaway root,
//   tests/sandbox/velmora-sandbox --build BUILD -- BUILD/bin/bench_service_install
// The install's wall time splits into the fixed 1.0 s pause, the CPU time of the tools it runs
// (children_cpu_s) and of the helper itself (own_cpu_s); the rest is waiting on the disk and on
// process start-up.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/authorization/external_form.h"
#include "platform/authorization/session_token.h"
#include "platform/foundation/file_manager.h"
#include "service/helper_tool.h"
#include "tools/authorization-agent/scenario.h"

namespace {

namespace fm = platform::file_manager;
namespace authorization = platform::authorization;

// The source bundle is rebuilt at start-up and removed first, so anything already at this path is
// replaced.
constexpr const char* kSource = "/home/alice/Velmora.app";
constexpr int kMiB = 1024 * 1024;
// Fifty 1 MiB resource files make the 50 MiB bundle, so BM_CopyBundle counts 50 × 1,048,576 =
// 52,428,800 bytes per iteration.
constexpr int kBlobs = 50;
// The install's pause is taken as this value and not measured; it is subtracted from the wall time
// to give waiting_s.
constexpr double kPauseSeconds = 1.0;
constexpr uid_t kAdministrator = 1001;  // alice in the throwaway root

// The stream creates the file under the umask, so the chmod afterwards sets the wanted mode. A
// failed write or chmod is not reported.
void writeFile(const std::string& path, const std::string& contents, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  chmod(path.c_str(), mode);
}

void makeBundle() {
  fm::removeItemAtPath(kSource, nullptr);
  for (const char* dir : {"", "/Contents", "/Contents/MacOS", "/Contents/Resources"}) {
    mkdir((std::string(kSource) + dir).c_str(), 0755);
  }
  writeFile(std::string(kSource) + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleExecutable</key><string>Velmora</string></dict></plist>\n",
            0644);
  writeFile(std::string(kSource) + "/Contents/MacOS/Velmora", "#!/bin/sh\nexit 0\n", 0755);
  // One pattern block is built once and written to every blob, so all resource files have
  // identical contents.
  std::string blob(kMiB, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i)
    blob[i] = static_cast<char>((i * 131) >> 3);
  for (int i = 0; i < kBlobs; ++i) {
    writeFile(std::string(kSource) + "/Contents/Resources/blob" + std::to_string(i), blob, 0644);
  }
}

// A session of the administrator and the agent's answer for it.
auth_data_t administrator() {
  // Each call creates a fresh session, and its external form is the auth data the install
  // receives.
  const auto form = authorization::AuthorizationCreateExternalForm(nullptr);
  if (!form) return std::nullopt;
  const auto token = authorization::session_token_from_bytes(*form);
  const std::string session =
      authorization::session_file_path(platform::system_layout().authorization_sessions, *token);
  // Handing the session file to the administrator's uid makes the session that user's. If this
  // fails, the caller gets no auth data.
  if (chown(session.c_str(), kAdministrator, kAdministrator) != 0) return std::nullopt;
  // Writes the agent's scripted answer for the session, readable only by its owner.
  writeFile(agent_scenario::scenario_path, "alice alice-secret\n", 0600);
  return *form;
}

// Returns user plus system time. For RUSAGE_CHILDREN this covers only children that have ended and
// been waited for.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_FullInstall(benchmark::State& state) {
  helper_tool_t tool;
  double children = 0;
  double own = 0;
  double wall = 0;
  bool all_installed = true;
  for (auto _ : state) {
    // Session setup and the before-readings stay out of the timed region, so only the install call
    // is timed.
    state.PauseTiming();
    const auth_data_t auth = administrator();
    const double children_before = cpuSeconds(RUSAGE_CHILDREN);
    const double own_before = cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();

    // The reply is ANDed into all_installed, so a single NO in any iteration marks the whole run
    // with an error after the loop.
    tool.install_velmora_with_auth_data(auth, kSource, "", "velmora", "alice",
                                        [&](bool done) { all_installed = all_installed && done; });

    state.PauseTiming();
    // Wall time is taken by hand over the same span as the timed region, so that the counters can
    // split it.
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    children += cpuSeconds(RUSAGE_CHILDREN) - children_before;
    own += cpuSeconds(RUSAGE_SELF) - own_before;
    state.ResumeTiming();
  }
  if (!all_installed) state.SkipWithError("an install replied NO");
  const auto per_run = benchmark::Counter::kAvgIterations;
  // With 5 iterations this is 5.0 s, which kAvgIterations reports as 1.0 s per run.
  const double pauses = kPauseSeconds * static_cast<double>(state.iterations());
  state.counters["pause_s"] = benchmark::Counter(pauses, per_run);
  state.counters["children_cpu_s"] = benchmark::Counter(children, per_run);
  state.counters["own_cpu_s"] = benchmark::Counter(own, per_run);
  // This is whatever is left of the wall time once the pause and both CPU times are taken out.
  state.counters["waiting_s"] = benchmark::Counter(wall - pauses - children - own, per_run);
}

// The helper's own heaviest step: the descriptor-walking copy.
void BM_CopyBundle(benchmark::State& state) {
  const std::string destination = "/Applications/Copy.app";
  for (auto _ : state) {
    state.PauseTiming();
    // The removal happens outside the timed region, so each copy starts with no destination.
    fm::removeItemAtPath(destination, nullptr);
    state.ResumeTiming();
    std::string error;
    if (!fm::copyItemAtPath(kSource, destination, &error)) state.SkipWithError(error.c_str());
  }
  fm::removeItemAtPath(destination, nullptr);
  // Only the blob bytes are counted, not Info.plist or the launcher script.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlobs * kMiB);
}

BENCHMARK(BM_FullInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CopyBundle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // The marker file shows the program is inside the throwaway root. Without it, the program exits
  // with 1 before anything is written.
  if (access("/etc/velmora-sandbox", F_OK) != 0) {
    std::fprintf(stderr, "%s: writes to /Applications; run it inside the throwaway root\n",
                 argv[0]);
    return 1;
  }
  trace_use_path(string_t("/var/log/bench-install.trace"));
  // The bundle is built once, before any benchmark runs, and both benchmarks use it.
  makeBundle();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
