/*
 * Builds a small certificate tree in memory and writes it out as PEM files. Every certificate,
 * authority or server, comes from MakeCert with a fresh key. MakeTestPki creates two self-signed
 * authorities first, because their certificates and keys must still be alive when Server signs
 * with them. Only the first authority's certificate reaches disk, and neither authority's key
 * does. OpenSSL objects are held by owning pointers, so an exception on the way frees them.
 */
#include "support/TestCa.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vestrel::test {

namespace {

struct TKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TCertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TCertFree>;

// For OpenSSL calls that return 1 on success; 0 and negative results both throw.
void Check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("test CA: ") + what);
}

TKey NewKey() {
  TKey key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("test CA: no key");
  return key;
}

// The context carries issuer and subject because "hash" and "keyid" are computed from those
// certificates, so the subject's public key must be set beforehand. X509_add_ext stores a copy,
// hence the free here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test CA: extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for subject's common name and alternative names, valid from..until seconds from
// now, signed by issuer (itself when null).
TCert MakeCert(EVP_PKEY* key, const char* commonName, const char* altNames, long from, long until, X509* issuer,
               EVP_PKEY* issuerKey, bool authority) {
  // Counts on across calls, so certificates of one issuer get different serial numbers within a
  // process.
  static long serial = 1;
  TCert cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), until);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Vestrel tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // When self-signed, the issuer name is copied from this certificate's own subject, so the name
  // entries must be added before this.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    // Taken from the issuer's subject key identifier, which the authority branch adds.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers all fields above. It returns the signature's
  // length, not 1, so Check would not fit.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) throw std::runtime_error("test CA: sign");
  return cert;
}

void WriteCert(const std::filesystem::path& file, X509* cert) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) throw std::runtime_error("test CA: cannot write " + file.string());
  const int ok = PEM_write_X509(out, cert);
  std::fclose(out);
  // Checked after fclose, so a failed write still closes the file.
  Check(ok, "write certificate");
}

void WriteKey(const std::filesystem::path& file, EVP_PKEY* key) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) throw std::runtime_error("test CA: cannot write " + file.string());
  // No cipher and no passphrase: the key is stored unencrypted.
  const int ok = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  Check(ok, "write key");
}

TServerCert Server(const std::filesystem::path& folder, const char* name, const char* commonName, const char* altNames,
                   long from, long until, X509* issuer, EVP_PKEY* issuerKey) {
  const TKey key = NewKey();
  const TCert cert = MakeCert(key.get(), commonName, altNames, from, until, issuer, issuerKey, false);
  TServerCert files{folder / (std::string(name) + ".pem"), folder / (std::string(name) + ".key")};
  WriteCert(files.Cert, cert.get());
  WriteKey(files.Key, key.get());
  return files;
}

}  // namespace

TTestPki MakeTestPki(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  constexpr long kDay = 24 * 3600;
  const TKey caKey = NewKey();
  const TCert ca = MakeCert(caKey.get(), "Vestrel Test CA", nullptr, -kDay, 2 * kDay, nullptr, nullptr, true);
  const TKey otherKey = NewKey();
  // Never written to a file, so a client given only CaFile finds no issuer for OtherCa.
  const TCert other = MakeCert(otherKey.get(), "Untrusted Test CA", nullptr, -kDay, 2 * kDay, nullptr, nullptr, true);
  TTestPki pki;
  pki.CaFile = folder / "ca.pem";
  WriteCert(pki.CaFile, ca.get());
  const char* loopback = "DNS:localhost,IP:127.0.0.1";
  pki.Good = Server(folder, "good", "localhost", loopback, -3600, kDay, ca.get(), caKey.get());
  // Valid from 48 hours ago to one hour ago; names and issuer match Good, leaving the dates as the
  // difference.
  pki.Expired = Server(folder, "expired", "localhost", loopback, -2 * kDay, -3600, ca.get(), caKey.get());
  pki.WrongHost = Server(folder, "wrong-host", "other.example", "DNS:other.example", -3600, kDay, ca.get(), caKey.get());
  pki.OtherCa = Server(folder, "other-ca", "localhost", loopback, -3600, kDay, other.get(), otherKey.get());
  return pki;
}

}  // namespace vestrel::test
