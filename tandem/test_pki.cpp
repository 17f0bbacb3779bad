/*
 * Generates keys and certificates in memory, turns them into PEM and hands out one set that the
 * whole process shares. Two self-signed authorities are made first, because each server
 * certificate needs its issuer's certificate and key for signing. One authority is also written to
 * a file in a fresh temporary folder, where TLS code can load it as a trusted root. A failed check
 * throws out of testPki, and the next call then starts over.
 */
#include "tandem/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace relaytest {
namespace {

// One deleter serves all three OpenSSL types by overload, so a throw from check still frees
// whatever was made before it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key makeKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The extension code needs both certificates: "hash" is computed from the subject's public key,
  // and "keyid" is taken from the issuer's subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so ext still has to be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer null: a self-signed authority.
Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, const char* altNames) {
  // Runs on across both authorities: make uses 1 and 2 for the authorities, then 3 to 5 for the
  // server certificates.
  static long serial = 1;
  Cert cert(X509_new());
  check(cert != nullptr, "allocation");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  // Has to precede the extensions, since the "hash" identifier is derived from this key.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (!issuer) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Comes last because the signature covers everything set above. An authority is passed no
  // issuerKey and signs with its own key.
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string pem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The buffer has no terminating zero and belongs to bio, so it is copied by length before bio is
  // freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

TestPki make() {
  TestPki pki;
  auto caKey = makeKey();
  auto ca = makeCertificate(caKey.get(), "Korvel Test Authority", nullptr, nullptr, nullptr);
  auto strangerKey = makeKey();
  auto stranger = makeCertificate(strangerKey.get(), "Untrusted Test Authority", nullptr, nullptr, nullptr);

  auto serverKey = makeKey();
  auto server = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), "IP:127.0.0.1,DNS:localhost");
  auto otherKey = makeKey();
  auto other = makeCertificate(otherKey.get(), "relay.invalid", ca.get(), caKey.get(), "DNS:relay.invalid");
  auto untrustedKey = makeKey();
  // Carries the same names as server, so a test that refuses it can only be reacting to the
  // signer.
  auto untrusted =
      makeCertificate(untrustedKey.get(), "127.0.0.1", stranger.get(), strangerKey.get(), "IP:127.0.0.1,DNS:localhost");

  pki.authority = {pem(ca.get()), pem(caKey.get())};
  pki.server = {pem(server.get()), pem(serverKey.get())};
  pki.otherName = {pem(other.get()), pem(otherKey.get())};
  pki.untrusted = {pem(untrusted.get()), pem(untrustedKey.get())};

  char tmpl[] = "/tmp/korvel-test-ca-XXXXXX";
  // mkdtemp fills in the X's inside tmpl itself, which is why tmpl is a writable array.
  const char* dir = ::mkdtemp(tmpl);
  check(dir != nullptr, "temporary folder");
  pki.authorityFile = std::string(dir) + "/authority.pem";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // its path is returned.
  std::ofstream(pki.authorityFile) << pki.authority.certificate;
  return pki;
}

}  // namespace

const TestPki& testPki() {
  // Removes the authority's folder when the test process ends.
  struct Made {
    TestPki pki = make();
    ~Made() {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(pki.authorityFile).parent_path(), ec);
    }
  };
  static const Made made;
  return made.pki;
}

}  // namespace relaytest
