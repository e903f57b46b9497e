// One client validation as the listener makes it for each connection: guest lookup, requirement
// compilation, the identity later messages are checked against, CMS verification against the
// anchors, hashing of the running executable and of Info.plist, requirement evaluation. Argument:
// size of the main executable in MiB. A returning client is answered from the remembered digest; a
// first visit hashes the whole executable (its bytes in the page cache), so its bytes per second
// compare with hashing memory. Beside them: hashing a file against hashing the same bytes in memory
// (what `openssl speed -evp sha256` measures; goal: within 5% at 20 and 100 MiB), and the memory
// one remembered executable or signature takes. Run pinned (taskset -c 0) and compare within one
// run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/lru_cache.h"
#include "platform/security/code_signature.h"
#include "platform/security/code_signing.h"
#include "platform/security/digest.h"
#include "platform/security/file_identity.h"
#include "platform/security/guest_identity.h"
#include "platform/security/trust_store.h"
#include "tests/platform/security/fixtures.h"

namespace {

using namespace codesign_fixtures;

// A signed client running from a bundle in a scratch directory.
struct running_client_t {
  explicit running_client_t(std::size_t size)
      : bundle(make_bundle(scratch.path(), {.executable_size = size})), client(start_signed()) {
    if (client) peer = client->reference();
  }

  std::optional<client_process_t> start_signed() const {
    if (!write_trust_anchor(anchors, chain) || !sign_bundle(bundle, chain)) return std::nullopt;
    // Settled: its files changed long enough ago to be remembered.
    std::this_thread::sleep_for(std::chrono::seconds(platform::kSettledSeconds + 1));
    return client_process_t::start(main_executable(bundle));
  }

  bool validate() const {
    const std::optional<platform::guest_code_t> guest =
        platform::SecCodeCopyGuestWithAttributes(*peer);
    const std::optional<platform::requirement_t> requirement =
        platform::SecRequirementCreateWithString(kClientRequirement);
    // The identity each of the connection's messages is checked against, taken as the listener
    // takes it.
    const std::optional<platform::guest_identity_t> identity =
        guest ? platform::guest_identity_t::of(*guest) : std::nullopt;
    return identity && requirement &&
           platform::SecCodeCheckValidityWithAnchors(*guest, *requirement, anchors) == 0;
  }

  scratch_directory_t scratch;
  chain_t chain = make_developer_chain();
  std::filesystem::path anchors = scratch.path("anchors");
  std::filesystem::path bundle;
  std::optional<client_process_t> client;
  std::optional<platform::process_ref_t> peer;
};

std::size_t mebibytes(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0)) << 20;
}

void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(mebibytes(state)));
}

// A returning client: the executable's digest is remembered, its bytes are not read.
void BM_validate_returning_client(benchmark::State& state) {
  running_client_t client(mebibytes(state));
  if (!client.peer) {
    state.SkipWithError("cannot start the signed client");
    return;
  }
  for (auto _ : state) {
    if (!client.validate()) {
      state.SkipWithError("the client was refused");
      return;
    }
  }
}
BENCHMARK(BM_validate_returning_client)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// A first visit: the executable's change time is moved to now before each validation, so its
// digest cannot be remembered and the whole file is hashed every time.
void BM_validate_first_visit(benchmark::State& state) {
  running_client_t client(mebibytes(state));
  if (!client.peer) {
    state.SkipWithError("cannot start the signed client");
    return;
  }
  const std::filesystem::path executable = main_executable(client.bundle);
  for (auto _ : state) {
    state.PauseTiming();
    ::utimensat(AT_FDCWD, executable.c_str(), nullptr, 0);
    state.ResumeTiming();
    if (!client.validate()) {
      state.SkipWithError("the client was refused");
      return;
    }
  }
  count_bytes(state);
}
BENCHMARK(BM_validate_first_visit)->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

// What a first visit pays for the executable: the whole file read and hashed.
void BM_sha256_of_file(benchmark::State& state) {
  scratch_directory_t scratch;
  const std::filesystem::path path = scratch.path("executable");
  {
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> block(1 << 20, 'x');
    for (std::size_t written = 0; written < mebibytes(state); written += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  const platform::unique_fd_t fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::sha256_of_file(fd.get()));
  count_bytes(state);
}
BENCHMARK(BM_sha256_of_file)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

// The machine's hashing speed: the same bytes in 16 KiB blocks already in memory, as
// `openssl speed -evp sha256` hashes its largest blocks.
void BM_sha256_in_memory(benchmark::State& state) {
  const std::vector<char> block(16 << 10, 'x');
  for (auto _ : state) {
    platform::openssl::evp_md_ctx_ptr_t context(EVP_MD_CTX_new());
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (std::size_t hashed = 0; hashed < mebibytes(state); hashed += block.size())
      EVP_DigestUpdate(context.get(), block.data(), block.size());
    platform::sha256_t digest{};
    EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  count_bytes(state);
}
BENCHMARK(BM_sha256_in_memory)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

constexpr int kEntries = 64;

// Heap bytes one remembered executable digest takes, node and index included.
void BM_memory_per_remembered_executable(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    platform::lru_cache_t<platform::file_identity_t, platform::sha256_t,
                          platform::file_identity_hash_t>
        digests(kEntries);
    for (int entry = 0; entry < kEntries; ++entry)
      digests.insert({.inode = static_cast<ino_t>(entry)}, {});
    state.counters["bytes_per_entry"] = static_cast<double>(heap_in_use() - before) / kEntries;
  }
}
BENCHMARK(BM_memory_per_remembered_executable)->Iterations(1);

// Heap bytes one remembered signature takes: its code directory and its chain's certificates
// (the anchor is shared with the store).
void BM_memory_per_remembered_signature(benchmark::State& state) {
  scratch_directory_t scratch;
  const chain_t chain = make_developer_chain();
  const std::filesystem::path anchors = scratch.path("anchors");
  const std::filesystem::path bundle = make_bundle(scratch.path());
  if (!write_trust_anchor(anchors, chain) || !sign_bundle(bundle, chain)) {
    state.SkipWithError("cannot prepare the signed bundle");
    return;
  }
  std::ifstream in(bundle / "Contents/_CodeSignature/CodeSignature", std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const platform::openssl::x509_store_ptr_t store = platform::load_trust_anchors(anchors);
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    platform::lru_cache_t<int, std::shared_ptr<const platform::signed_code_t>> signatures(kEntries);
    for (int entry = 0; entry < kEntries; ++entry) {
      platform::signature_check_t check = platform::verify_code_signature(der, store.get());
      if (!check.code) {
        state.SkipWithError("the signature does not verify");
        return;
      }
      signatures.insert(entry, std::move(check.code));
    }
    state.counters["bytes_per_entry"] = static_cast<double>(heap_in_use() - before) / kEntries;
  }
}
BENCHMARK(BM_memory_per_remembered_signature)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
