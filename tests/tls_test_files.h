// Certificates for the TLS tests, made at test time with the openssl
// command: a self-signed EC certificate for 127.0.0.1 and its key (mode
// 0600), in a folder of the test's. Linux only.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vesk95::testing {

struct TestCertificate {
  std::string cert, key;
};

// name: the common name (CN) the certificate carries, and its files' stem.
inline TestCertificate MakeTestCertificate(const std::filesystem::path& folder, const std::string& name) {
  TestCertificate made{(folder / (name + ".crt")).string(), (folder / (name + ".key")).string()};
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj /CN=" + name + " -addext subjectAltName=IP:127.0.0.1 -keyout '" + made.key +
                              "' -out '" + made.cert + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  ::chmod(made.key.c_str(), 0600);
  return made;
}

}  // namespace vesk95::testing
