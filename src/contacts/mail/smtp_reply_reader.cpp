#include "contacts/mail/smtp_reply_reader.h"

#include <cctype>

namespace telvano::mail {

bool SmtpReply::OffersExtension(std::string_view keyword) const {
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.size() < 4) continue;
    std::string_view name = line.substr(4);
    size_t end = name.find_first_of(" \t");
    name = name.substr(0, end);
    if (name.size() != keyword.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(name[k])) == std::toupper(static_cast<unsigned char>(keyword[k]));
    if (same) return true;
  }
  return false;
}

int SmtpReplyReader::LeadingNumber(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  long value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + (line[i] - '0');
    if (value > 1000000) value = 1000000;  // no reply code is that large
  }
  return static_cast<int>(negative ? -value : value);
}

void SmtpReplyReader::Reset() {
  pending_.clear();
  used_ = 0;
  line_.clear();
  lineLength_ = 0;
  replyBytes_ = 0;
  reply_ = {};
}

std::optional<SmtpReply> SmtpReplyReader::Next() {
  while (used_ < pending_.size()) {
    char c = pending_[used_++];
    if (++replyBytes_ > kMaxReplyBytes) {
      // A flood that never ends a reply: give it up and drop the rest.
      pending_.clear();
      used_ = 0;
      line_.clear();
      lineLength_ = 0;
      replyBytes_ = 0;
      reply_ = {};
      return SmtpReply{};
    }
    if (c != '\n') {
      if (line_.size() < kMaxLineLength) line_.push_back(c);
      ++lineLength_;
      continue;
    }
    if (!line_.empty() && line_.back() == '\r' && lineLength_ <= kMaxLineLength) line_.pop_back();
    bool last = lineLength_ < 4 || line_.size() < 4 || line_[3] != '-';
    if (reply_.lines.size() < kMaxKeptLines) reply_.lines.push_back(line_);
    if (last) reply_.code = LeadingNumber(line_);
    line_.clear();
    lineLength_ = 0;
    if (last) {
      SmtpReply done = std::move(reply_);
      reply_ = {};
      replyBytes_ = 0;
      pending_.erase(0, used_);
      used_ = 0;
      return done;
    }
  }
  pending_.clear();
  used_ = 0;
  return std::nullopt;
}

}  // namespace telvano::mail
