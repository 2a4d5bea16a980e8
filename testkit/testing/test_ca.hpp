// A certificate authority made at test time, with one server certificate for
// 127.0.0.1 and localhost (EC P-256, SHA-256), written into a folder of its own:
// ca.pem, server.pem (the certificate) and server.key.
#pragma once

#include <filesystem>
#include <string>

#include "testing/temp_dir.hpp"

namespace launcher_lib::testing {

class TestCa {
public:
  // Throws std::runtime_error with OpenSSL's text on failure.
  TestCa();

  const std::string& ca_pem() const noexcept { return ca_pem_; }
  const std::string& cert_pem() const noexcept { return cert_pem_; }
  const std::string& key_pem() const noexcept { return key_pem_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
  std::filesystem::path key_file() const { return dir_ / "server.key"; }

private:
  TempDir dir_{"avorane-ca"};
  std::string ca_pem_;
  std::string cert_pem_;
  std::string key_pem_;
};

}  // namespace launcher_lib::testing
