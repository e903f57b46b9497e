#include "tools/codesign/identity.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/security/openssl_handles.h"

namespace codesign_identity {
namespace {

namespace openssl = platform::openssl;

constexpr const char* authority_marker = "1.2.840.113635.100.6.2.6";
constexpr const char* leaf_marker = "1.2.840.113635.100.6.1.13";
constexpr long authority_days = 3650;
constexpr long leaf_days = 825;

using extension_ptr_t = std::unique_ptr<X509_EXTENSION, openssl::deleter_t<X509_EXTENSION_free>>;
using object_ptr_t = std::unique_ptr<ASN1_OBJECT, openssl::deleter_t<ASN1_OBJECT_free>>;
using octets_ptr_t = std::unique_ptr<ASN1_OCTET_STRING, openssl::deleter_t<ASN1_OCTET_STRING_free>>;
using serial_ptr_t = std::unique_ptr<BIGNUM, openssl::deleter_t<BN_free>>;

struct identity_t {
  openssl::x509_ptr_t certificate;
  openssl::evp_pkey_ptr_t key;
};

struct plan_t {
  std::string common_name;
  std::string organization;
  std::string team;  // the organizational unit; empty for the authority
  const char* marker;
  long days;
};

bool add_name(X509_NAME* name, const char* field, const std::string& value) {
  return value.empty() ||
         X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0) == 1;
}

bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  const extension_ptr_t extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Only the marker's presence matters; its value is DER NULL.
bool add_marker(X509* certificate, const char* oid) {
  static const unsigned char der_null[] = {0x05, 0x00};
  const object_ptr_t object(OBJ_txt2obj(oid, 1));
  const octets_ptr_t value(ASN1_OCTET_STRING_new());
  if (!object || !value || ASN1_OCTET_STRING_set(value.get(), der_null, sizeof der_null) != 1) {
    return false;
  }
  const extension_ptr_t extension(
      X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, value.get()));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool random_serial(X509* certificate) {
  const serial_ptr_t serial(BN_new());
  return serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Issued by issuer, or self-signed without one.
std::optional<identity_t> issue(const plan_t& plan, const identity_t* issuer) {
  identity_t made{openssl::x509_ptr_t(X509_new()), openssl::evp_pkey_ptr_t(EVP_EC_gen("P-256"))};
  X509* certificate = made.certificate.get();
  if (!certificate || !made.key) return std::nullopt;
  X509* issuer_certificate = issuer ? issuer->certificate.get() : certificate;
  const bool authority = issuer == nullptr;
  X509_NAME* subject = X509_get_subject_name(certificate);
  const bool built =
      X509_set_version(certificate, X509_VERSION_3) == 1 && random_serial(certificate) &&
      X509_gmtime_adj(X509_getm_notBefore(certificate), 0) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(certificate), static_cast<int>(plan.days), 0, nullptr) !=
          nullptr &&
      add_name(subject, "CN", plan.common_name) && add_name(subject, "OU", plan.team) &&
      add_name(subject, "O", plan.organization) &&
      X509_set_issuer_name(certificate, X509_get_subject_name(issuer_certificate)) == 1 &&
      X509_set_pubkey(certificate, made.key.get()) == 1 &&
      add_extension(certificate, issuer_certificate, NID_basic_constraints,
                    authority ? "critical,CA:TRUE,pathlen:0" : "critical,CA:FALSE") &&
      add_extension(certificate, issuer_certificate, NID_key_usage,
                    authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
      add_extension(certificate, issuer_certificate, NID_subject_key_identifier, "hash") &&
      (authority ||
       add_extension(certificate, issuer_certificate, NID_authority_key_identifier, "keyid")) &&
      add_marker(certificate, plan.marker) &&
      X509_sign(certificate, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()) > 0;
  if (!built) return std::nullopt;
  return made;
}

// Created exclusively with mode, whatever the umask.
openssl::bio_ptr_t create(const std::filesystem::path& path, mode_t mode,
                          platform::unique_fd_t& fd) {
  fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd || ::fchmod(fd.get(), mode) != 0) return nullptr;
  return openssl::bio_ptr_t(BIO_new_fd(fd.get(), BIO_NOCLOSE));
}

bool write_certificate(const std::filesystem::path& path, X509* certificate) {
  platform::unique_fd_t fd;
  const openssl::bio_ptr_t bio = create(path, 0644, fd);
  return bio && PEM_write_bio_X509(bio.get(), certificate) == 1 && BIO_flush(bio.get()) == 1;
}

bool write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  platform::unique_fd_t fd;
  const openssl::bio_ptr_t bio = create(path, 0600, fd);
  return bio &&
         PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
         BIO_flush(bio.get()) == 1;
}

}  // namespace

bool make(const std::filesystem::path& directory, const std::string& organization,
          const std::string& team, std::string& error) {
  const std::optional<identity_t> authority =
      issue({organization + " Developer ID Certification Authority", organization, "",
             authority_marker, authority_days},
            nullptr);
  const std::optional<identity_t> leaf =
      authority ? issue({"Developer ID Application: " + organization + " (" + team + ")",
                         organization, team, leaf_marker, leaf_days},
                        &*authority)
                : std::nullopt;
  if (!leaf) {
    error = "cannot make the certificates";
    return false;
  }
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  const bool written = !made &&
                       write_certificate(directory / "ca.pem", authority->certificate.get()) &&
                       write_key(directory / "ca.key", authority->key.get()) &&
                       write_certificate(directory / "leaf.pem", leaf->certificate.get()) &&
                       write_key(directory / "leaf.key", leaf->key.get());
  if (!written) error = "cannot write new files into " + directory.string();
  return written;
}

bool add_anchor(const std::filesystem::path& certificate_path, const std::filesystem::path& anchors,
                std::string& error) {
  const openssl::bio_ptr_t in(BIO_new_file(certificate_path.c_str(), "r"));
  const openssl::x509_ptr_t certificate(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)
                                           : nullptr);
  if (!certificate) {
    error = "cannot read a certificate from " + certificate_path.string();
    return false;
  }
  if (X509_check_ca(certificate.get()) == 0 ||
      X509_check_issued(certificate.get(), certificate.get()) != X509_V_OK) {
    error = certificate_path.string() + " is not a self-signed certificate authority";
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.pem", X509_subject_name_hash(certificate.get()));
  std::error_code made;
  std::filesystem::create_directories(anchors, made);
  const std::filesystem::path target = anchors / name;
  if (made || !write_certificate(target, certificate.get())) {
    error = "cannot write " + target.string();
    return false;
  }
  return true;
}

}  // namespace codesign_identity
