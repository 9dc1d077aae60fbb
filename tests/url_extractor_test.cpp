/*
 * Checks that UrlExtractor finds links exactly as written and in the order they appear, using a
 * public suffix list to accept bare domains. A shared extractor built with false serves most
 * cases. Other tests cover deduplication only when asked, a permissive extractor built with true
 * that keeps localhost links, wildcard and exception suffix rules, and an extractor whose list
 * path cannot be opened.
 */
#include "platform/url_extractor.h"

#include <gtest/gtest.h>

namespace {

using Links = std::vector<std::string>;

// The function-local static is built on first use, so the suffix list is read once and shared by
// every test here. The cases show that an extractor built with false drops localhost and loopback
// links.
const UrlExtractor& extractor() {
    static const UrlExtractor instance(false);
    return instance;
}

struct FindCase {
    const char* text;
    Links expected;
};

class UrlExtractorFind : public testing::TestWithParam<FindCase> {};

TEST_P(UrlExtractorFind, FindsLinksAsWritten) {
    // Stopping here when the list failed to load keeps every bare-domain case from failing with a
    // misleading diff.
    ASSERT_TRUE(extractor().suffix_list_loaded());
    EXPECT_EQ(extractor().find_urls(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    UrlExtractor, UrlExtractorFind,
    testing::Values(
        FindCase{"see https://example.com/a?b=1#c.", {"https://example.com/a?b=1#c"}},
        FindCase{"go to www.example.org and WWW.Test.io!", {"www.example.org", "WWW.Test.io"}},
        FindCase{"bare example.com, and a.co.uk; not co.uk", {"example.com", "a.co.uk"}},
        FindCase{"file.txt, version 1.2.3 and e.g. nothing", {}},
        FindCase{"pages at foo.github.io but github.io alone is a suffix", {"foo.github.io"}},
        FindCase{"localhost http://localhost:8080/x 127.0.0.1 http://127.0.0.1/ sub.localhost", {}},
        FindCase{"dup example.com then example.com/page then example.com", {"example.com", "example.com/page"}},
        FindCase{"mail user@example.com", {}},
        FindCase{"(wiki example.com/w/Foo_(bar))", {"example.com/w/Foo_(bar)"}},
        FindCase{"port example.com:8080/path and ftp://files.example.net", {"example.com:8080/path", "ftp://files.example.net"}},
        FindCase{"\xc3\xa9t\xc3\xa9 b\xc3\xbc" "cher.de ok", {"b\xc3\xbc" "cher.de"}}));

TEST(UrlExtractor, UniqueOnlyWhenAsked) {
    EXPECT_EQ(extractor().find_urls("a.com b.com a.com", false), (Links{"a.com", "b.com", "a.com"}));
    EXPECT_EQ(extractor().find_urls("a.com b.com a.com", true), (Links{"a.com", "b.com"}));
}

TEST(UrlExtractor, LocalhostKeptWhenAllowed) {
    UrlExtractor permissive(true);
    EXPECT_EQ(permissive.find_urls("http://localhost:8080/x"), (Links{"http://localhost:8080/x"}));
}

TEST(UrlExtractor, PublicSuffixRulesWithWildcardsAndExceptions) {
    EXPECT_TRUE(extractor().has_public_suffix("a.b.ck"));   // *.ck makes b.ck a suffix
    EXPECT_FALSE(extractor().has_public_suffix("b.ck"));
    EXPECT_TRUE(extractor().has_public_suffix("www.ck"));   // !www.ck
    EXPECT_TRUE(extractor().has_public_suffix("Example.COM"));
    EXPECT_FALSE(extractor().has_public_suffix("example.invalidtld"));
}

TEST(UrlExtractor, WithoutSuffixListOnlySchemeAndWwwLinks) {
    UrlExtractor bare(false, "/nonexistent/public_suffix_list.dat");
    EXPECT_FALSE(bare.suffix_list_loaded());
    // Without a list, bare example.com is no longer recognised, but links that start with www or a
    // scheme still are.
    EXPECT_EQ(bare.find_urls("example.com www.example.com http://x.org"), (Links{"www.example.com", "http://x.org"}));
}

}  // namespace
