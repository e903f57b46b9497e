#include "platform/security/digest.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/security/file_identity.h"
#include "platform/security/openssl_handles.h"

namespace platform {

namespace {

constexpr std::size_t kReadSize = 256 << 10;

// Hashing a mapping spares the copy out of the page cache that reading makes.
constexpr std::size_t kMappedChunk = 4 << 20;

// A read-only shared mapping of a whole file, unmapped on destruction. Its pages are left to the
// faults of the hash: the kernel maps a whole page-cache folio per fault, where populating the
// mapping up front walks it page by page and measured slower.
class file_mapping_t {
 public:
  // Nothing is mapped for a size of zero.
  file_mapping_t(int fd, std::size_t size)
      : size_(size),
        address_(size == 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0)) {}
  ~file_mapping_t() {
    if (address_ != MAP_FAILED) ::munmap(address_, size_);
  }
  file_mapping_t(const file_mapping_t&) = delete;
  file_mapping_t& operator=(const file_mapping_t&) = delete;

  const unsigned char* bytes() const {
    return address_ == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(address_);
  }

 private:
  std::size_t size_;
  void* address_;
};

// A mapped file cut short under its mapping raises SIGBUS on the next page touched, and nothing
// in a daemon serving many clients may be stopped by one of them. Only the owner of a file, and
// whoever its mode lets write (the group bits are the mask of any ACL), can truncate it; a file
// of this process's own user that no one else may write, on a file system the kernel keeps
// (not a network or user-space one, whose server may cut it anyway), can shrink only by this
// process's user: mapping is safe. Every other file is read.
bool only_this_user_can_shrink(int fd, const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && keeps_change_times(fd);
}

bool hash_mapped(const unsigned char* bytes, std::size_t size, EVP_MD_CTX* context) {
  for (std::size_t hashed = 0; hashed < size; hashed += kMappedChunk) {
    if (EVP_DigestUpdate(context, bytes + hashed, std::min(kMappedChunk, size - hashed)) != 1) {
      return false;
    }
  }
  return true;
}

bool hash_read(int fd, EVP_MD_CTX* context) {
  // Not zero-filled: every byte hashed was read first.
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  off_t offset = 0;
  for (;;) {
    const ssize_t count = ::pread(fd, buffer.get(), kReadSize, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    if (EVP_DigestUpdate(context, buffer.get(), static_cast<std::size_t>(count)) != 1) return false;
    offset += count;
  }
}

}  // namespace

std::size_t sha256_hash_t::operator()(const sha256_t& digest) const {
  std::size_t hash = 0;
  std::memcpy(&hash, digest.data(), sizeof hash);
  return hash;
}

sha256_t sha256_of_bytes(std::string_view bytes) {
  sha256_t digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

std::optional<sha256_t> sha256_of_file(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  openssl::evp_md_ctx_ptr_t context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  const auto size = static_cast<std::size_t>(status.st_size);
  // A file that cannot be mapped (empty, or of a kind without pages) is read.
  const file_mapping_t mapping(fd, only_this_user_can_shrink(fd, status) ? size : 0);
  const bool hashed = mapping.bytes() != nullptr ? hash_mapped(mapping.bytes(), size, context.get())
                                                 : hash_read(fd, context.get());
  if (!hashed) return std::nullopt;
  sha256_t digest{};
  if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) return std::nullopt;
  return digest;
}

}  // namespace platform
