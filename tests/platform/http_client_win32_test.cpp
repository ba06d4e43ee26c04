// The Windows client's TLS: an https URL never falls back to plain HTTP, and a server's certificate
// must chain to a root of the Windows certificate store and name the host the URL names.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/http/http_client.hpp"
#include "support/https_server.hpp"

namespace telvo::platform::http {
namespace {

using testing::LoopbackHttpsServer;
using testing::ScriptedResponse;

// The loopback server speaks plain HTTP: a client without plain_loopback insists on TLS, fails the
// handshake and sends no request in the clear.
TEST(HttpClientWin32Test, AServerWithoutTlsIsRefused) {
  LoopbackHttpsServer server;
  ASSERT_TRUE(server.plain());
  server.on("/x", ScriptedResponse::text(200, "ok"));
  auto client = make_http_client(fixed_environment({}));
  ASSERT_TRUE(client.has_value());
  HttpRequest request;
  request.url = server.url("/x");
  auto refused = (*client)->get(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Transfer) << refused.error().message;
  EXPECT_TRUE(server.requests().empty());
}

// The loopback TLS servers that ctest starts beside Wine (tests/support/loopback_tls_servers.sh):
// "trusted" and "other-host" hold certificates of the test root (for 127.0.0.1 and for
// other.test), "untrusted" a self-signed one for 127.0.0.1. Each answers /ok with 200 "ok",
// /moved with a redirect to /ok and /to-http with a redirect to an http URL.
struct TlsServers {
  std::string root_certificate;  // DER
  std::map<std::string, int> ports;

  std::string url(const std::string& server, const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(ports.at(server)) + path;
  }
};

Result<TlsServers, std::string> find_tls_servers() {
  const char* folder = std::getenv("TELVO_LOOPBACK_TLS_DIR");
  if (folder == nullptr) return unexpected(std::string("no loopback TLS servers: ctest starts them (TELVO_LOOPBACK_TLS_DIR)"));
  const std::filesystem::path dir(folder);
  std::ifstream listing(dir / "servers");
  if (!listing) return unexpected("no loopback TLS servers in " + dir.string() + " (the build machine lacks openssl)");
  TlsServers servers;
  std::string name;
  int port = 0;
  while (listing >> name >> port) servers.ports[name] = port;
  std::ifstream root(dir / "root.der", std::ios::binary);
  servers.root_certificate.assign(std::istreambuf_iterator<char>(root), {});
  if (servers.ports.size() != 3 || servers.root_certificate.empty())
    return unexpected("the loopback TLS servers' listing in " + dir.string() + " is incomplete");
  return servers;
}

struct StoreCloser {
  void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;
struct CertificateFreer {
  void operator()(PCCERT_CONTEXT certificate) const { ::CertFreeCertificateContext(certificate); }
};
using CertificateHandle = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

// The current user's Root store as the registry holds it, which writes a change at once. (Wine 8
// drops a removal made through the system store, the collection of the user's and the machine's
// roots, unless it is committed.)
StoreHandle open_user_root_store() {
  return StoreHandle(
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
}

CertificateHandle find_in(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  return CertificateHandle(
      ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr));
}

// A certificate in the current user's Root store until it is removed. It must be there before the
// process's first certificate check: Wine's chain engine reads the Root store only then. (Windows
// itself asks the user to confirm a new root; these tests run only where the loopback servers run,
// under Wine.)
class TrustedRoot {
 public:
  explicit TrustedRoot(std::string der) : der_(std::move(der)) {
    auto store = open_user_root_store();
    added_ = store != nullptr &&
             ::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, bytes(), size(),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (!added_) error_ = ::GetLastError();
  }
  ~TrustedRoot() { remove(); }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;

  bool added() const { return added_; }
  DWORD error() const { return error_; }

