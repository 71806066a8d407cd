#pragma once
// Assembles SMTP replies from the bytes a server sends. Bounded: each line
// keeps at most its first 258 characters, at most 64 lines of a reply are
// kept, and a reply that runs past 256 KiB is given up as no reply (code 0).
// A line shorter than 4 characters, or whose fourth is not "-", ends the
// reply; its leading number is the reply code (0 when there is none).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvano::mail {

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // without their line ends

  // Whether a line after the first names `keyword` as an extension
  // (EHLO answers: "250-STARTTLS"), ignoring case.
  bool OffersExtension(std::string_view keyword) const;
};

class SmtpReplyReader {
 public:
  static constexpr size_t kMaxLineLength = 258;
  static constexpr size_t kMaxKeptLines = 64;
  static constexpr size_t kMaxReplyBytes = 256 * 1024;

  // Adds bytes as they arrive; call Next until it has nothing.
  void Feed(std::string_view bytes) { pending_.append(bytes); }
  // The next complete reply, if the bytes so far hold one.
  std::optional<SmtpReply> Next();
  // Whether bytes are waiting that belong to no complete reply yet.
  bool HasPending() const { return !pending_.empty() || !line_.empty() || !reply_.lines.empty(); }
  void Reset();

  // The reply code of one line, as atoi reads it (bounded: no overflow).
  static int LeadingNumber(std::string_view line);

 private:
  std::string pending_;
  size_t used_ = 0;  // of pending_
  std::string line_;
  size_t lineLength_ = 0;  // before truncation
  size_t replyBytes_ = 0;
  SmtpReply reply_;
};

}  // namespace telvano::mail
