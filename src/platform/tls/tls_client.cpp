#include "platform/tls/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace telvano::platform {

struct TlsClient::State {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~State() {
    if (ssl != nullptr) SSL_free(ssl);
    if (context != nullptr) SSL_CTX_free(context);
  }
};

namespace {

std::string LastError(const char* what) {
  unsigned long code = ERR_get_error();
  std::string text = what;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

TlsClient::TlsClient() = default;
TlsClient::~TlsClient() = default;

bool TlsClient::Begin(int fd, const std::string& serverName, const std::string& caFile, std::string* reason) {
  state_ = std::make_unique<State>();
  ERR_clear_error();
  state_->context = SSL_CTX_new(TLS_client_method());
  if (state_->context == nullptr) {
    *reason = LastError("TLS is not available");
    return false;
  }
  SSL_CTX_set_min_proto_version(state_->context, TLS1_2_VERSION);
  SSL_CTX_set_verify(state_->context, SSL_VERIFY_PEER, nullptr);
  int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(state_->context)
                              : SSL_CTX_load_verify_locations(state_->context, caFile.c_str(), nullptr);
  if (loaded != 1) {
    *reason = LastError("the trusted certificates cannot be loaded");
    return false;
  }
  state_->ssl = SSL_new(state_->context);
  if (state_->ssl == nullptr || SSL_set_fd(state_->ssl, fd) != 1) {
    *reason = LastError("TLS cannot be set up");
    return false;
  }
  // The name is checked against the certificate (an IP address literal
  // against its IP entries) and sent as SNI when it is a name.
  X509_VERIFY_PARAM* param = SSL_get0_param(state_->ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), serverName.size());
    SSL_set_tlsext_host_name(state_->ssl, serverName.c_str());
  }
  SSL_set_connect_state(state_->ssl);
  return true;
}

TlsClient::Step TlsClient::Handshake(std::string* reason) {
  if (!state_ || state_->ssl == nullptr) return Step::kFailed;
  ERR_clear_error();
  int rc = SSL_do_handshake(state_->ssl);
  if (rc == 1) return Step::kDone;
  int error = SSL_get_error(state_->ssl, rc);
  if (error == SSL_ERROR_WANT_READ) return Step::kWantRead;
  if (error == SSL_ERROR_WANT_WRITE) return Step::kWantWrite;
  long verify = SSL_get_verify_result(state_->ssl);
  if (verify != X509_V_OK) {
    *reason = std::string("the server's certificate is not trusted (") + X509_verify_cert_error_string(verify) + ")";
    ERR_clear_error();
  } else {
    *reason = LastError("the TLS handshake failed");
  }
  return Step::kFailed;
}

int TlsClient::Send(std::span<const uint8_t> data) {
  if (!state_ || state_->ssl == nullptr) return kError;
  if (data.empty()) return 0;
  ERR_clear_error();
  int rc = SSL_write(state_->ssl, data.data(), static_cast<int>(data.size()));
  if (rc > 0) return rc;
  int error = SSL_get_error(state_->ssl, rc);
  if (error == SSL_ERROR_WANT_READ) return kWantRead;
  if (error == SSL_ERROR_WANT_WRITE) return kWantWrite;
  ERR_clear_error();
  return kError;
}

int TlsClient::Receive(std::span<uint8_t> buffer) {
  if (!state_ || state_->ssl == nullptr) return kError;
  if (buffer.empty()) return kWantRead;
  ERR_clear_error();
  int rc = SSL_read(state_->ssl, buffer.data(), static_cast<int>(buffer.size()));
  if (rc > 0) return rc;
  int error = SSL_get_error(state_->ssl, rc);
  if (error == SSL_ERROR_WANT_READ) return kWantRead;
  if (error == SSL_ERROR_WANT_WRITE) return kWantWrite;
  ERR_clear_error();
  return error == SSL_ERROR_ZERO_RETURN ? kClosed : kError;
}

}  // namespace telvano::platform
