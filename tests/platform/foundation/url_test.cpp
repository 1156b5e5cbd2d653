#include "platform/foundation/url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace {
URL parse(std::string_view text) {
  auto url = URL::URLWithString(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : URL::fileURLWithPath("/parse-failed");
}
}  // namespace

TEST(URLTest, ComponentsOfAbsoluteURLs) {
  URL u = parse("HTTPS://user:p%40ss@Example.com:8443/a%20b/c.tar.gz?x=1#frag");
  EXPECT_EQ(u.absoluteString(), "HTTPS://user:p%40ss@Example.com:8443/a%20b/c.tar.gz?x=1#frag");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.user(), "user");
  EXPECT_EQ(u.password(), "p%40ss");
  EXPECT_EQ(u.host(), "Example.com");
  EXPECT_EQ(u.port(), 8443);
  EXPECT_EQ(u.path(), "/a b/c.tar.gz");
  EXPECT_EQ(u.percentEncodedPath(), "/a%20b/c.tar.gz");
  EXPECT_EQ(u.query(), "x=1");
  EXPECT_EQ(u.fragment(), "frag");
  EXPECT_EQ(u.pathComponents(), (std::vector<std::string>{"/", "a b", "c.tar.gz"}));
  EXPECT_EQ(u.lastPathComponent(), "c.tar.gz");
  EXPECT_EQ(u.pathExtension(), "gz");
  EXPECT_FALSE(u.isFileURL());

  // Empty path, empty query, no port.
  URL bare = parse("http://example.com?");
  EXPECT_EQ(bare.path(), "");
  EXPECT_TRUE(bare.pathComponents().empty());
  EXPECT_EQ(bare.lastPathComponent(), "");
  EXPECT_EQ(bare.query(), "");
  EXPECT_FALSE(bare.port());
  EXPECT_FALSE(bare.fragment());

  // An escaped slash stays inside its component; a trailing slash adds no component.
  URL dir = parse("http://h/a%2Fb/c/");
  EXPECT_EQ(dir.pathComponents(), (std::vector<std::string>{"/", "a/b", "c"}));
  EXPECT_EQ(dir.path(), "/a/b/c");
  EXPECT_EQ(parse("http://h/").pathComponents(), (std::vector<std::string>{"/"}));
  EXPECT_EQ(parse("http://h/").lastPathComponent(), "/");
  EXPECT_EQ(parse("http://h/.profile").pathExtension(), "");
  EXPECT_EQ(parse("http://h/name.").pathExtension(), "");
  EXPECT_EQ(parse("mailto:someone@example.com").path(), "someone@example.com");
  EXPECT_FALSE(parse("mailto:someone@example.com").host());
}

TEST(URLTest, HostsAndPorts) {
  URL v6 = parse("http://[2001:db8::7]:8080/x");
  EXPECT_EQ(v6.host(), "2001:db8::7");
  EXPECT_EQ(v6.port(), 8080);
  EXPECT_EQ(parse("http://[::1]").host(), "::1");
  EXPECT_EQ(parse("http://[::ffff:192.168.0.1]/").host(), "::ffff:192.168.0.1");
  EXPECT_EQ(parse("http://[fe80::1%25eth0]/").host(), "fe80::1%25eth0");
  EXPECT_EQ(parse("http://[1:2:3:4:5:6:7:8]/").host(), "1:2:3:4:5:6:7:8");
  EXPECT_EQ(parse("http://[v1.fe80::a+en1]/").host(), "v1.fe80::a+en1");
  EXPECT_EQ(parse("http://127.0.0.1:0/").port(), 0);
  EXPECT_EQ(parse("http://h:65535/").port(), 65535);
  EXPECT_EQ(parse("http://h:080/").port(), 80);
  EXPECT_FALSE(parse("http://h:/").port());
  EXPECT_FALSE(parse("file:///etc/hosts").host());

  for (const char* bad : {"http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[12345::]/", "http://[1::2::3]/",
                          "http://[::1]x/", "http://[::256.0.0.1]/", "http://[::1.2.3]/", "http://[1:2:3:4:5:6:7]/",
                          "http://h:65536/", "http://h:99999999999999999999999/", "http://h:8a/", "http://h:-1/",
                          "http://a@b@c/", "http://h]/", "http://[::1]:80:80/"}) {
    EXPECT_FALSE(URL::URLWithString(bad)) << bad;
  }
}

TEST(URLTest, InvalidTextsGiveNothing) {
  for (std::string_view bad :
       {std::string_view(""), std::string_view("http://exa mple.com/"), std::string_view(" http://h/"),
        std::string_view("http://h/%zz"), std::string_view("http://h/%4"), std::string_view("http://h/a%"),
        std::string_view("http://h/\x01"), std::string_view("http://h/\x7f"), std::string_view("http://h/caf\xc3\xa9"),
        std::string_view("1http://h/"), std::string_view(":foo"), std::string_view("a b:c"),
        std::string_view("http://h/a#b#c"), std::string_view("http://h/<x>"), std::string_view("http://h/a\"b"),
        std::string_view("http://h/{x}"), std::string_view("http://h/a\\b"), std::string_view("http://h/?q=[1]"),
        std::string_view("ab\0cd", 5)}) {
    EXPECT_FALSE(URL::URLWithString(bad)) << bad;
  }
  // Relative references are URLs too.
  EXPECT_EQ(parse("a/b?c#d").path(), "a/b");
  EXPECT_FALSE(parse("a/b").scheme());
  EXPECT_EQ(parse("//host/p").host(), "host");
}

