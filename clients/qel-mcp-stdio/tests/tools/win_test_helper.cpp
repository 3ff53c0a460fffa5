// What the end-to-end tests change in the wine prefix that runs the Windows
// program, done the way Windows programs do it:
//   win_test_helper trust-root FILE.pem     trust a certificate authority
//   win_test_helper distrust-root FILE.pem  take that trust back
//   win_test_helper internet-proxy PROXY BYPASS   the per-user proxy
//   win_test_helper internet-proxy-clear
// Exit status 0 when done, 1 otherwise (the reason on standard error).
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../http/tests/internet_settings_win.hpp"

namespace {

std::vector<BYTE> der_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                            nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

int root_store(const char* path, bool trust) {
  std::vector<BYTE> der = der_of(path);
  if (der.empty()) {
    std::fprintf(stderr, "win_test_helper: no PEM certificate in %s\n", path);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "win_test_helper: CertOpenStore failed (%lu)\n", GetLastError());
    return 1;
  }
  BOOL done = FALSE;
  if (trust) {
    done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else {
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
    PCCERT_CONTEXT found =
        cert ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr) : nullptr;
    done = found ? CertDeleteCertificateFromStore(found) : TRUE;  // deleting frees `found`
    if (cert) CertFreeCertificateContext(cert);
  }
  if (!done) std::fprintf(stderr, "win_test_helper: the ROOT store refused (%lu)\n", GetLastError());
  CertCloseStore(store, 0);
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "trust-root" && argc == 3) return root_store(argv[2], true);
  if (command == "distrust-root" && argc == 3) return root_store(argv[2], false);
  if (command == "internet-proxy" && argc == 4) {
    return qel::http::testing::write_connection_settings(qel::http::testing::connection_settings(argv[2], argv[3])) ? 0
                                                                                                                    : 1;
  }
  if (command == "internet-proxy-clear" && argc == 2) {
    return qel::http::testing::write_connection_settings(std::nullopt) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: win_test_helper trust-root|distrust-root FILE | internet-proxy PROXY BYPASS | "
               "internet-proxy-clear\n");
  return 2;
}
