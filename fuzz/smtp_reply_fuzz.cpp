// The SMTP reply reader on server bytes: any input, fed in pieces, gives
// replies whose lines stay within the bounds, and never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "contacts/mail/smtp_reply_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  telvano::mail::SmtpReplyReader reader;
  // The first byte picks the piece size, as sockets cut the stream anywhere.
  size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.Feed(bytes.substr(at, piece));
    while (auto reply = reader.Next()) {
      if (reply->lines.size() > telvano::mail::SmtpReplyReader::kMaxKeptLines) __builtin_trap();
      for (const auto& line : reply->lines)
        if (line.size() > telvano::mail::SmtpReplyReader::kMaxLineLength) __builtin_trap();
      reply->OffersExtension("STARTTLS");
    }
  }
  return 0;
}
