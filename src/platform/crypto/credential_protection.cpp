#include "platform/crypto/credential_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/fs/files.h"

namespace telvano::platform {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr unsigned char kVersion = 1;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The key, when the file passes the checks of CheckKeyFile. Opened without
// following a link and checked on the open descriptor.
std::optional<std::string> ReadKey(const std::string& keyFile, KeyFileState* state = nullptr) {
  auto refuse = [&](KeyFileState s) -> std::optional<std::string> {
    if (state) *state = s;
    return std::nullopt;
  };
  const FileType type = TypeOfFile(keyFile, /*followLinks=*/false);
  if (type == FileType::kMissing) return refuse(KeyFileState::kMissing);
  if (type == FileType::kSymlink) return refuse(KeyFileState::kSymlink);
  if (type != FileType::kRegular) return refuse(KeyFileState::kNotAFile);
  int fd = open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(errno == ELOOP ? KeyFileState::kSymlink : KeyFileState::kDamaged);
  struct stat st;
  KeyFileState verdict = KeyFileState::kUsable;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    verdict = KeyFileState::kNotAFile;
  } else if (st.st_uid != geteuid()) {
    verdict = KeyFileState::kNotMine;
  } else if ((st.st_mode & 0077) != 0) {
    verdict = KeyFileState::kOpenToOthers;
  } else if (st.st_size != static_cast<off_t>(kKeyBytes)) {
    verdict = KeyFileState::kDamaged;
  }
  std::string key(kKeyBytes, '\0');
  if (verdict == KeyFileState::kUsable) {
    size_t done = 0;
    while (done < kKeyBytes) {
      ssize_t n = read(fd, key.data() + done, kKeyBytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != kKeyBytes) verdict = KeyFileState::kDamaged;
  }
  close(fd);
  if (verdict != KeyFileState::kUsable) return refuse(verdict);
  if (state) *state = KeyFileState::kUsable;
  return key;
}

// Writes a fresh key beside the final name and links it in place: when two
// processes race, link() lets exactly one key win and both then use it.
// Only a missing key file is ever made; a refused one stays as it is.
std::optional<std::string> LoadOrCreateKey(const std::string& keyFile) {
  KeyFileState state = KeyFileState::kMissing;
  if (auto key = ReadKey(keyFile, &state)) return key;
  if (state != KeyFileState::kMissing) return std::nullopt;
  size_t slash = keyFile.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(keyFile.substr(0, slash), 0700)) {
    return std::nullopt;
  }
  unsigned char bytes[kKeyBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  std::string tmp = keyFile + ".new." + std::to_string(getpid());
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool ok = fchmod(fd, 0600) == 0 && write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && link(tmp.c_str(), keyFile.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(tmp.c_str());
  if (!ok) return std::nullopt;
  return ReadKey(keyFile);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = b(i) << 16;
    if (i + 1 < bytes.size()) v |= b(i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += (i + 1 < bytes.size()) ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int d;
      if (c == '=' && last && k >= 2) {
        d = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;  // data after padding
        d = value(c);
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<unsigned>(d);
    }
    // Only the canonical form: the bits below the last byte are zero.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0)) return std::nullopt;
    out += static_cast<char>((v >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

KeyFileState CheckKeyFile(const std::string& keyFile) {
  KeyFileState state = KeyFileState::kMissing;
  ReadKey(keyFile, &state);
  return state;
}

std::optional<std::string> ProtectText(const std::string& keyFile, std::string_view plain) {
  std::optional<std::string> key = LoadOrCreateKey(keyFile);
  if (!key) return std::nullopt;
  unsigned char nonce[kNonceBytes];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string out(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  out[0] = static_cast<char>(kVersion);
  std::copy(nonce, nonce + kNonceBytes, out.begin() + 1);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + 1 + kNonceBytes);
  int len = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(*key), nonce) != 1) {
    return std::nullopt;
  }
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), cipher, &len, U(plain), static_cast<int>(plain.size())) != 1) return std::nullopt;
    total = len;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1) return std::nullopt;
  total += len;
  if (static_cast<size_t>(total) != plain.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + total) != 1) return std::nullopt;
  return Base64Encode(out);
}

bool LooksProtected(std::string_view stored) {
  const std::optional<std::string> blob = Base64Decode(stored);
  return blob && blob->size() >= 1 + kNonceBytes + kTagBytes && static_cast<unsigned char>((*blob)[0]) == kVersion;
}

std::optional<std::string> UnprotectText(const std::string& keyFile, std::string_view stored) {
  std::optional<std::string> blob = Base64Decode(stored);
  if (!blob || blob->size() < 1 + kNonceBytes + kTagBytes || static_cast<unsigned char>((*blob)[0]) != kVersion) {
    return std::nullopt;
  }
  std::optional<std::string> key = ReadKey(keyFile);
  if (!key) return std::nullopt;
  const auto* nonce = U(*blob) + 1;
  const auto* cipher = nonce + kNonceBytes;
  size_t cipherLen = blob->size() - 1 - kNonceBytes - kTagBytes;
  std::string tag = blob->substr(blob->size() - kTagBytes);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string plain(cipherLen, '\0');
  int len = 0;
  int total = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(*key), nonce) != 1) {
    return std::nullopt;
  }
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  if (cipherLen > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipherLen)) != 1) return std::nullopt;
    total = len;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<char*>(tag.data())) != 1) {
    return std::nullopt;
  }
  if (EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1) return std::nullopt;  // tag mismatch
  return plain;
}

}  // namespace telvano::platform
