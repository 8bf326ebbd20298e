/*
 * Tests which URLs the updater may contact and how the feed is built from values that must pass
 * the same policy. A URL is parsed first and then checked for scheme, user information and host
 * against a list of allowed hosts. The feed tests run that policy over the compiled-in manifest
 * URL and over broken values, which must end in an error text instead of a feed.
 */
#include "updater/url_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater/service.h"

namespace zidivar_lib::updater {
namespace {

const std::vector<std::string> hosts = {"updates.example.test"};

// Returns the refusal, or nothing when the URL is allowed.
std::optional<PolicyRefusal> check(std::string_view url, const std::vector<std::string>& allowed = hosts,
                                   bool plain = false) {
  auto parsed = parse_url(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  return url_policy_check(*parsed, allowed, plain);
}

TEST(UrlPolicy, AllowsOnlyHttpsOnAListedHostWithoutUserInformation) {
  struct Case {
    const char* url;
    std::optional<PolicyRefusal> verdict;
  };
  // Scheme and host ignore case. An empty name or an empty password still counts as user
  // information. The host must match as a whole: evilupdates.example.test ends with the listed
  // name and updates.example.test.evil.test begins with it, and both are refused.
  const Case cases[] = {
      {"https://updates.example.test/stable/latest.json", std::nullopt},
      {"HTTPS://updates.example.test/stable/latest.json", std::nullopt},
      {"https://UPDATES.Example.TEST/x", std::nullopt},
      {"http://updates.example.test/stable/latest.json", PolicyRefusal::scheme},
      {"ftp://updates.example.test/x", PolicyRefusal::scheme},
      {"https://ana@updates.example.test/x", PolicyRefusal::user_information},
      {"https://ana:@updates.example.test/x", PolicyRefusal::user_information},
      {"https://:secret@updates.example.test/x", PolicyRefusal::user_information},
      {"https://evilupdates.example.test/x", PolicyRefusal::host},
      {"https://updates.example.test.evil.test/x", PolicyRefusal::host},
      {"https://other.test/x", PolicyRefusal::host},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.url), c.verdict) << c.url;
}

TEST(UrlPolicy, PlainHttpOnlyWhereAllowed) {
  EXPECT_EQ(check("http://updates.example.test/x", hosts, true), std::nullopt);
}

TEST(UrlPolicy, ASuffixEntryAdmitsProperSubdomainsOnly) {
  // The leading dot makes this a suffix entry, and the dot is part of the match. badexample.test
  // ends in "example.test" but has no dot before it, and example.test itself has nothing in front.
  const std::vector<std::string> suffix = {".Example.test"};
  EXPECT_EQ(check("https://cdn.example.test/x", suffix), std::nullopt);
  EXPECT_EQ(check("https://a.b.example.test/x", suffix), std::nullopt);
  EXPECT_EQ(check("https://example.test/x", suffix), PolicyRefusal::host);
  EXPECT_EQ(check("https://badexample.test/x", suffix), PolicyRefusal::host);
}

TEST(UrlPolicy, RefusalsReadAsTheLogsPrintThem) {
  EXPECT_EQ(refusal_text(PolicyRefusal::scheme), "the URL is not https");
  EXPECT_EQ(refusal_text(PolicyRefusal::user_information), "the URL carries userinfo");
  EXPECT_EQ(refusal_text(PolicyRefusal::host), "the host is not on the updater's allow-list");
  EXPECT_EQ(refusal_text(PolicyRefusal::too_many_redirects), "too many redirects");
}

TEST(SplitHostList, TrimsPiecesAndDropsEmptyOnes) {
  EXPECT_THAT(split_host_list("  a.test , ,b.test,,"), testing::ElementsAre("a.test", "b.test"));
  EXPECT_THAT(split_host_list(""), testing::IsEmpty());
  // Repeated hosts are kept; the list is split, not reduced to a set.
  EXPECT_THAT(split_host_list("a.test,a.test"), testing::ElementsAre("a.test", "a.test"));
}

TEST(Feed, TheCompiledInFeedPassesItsOwnPolicy) {
  auto feed = Feed::production(0);
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->manifest_url.scheme, "https");
  EXPECT_TRUE(feed->manifest_url.text.ends_with("stable/latest.json"));
  // 1024 * 1024 * 1024, which is 1 GiB.
  EXPECT_EQ(feed->size_cap, 1073741824u);
  EXPECT_FALSE(feed->allow_plain_http);
  EXPECT_THAT(*feed->allowed_hosts, testing::Contains(*feed->manifest_url.host));
}

TEST(Feed, ABrokenDistributionIsRefusedWithItsStartUpMessage) {
  auto unparsable = Feed::from_values("not a url", "a.test", "https://a.test/download", 0);
  ASSERT_FALSE(unparsable.has_value());
  // Only the start is compared, because the parser's own reason follows the colon.
  EXPECT_THAT(unparsable.error(),
              testing::StartsWith("distribution.json: the compiled-in manifest URL does not parse: "));
  // This URL parses, so it gets as far as the policy, which refuses it because b.test is not in
  // the list "a.test". The message ends with the same text refusal_text gives for a host.
  auto refused = Feed::from_values("https://b.test/stable/latest.json", "a.test", "https://a.test/download", 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "distribution.json: the compiled-in manifest URL is refused by the policy: the host is not on the "
            "updater's allow-list");
}

}  // namespace
}  // namespace zidivar_lib::updater
