#pragma once
// Certificates made at test time with OpenSSL: a test authority that tests trust, and server
// certificates signed by it or by an authority nobody trusts.

#include <string>

namespace relaytest {

struct KeyPair {
  std::string certificate;  // PEM
  std::string privateKey;   // PEM
};

struct TestPki {
  KeyPair authority;   // trusted through SSL_CERT_FILE
  KeyPair server;      // for 127.0.0.1 and localhost, signed by the authority
  KeyPair otherName;   // signed by the authority, but for relay.invalid only
  KeyPair untrusted;   // for 127.0.0.1, signed by an authority that is not trusted
  std::string authorityFile;
};

// Made once per process; the authority's certificate is written to authorityFile.
const TestPki& testPki();

}  // namespace relaytest