TEST(URLTest, ResolvesAgainstBaseLikeRFC3986) {
  URL base = parse("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},           {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},             {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},  {"#s", "http://a/b/c/d;p?q#s"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},   {"..", "http://a/b/"},            {"../g", "http://a/b/g"},
      {"../..", "http://a/"},    {"../../g", "http://a/g"},        {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},    {"/../g", "http://a/g"},          {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},     {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
  };
  for (const auto& [ref, expected] : cases) {
    auto resolved = URL::URLWithString(ref, base);
    ASSERT_TRUE(resolved) << ref;
    EXPECT_EQ(resolved->absoluteString(), expected) << ref;
  }
  auto noPath = URL::URLWithString("x", parse("http://h"));
  ASSERT_TRUE(noPath);
  EXPECT_EQ(noPath->absoluteString(), "http://h/x");
  EXPECT_FALSE(URL::URLWithString("bad ref", base));
}

TEST(URLTest, QueryItems) {
  URL u = parse("http://h/?a=1&b=&c&d=x%20y&e=a+b&=v&f=1=2&&g=%E2%82%AC");
  std::vector<URLQueryItem> expected = {{"a", "1"},   {"b", ""},      {"c", std::nullopt}, {"d", "x y"},
                                        {"e", "a+b"}, {"", "v"},      {"f", "1=2"},        {"", std::nullopt},
                                        {"g", "\u20ac"}};
  EXPECT_EQ(u.queryItems(), expected);
  EXPECT_TRUE(parse("http://h/").queryItems().empty());
  EXPECT_TRUE(parse("http://h/?").queryItems().empty());

  EXPECT_EQ(percentEncodedQuery({{"q", "a b&c=d+e"}, {"flag", std::nullopt}, {"\u00e9", "%"}}),
            "q=a%20b%26c%3Dd%2Be&flag&%C3%A9=%25");
  EXPECT_EQ(percentEncodedQuery({}), "");
}

TEST(URLTest, PercentEncoding) {
  EXPECT_EQ(stringByAddingPercentEncoding("100%", URLCharacterSet::QueryAllowed), "100%25");
  EXPECT_EQ(stringByAddingPercentEncoding("http://h/a b/c?d=\u00e9&e=[x]#f|g", URLCharacterSet::QueryAllowed),
            "http://h/a%20b/c?d=%C3%A9&e=%5Bx%5D%23f%7Cg");
  EXPECT_EQ(stringByAddingPercentEncoding("-._~!$&'()*+,;=:/?@", URLCharacterSet::QueryAllowed),
            "-._~!$&'()*+,;=:/?@");
  EXPECT_EQ(stringByAddingPercentEncoding("\xF0\x9F\x98\x80", URLCharacterSet::QueryAllowed), "%F0%9F%98%80");
  EXPECT_EQ(stringByAddingPercentEncoding("a;b?c", URLCharacterSet::PathAllowed), "a%3Bb%3Fc");
  EXPECT_EQ(stringByAddingPercentEncoding("u:p@h", URLCharacterSet::UserAllowed), "u%3Ap%40h");
  EXPECT_EQ(stringByAddingPercentEncoding("[::1]", URLCharacterSet::HostAllowed), "[::1]");
  EXPECT_EQ(stringByAddingPercentEncoding("", URLCharacterSet::QueryAllowed), "");
  // Invalid UTF-8: a lone continuation byte, an overlong form, a surrogate, a truncated sequence.
  for (const char* bad : {"a\x80", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"})
    EXPECT_FALSE(stringByAddingPercentEncoding(bad, URLCharacterSet::QueryAllowed)) << bad;

  EXPECT_EQ(stringByRemovingPercentEncoding("a%20b%e2%82%AC"), "a b\u20ac");
  EXPECT_FALSE(stringByRemovingPercentEncoding("%zz"));
  EXPECT_FALSE(stringByRemovingPercentEncoding("%4"));
  EXPECT_FALSE(stringByRemovingPercentEncoding("%C3"));  // decodes, but not to UTF-8
}

TEST(URLTest, FileURLsAndAppending) {
  URL f = URL::fileURLWithPath("/tmp/a b;c/d\u00e9.txt");
  EXPECT_EQ(f.absoluteString(), "file:///tmp/a%20b%3Bc/d%C3%A9.txt");
  EXPECT_TRUE(f.isFileURL());
  EXPECT_EQ(f.path(), "/tmp/a b;c/d\u00e9.txt");
  EXPECT_EQ(f.pathExtension(), "txt");

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(URL::fileURLWithPath("rel/x").path(), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "rel/x");

  EXPECT_EQ(parse("http://h").URLByAppendingPathComponent("a b").absoluteString(), "http://h/a%20b");
  EXPECT_EQ(parse("http://h/x?q=1#f").URLByAppendingPathComponent("y").absoluteString(), "http://h/x/y?q=1#f");
  EXPECT_EQ(parse("http://h/x/").URLByAppendingPathComponent("y?").absoluteString(), "http://h/x/y%3F");
  EXPECT_EQ(parse("rel").URLByAppendingPathComponent("z").absoluteString(), "rel/z");
}
