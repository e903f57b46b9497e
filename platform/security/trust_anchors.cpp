/*
 * Keeps loaded trust stores in a small LRU, keyed by a "generation": a SHA-256 over the anchor
 * folder's path and identity and over the name and identity of each .pem entry in sorted order.
 * generation_of gives no generation when the folder cannot be opened, when the file system does
 * not keep change times, or when the folder or an entry has not settled. current_trust_anchors
 * returns a cached store for a known generation. Otherwise it loads the store anew and caches it
 * only if the generation was the same before and after loading. The folder's .pem name list is
 * cached separately, by the folder's identity.
 */
#include "platform/security/trust_anchors.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/lru_cache.h"
#include "platform/base/unique_fd.h"
#include "platform/security/file_identity.h"
#include "platform/security/trust_store.h"

namespace platform {
namespace {

// A daemon reads one anchor folder; tests read a few more.
constexpr std::size_t kRememberedStores = 4;

using stores_t = lru_cache_t<sha256_t, std::shared_ptr<X509_STORE>, sha256_hash_t>;

// A function-local static built on first use and shared by every caller.
stores_t& remembered() {
  static stores_t stores(kRememberedStores);
  return stores;
}

using names_t = lru_cache_t<file_identity_t, std::vector<std::string>, file_identity_hash_t>;

// Adding, removing or renaming an entry gives the folder a new change time: while its settled
// identity holds, so do its names.
names_t& remembered_names() {
  static names_t names(kRememberedStores);
  return names;
}

std::vector<std::string> pem_names(int directory_fd) {
  std::vector<std::string> names;
  // fdopendir takes ownership of the descriptor it is given and closedir closes it, so a duplicate
  // is used, keeping directory_fd open for the fstatat calls later.
  const int fd = ::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  DIR* directory = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (directory == nullptr) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    // The size test drops an entry named just ".pem".
    if (name.size() > 4 && name.ends_with(".pem")) names.emplace_back(name);
  }
  ::closedir(directory);
  // Sorted so the digest does not depend on the order readdir returns entries in.
  std::sort(names.begin(), names.end());
  return names;
}

// The raw bytes of seven fields go into the digest, so equal identities contribute equal bytes.
void add_identity(EVP_MD_CTX* context, const file_identity_t& identity) {
  const long long fields[] = {static_cast<long long>(identity.device),
                              static_cast<long long>(identity.inode),
                              static_cast<long long>(identity.size),
                              identity.modified.tv_sec,
                              identity.modified.tv_nsec,
                              identity.changed.tv_sec,
                              identity.changed.tv_nsec};
  EVP_DigestUpdate(context, fields, sizeof fields);
}

// Nothing when the folder cannot be read or something in it has not settled.
std::optional<sha256_t> generation_of(const std::filesystem::path& directory) {
  // Read once, so the folder and every entry are judged settled against the same instant.
  const timespec now = change_clock_now();
  const unique_fd_t fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::optional<file_identity_t> folder = fd ? identity_of(fd.get()) : std::nullopt;
  if (!folder || !is_settled(*folder, now) || !keeps_change_times(fd.get())) return std::nullopt;

  openssl::evp_md_ctx_ptr_t context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  const std::string path = directory.string();
  // The trailing NUL is hashed too, so a path and the bytes after it cannot run together into the
  // same stream; names are hashed the same way below.
  EVP_DigestUpdate(context.get(), path.c_str(), path.size() + 1);
  add_identity(context.get(), *folder);
  std::optional<std::vector<std::string>> names = remembered_names().find(*folder);
  if (!names) {
    names = pem_names(fd.get());
    // Cached only if the folder's identity is unchanged after listing, so a listing taken during
    // an edit is not remembered.
    if (identity_of(fd.get()) == folder) remembered_names().insert(*folder, *names);
  }
  for (const std::string& name : *names) {
    // Followed like the store's loader follows it: the file whose certificates are read.
    struct stat status {};
    // An entry that vanished since the listing is skipped and simply leaves no bytes in the
    // digest.
    if (::fstatat(fd.get(), name.c_str(), &status, 0) != 0) continue;
    const file_identity_t entry = identity_of(status);
    // A single unsettled entry means no generation, so the store is loaded fresh and never cached.
    if (!is_settled(entry, now)) return std::nullopt;
    EVP_DigestUpdate(context.get(), name.c_str(), name.size() + 1);
    add_identity(context.get(), entry);
  }
  sha256_t digest{};
  if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) return std::nullopt;
  return digest;
}

}  // namespace

trust_anchors_t current_trust_anchors(const std::filesystem::path& directory) {
  const std::optional<sha256_t> generation = generation_of(directory);
  if (generation) {
    if (std::optional<std::shared_ptr<X509_STORE>> store = remembered().find(*generation))
      return {std::move(*store), generation};
  }
  // Ownership moves into a shared_ptr that frees the store with X509_STORE_free, so the cache and
  // callers can share it.
  std::shared_ptr<X509_STORE> store(load_trust_anchors(directory).release(), X509_STORE_free);
  if (!store) return {};
  // The folder must not have changed while it was loaded.
  if (!generation || generation_of(directory) != generation)
    return {std::move(store), std::nullopt};
  remembered().insert(*generation, store);
  return {std::move(store), generation};
}

}  // namespace platform
