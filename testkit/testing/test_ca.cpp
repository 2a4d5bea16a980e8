/*
 * Builds a throwaway certificate chain in memory with OpenSSL and writes it out as PEM. The
 * constructor makes a self-signed CA, then a server certificate signed with the CA's key, turns
 * both certificates and the server key into text, and saves them in the object's folder. OpenSSL
 * objects sit in owning pointers, so a throw from fail() part way frees them.
 */
#include "testing/test_ca.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace launcher_lib::testing {

namespace {

struct FreeKey {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct FreeCert {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct FreeBio {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;

// Reports the oldest queued OpenSSL error and empties the queue, so that a later failure does not
// show a stale one. With an empty queue the text stays "no detail".
[[noreturn]] void fail(const std::string& what) {
  char text[256] = "no detail";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error("test CA: " + what + ": " + text);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key");
  return key;
}

// The context lets value strings refer to the certificates: "hash" is computed from cert's public
// key, and "keyid:always" copies the issuer's key identifier. Hence the key must be set before
// this is called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) fail(std::string("extension ") + value);
  const int added = X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so this one is freed whether or not it was added.
  X509_EXTENSION_free(extension);
  if (added != 1) fail("add extension");
}

// A null issuer makes a self-signed CA: the certificate is its own signer and issuer_key must then
// match key.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) fail("certificate");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which tolerates a clock slightly behind, until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Avorane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Comes last because the signature covers all the fields set above; the call returns the
  // signature's size, or 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) fail("sign");
  return cert;
}

template <class Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("PEM");
  char* data = nullptr;
  // The memory belongs to the BIO, so it is copied into the string before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

TestCa::TestCa() {
  // The CA's private key is not saved and goes when the constructor returns, so nothing more can
  // be signed by this CA afterwards.
  Key ca_key = make_key();
  Cert ca = make_cert(ca_key.get(), "Avorane Test CA", 1, nullptr, ca_key.get());
  Key server_key = make_key();
  Cert server = make_cert(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());

  ca_pem_ = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  cert_pem_ = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  // The null cipher leaves the key unencrypted, so a server can load it without a passphrase.
  key_pem_ =
      to_pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  write_file(ca_file(), ca_pem_);
  write_file(cert_file(), cert_pem_);
  write_file(key_file(), key_pem_);
}

}  // namespace launcher_lib::testing
