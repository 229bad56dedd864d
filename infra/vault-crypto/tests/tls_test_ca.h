#pragma once

// A throw-away certificate authority for TLS tests: a P-256 CA and one leaf
// for "localhost" and 127.0.0.1 that it signs, made in memory with OpenSSL
// at test time. `trust_through_environment` writes the CA to a temporary
// file and names it in SSL_CERT_FILE, which OpenSSL's default verify paths
// read, so the program's own client set-up trusts it (with any other CA the
// process trusted this way). The files written here
// live in a folder of the process's own, removed when it exits.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "tests/support/temp_folder.h"

namespace zor::infra::vault_crypto::testing {

struct TestCertificates {
  std::string ca_pem;
  std::string leaf_pem;
  std::string leaf_key_pem;
};

namespace detail {

inline EVP_PKEY* new_p256_key() { return EVP_EC_gen("P-256"); }

inline std::string pem_of(X509* certificate) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

inline std::string pem_of(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

inline void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

inline X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return certificate;
}

}  // namespace detail

inline TestCertificates make_test_certificates() {
  EVP_PKEY* ca_key = detail::new_p256_key();
  // Each CA of the process under a name of its own: a verifier picks a
  // leaf's issuer by name among every CA it trusts.
  static std::atomic<unsigned> made_before{0};
  const std::string ca_name = "throw-away test CA " + std::to_string(++made_before);
  X509* ca = detail::new_certificate(ca_key, ca_name.c_str(), 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  detail::add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  detail::add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  X509_sign(ca, ca_key, EVP_sha256());

  EVP_PKEY* leaf_key = detail::new_p256_key();
  X509* leaf = detail::new_certificate(leaf_key, "localhost", 2);
  X509_set_issuer_name(leaf, X509_get_subject_name(ca));
  detail::add_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
  detail::add_extension(leaf, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  detail::add_extension(leaf, ca, NID_ext_key_usage, "serverAuth");
  X509_sign(leaf, ca_key, EVP_sha256());

  TestCertificates made{detail::pem_of(ca), detail::pem_of(leaf), detail::pem_of(leaf_key)};
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(ca_key);
  return made;
}

// Writes `text` to `<stem>.pem` in the process's own temporary folder
// (removed at exit; the same stem writes the same file); answers its path.
inline std::filesystem::path write_temporary(const std::string& stem, const std::string& text) {
  static const zor::testing_support::TempFolder folder("zor-test-pem");
  const std::filesystem::path path = folder.path / (stem + ".pem");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The CA joins the process's trust roots (SSL_CERT_FILE: every CA trusted so
// far in the process, since the units of one test program each trust their
// own); answers the file. The file is replaced whole (renamed into place), so
// a handshake reading it meanwhile reads one bundle or the other.
inline std::filesystem::path trust_through_environment(const TestCertificates& certificates) {
  static std::mutex lock;
  static std::string bundle;
  const std::lock_guard held(lock);
  bundle += certificates.ca_pem;
  const std::filesystem::path next = write_temporary("zor-test-ca-next", bundle);
  const std::filesystem::path path = next.parent_path() / "zor-test-ca.pem";
  std::filesystem::rename(next, path);
  ::setenv("SSL_CERT_FILE", path.c_str(), 1);
  return path;
}

}  // namespace zor::infra::vault_crypto::testing
