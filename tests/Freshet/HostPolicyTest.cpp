/*
 * Checks two separate rules about addresses: which release links a policy built from the feed
 * address accepts, and which redirect targets a guard built from the first address follows. Both
 * compare whole host names without regard to case and want https, but only the policy also accepts
 * github.com.
 */
#include "Freshet/HostPolicy.h"
#include "Freshet/FeedTransport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(HostPolicyTest, AllowsHttpsLinksOnTheFeedHostAndTheTrustedDownloadHost) {
    const HostPolicy policy(QUrl("https://updates.example.org/feed.json"));
    EXPECT_EQ(policy.feedHost(), "updates.example.org");
    // Port and user name play no part in the decision, whereas a subdomain or the parent domain
    // counts as another host. A link with an empty host is refused even over https.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://updates.example.org/k.tar.gz", true},
        {"HTTPS://UPDATES.EXAMPLE.ORG/k.tar.gz", true},
        {"https://updates.example.org:8443/k", true},
        {"https://user@updates.example.org/k", true},
        {"http://updates.example.org/k", false},
        {"https://cdn.updates.example.org/k", false},
        {"https://example.org/k", false},
        {"ftp://updates.example.org/k", false},
        {"https:///k", false},
        {"/relative/k", false},
        {"https://github.com/kestrum/releases", true},
        {"http://github.com/kestrum/releases", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.allows(QUrl(c.url)), c.allowed) << c.url;
}

TEST(HostPolicyTest, AFeedWithoutHostAllowsOnlyTheTrustedDownloadHost) {
    // With a single slash the URL has no authority part, so its host is empty.
    const HostPolicy policy{QUrl("https:/feed.json")};
    EXPECT_EQ(policy.feedHost(), "");
    EXPECT_TRUE(policy.allows(QUrl("https://github.com/x")));
    EXPECT_FALSE(policy.allows(QUrl("https://example.org/x")));
    EXPECT_EQ(HostPolicy::alwaysAllowedHosts(), QSet<QString>{"github.com"});
}

TEST(SameHostRedirectGuardTest, FollowsOnlyHttpsOnTheFirstHost) {
    const SameHostRedirectGuard guard(QUrl("https://updates.example.org/feed.json"));
    // The last target has no scheme and is refused, although its text begins with the right host.
    const struct {
        const char* target;
        bool followed;
    } cases[] = {
        {"https://updates.example.org/other.json", true},
        {"https://UPDATES.EXAMPLE.ORG/other.json", true},
        {"https://updates.example.org:8443/feed.json", true},
        {"http://updates.example.org/feed.json", false},
        {"https://cdn.updates.example.org/feed.json", false},
        {"https://other.example.net/feed.json", false},
        {"https://github.com/feed.json", false},
        {"updates.example.org/feed.json", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guard.shouldFollowRedirect(QUrl(c.target)), c.followed) << c.target;
    // An empty first host matches nothing, so each redirect would be refused here, https or not.
    const SameHostRedirectGuard noHost{QUrl("https:/feed.json")};
    EXPECT_FALSE(noHost.shouldFollowRedirect(QUrl("https://updates.example.org/feed.json")));
}
