#include "http/detail/roots.hpp"

#include <climits>
#include <memory>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/http.hpp"

namespace launcher_lib::http::detail {

std::string openssl_error_text(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Checks with the TLS layer that the roots can be read and that it accepts
// the versions, suites and groups; its text when it does not.
std::optional<std::string> check_tls(std::string_view roots) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!context) return openssl_error_text("TLS context unavailable");
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1)
    return openssl_error_text("TLS 1.3 unsupported");
  if (SSL_CTX_set_ciphersuites(context.get(), std::string(kTls13Ciphers).c_str()) != 1)
    return openssl_error_text("cipher suites refused");
  if (SSL_CTX_set1_groups_list(context.get(), std::string(kGroups).c_str()) != 1)
    return openssl_error_text("key exchange groups refused");
  if (roots.size() > static_cast<std::size_t>(INT_MAX)) return std::string("trusted roots too large");

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size())), &BIO_free);
  if (!bio) return openssl_error_text("trusted roots unreadable");
  X509_STORE* store = SSL_CTX_get_cert_store(context.get());
  std::size_t count = 0;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
    ++count;
  }
  const unsigned long last = ERR_peek_last_error();
  // The end of the list reads as "no start line"; anything else is a fault.
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  if (count == 0 || !clean_end) return openssl_error_text("no certificate found in the trusted roots");
  ERR_clear_error();
  return std::nullopt;
}

}  // namespace launcher_lib::http::detail