  // True once a fresh look at the store no longer finds the certificate.
  bool remove() {
    if (!added_) return true;
    added_ = false;
    CertificateHandle certificate(::CertCreateCertificateContext(X509_ASN_ENCODING, bytes(), size()));
    if (certificate == nullptr) return false;
    if (auto store = open_user_root_store()) {
      // The store frees the context it found whether or not the deletion succeeds.
      if (auto found = find_in(store.get(), certificate.get())) ::CertDeleteCertificateFromStore(found.release());
    }
    auto store = open_user_root_store();
    return store != nullptr && find_in(store.get(), certificate.get()) == nullptr;
  }

 private:
  const BYTE* bytes() const { return reinterpret_cast<const BYTE*>(der_.data()); }
  DWORD size() const { return static_cast<DWORD>(der_.size()); }

  std::string der_;
  bool added_ = false;
  DWORD error_ = 0;
};

// What a request to one of the servers comes to: an answer of 200 "ok", or an error of that kind.
struct TlsCase {
  const char* server;
  const char* path;
  std::optional<HttpErrorKind> refused;
};

void expect_outcome(const TlsServers& servers, const TlsCase& c) {
  SCOPED_TRACE(std::string(c.server) + c.path);
  auto client = make_http_client(fixed_environment({}));
  ASSERT_TRUE(client.has_value()) << client.error().message;
  HttpRequest request;
  request.url = servers.url(c.server, c.path);
  auto res = (*client)->get(request);
  if (!c.refused) {
    ASSERT_TRUE(res.has_value()) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "ok");
    EXPECT_EQ(res->url, servers.url(c.server, "/ok"));
    return;
  }
  ASSERT_FALSE(res.has_value()) << "answered " << res->status;
  EXPECT_EQ(res.error().kind, *c.refused) << res.error().message;
  if (*c.refused == HttpErrorKind::Transfer) {
    EXPECT_NE(res.error().message.find("the secure connection failed"), std::string::npos) << res.error().message;
  }
}

// No root of this process's store issued the server's certificate. (The test root stays out of
// these cases: the trusted suite may hold it in the store at the same time.)
TEST(HttpClientWin32UntrustedTlsTest, RefusesACertificateNoTrustedRootIssued) {
  auto servers = find_tls_servers();
  if (!servers) GTEST_SKIP() << servers.error();
  expect_outcome(*servers, {"untrusted", "/ok", HttpErrorKind::Transfer});
}

// The test root in the current user's Root store, before this process makes its first TLS
// connection (ctest runs each suite in a process of its own).
class HttpClientWin32TrustedTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto found = find_tls_servers();
    if (!found) {
      why_not_ = found.error();
      return;
    }
    servers_ = std::move(*found);
    root_ = std::make_unique<TrustedRoot>(servers_->root_certificate);
  }
  static void TearDownTestSuite() {
    if (root_ != nullptr && !root_->remove()) ADD_FAILURE() << "the test root stayed in the Root store";
    root_.reset();
    servers_.reset();
  }
  void SetUp() override {
    if (!servers_) GTEST_SKIP() << why_not_;
    ASSERT_TRUE(root_->added()) << "the test root could not be added to the Root store: error " << root_->error();
  }

  static inline std::string why_not_;
  static inline std::optional<TlsServers> servers_;
  static inline std::unique_ptr<TrustedRoot> root_;
};

TEST_F(HttpClientWin32TrustedTlsTest, AcceptsItsCertificatesForTheirOwnHostAndOverHttpsOnly) {
  const TlsCase cases[] = {
      {"trusted", "/ok", std::nullopt},
      {"trusted", "/moved", std::nullopt},
      // Its certificate names other.test, not the 127.0.0.1 of the URL.
      {"other-host", "/ok", HttpErrorKind::Transfer},
      {"trusted", "/to-http", HttpErrorKind::Scheme},
  };
  for (const TlsCase& c : cases) expect_outcome(*servers_, c);
}

}  // namespace
}  // namespace telvo::platform::http
