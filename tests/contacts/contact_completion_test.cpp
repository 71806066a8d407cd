#include "contacts/contact_completion.h"

#include <gtest/gtest.h>

namespace telvano {
namespace {

TEST(ContactCompletionTest, MatchesNameOrNumberPrefixIgnoringCaseInBookOrder) {
  ContactCompletion completion({{0, 0, "Alice", "201", ""}, {1, 1, "bob", "sip:Al@example.com", ""},
                                {2, 2, "Carol", "2019", ""}});
  struct Case {
    const char* typed;
    size_t limit;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{"al", 10, {"Alice"}}, Case{"SIP:AL", 10, {"bob"}}, Case{"201", 10, {"Alice", "Carol"}},
                        Case{"201", 1, {"Alice"}}, Case{"", 10, {}}, Case{"x", 10, {}}}) {
    SCOPED_TRACE(c.typed);
    std::vector<std::string> names;
    for (const ContactRecord* r : completion.Matches(c.typed, c.limit)) names.push_back(r->name);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
}  // namespace telvano
