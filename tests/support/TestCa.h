// A certificate authority of the tests' own, made at run time with OpenSSL (Linux only): its PEM
// file for "[Network] CaFile", and server certificates for loopback in the states a TLS test needs.
#pragma once

#include <filesystem>
#include <string>

namespace vestrel::test {

struct TServerCert {
  std::filesystem::path Cert;  // PEM: the certificate
  std::filesystem::path Key;   // PEM: its private key
};

struct TTestPki {
  std::filesystem::path CaFile;  // the authority's certificate
  TServerCert Good;              // localhost and 127.0.0.1, valid for a day
  TServerCert Expired;           // the same names, ended an hour ago
  TServerCert WrongHost;         // other.example only
  TServerCert OtherCa;           // localhost and 127.0.0.1, issued by an authority nobody trusts
};

// Makes the authority and the certificates in folder (made when missing). Throws on failure.
TTestPki MakeTestPki(const std::filesystem::path& folder);

}  // namespace vestrel::test
