#include "platform/foundation/url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <tuple>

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
  EXPECT_EQ(std::tuple(u.scheme(), u.user(), u.password(), u.host(), u.port(), u.query(), u.fragment()),
            std::tuple("https", "user", "p%40ss", "Example.com", 8443, "x=1", "frag"));
  EXPECT_EQ(std::tuple(u.path(), u.percentEncodedPath(), u.lastPathComponent(), u.pathExtension(), u.isFileURL()),
            std::tuple("/a b/c.tar.gz", "/a%20b/c.tar.gz", "c.tar.gz", "gz", false));
  EXPECT_EQ(u.pathComponents(), (std::vector<std::string>{"/", "a b", "c.tar.gz"}));

  // Empty path, empty query, no port.
  URL bare = parse("http://example.com?");
  EXPECT_EQ(std::tuple(bare.path(), bare.lastPathComponent(), bare.query()), std::tuple("", "", ""));
  EXPECT_FALSE(!bare.pathComponents().empty() || bare.port() || bare.fragment());

  // An escaped slash stays inside its component; a trailing slash adds no component.
  URL dir = parse("http://h/a%2Fb/c/");
  EXPECT_EQ(dir.pathComponents(), (std::vector<std::string>{"/", "a/b", "c"}));
  EXPECT_EQ(dir.path(), "/a/b/c");
  EXPECT_EQ(std::pair(parse("http://h/").pathComponents(), parse("http://h/").lastPathComponent()),
            std::pair(std::vector<std::string>{"/"}, std::string("/")));
  EXPECT_EQ(parse("http://h/.profile").pathExtension() + parse("http://h/name.").pathExtension(), "");
  EXPECT_EQ(std::pair(parse("mailto:a@b.test").path(), parse("mailto:a@b.test").host()),
            std::pair(std::string("a@b.test"), std::optional<std::string>()));
}

TEST(URLTest, HostsAndPorts) {
  for (const auto& [text, host] : {std::pair<const char*, const char*>{"http://[2001:db8::7]:8080/x", "2001:db8::7"},
                                   {"http://[::1]", "::1"},
                                   {"http://[::ffff:192.168.0.1]/", "::ffff:192.168.0.1"},
                                   {"http://[fe80::1%25eth0]/", "fe80::1%25eth0"},
                                   {"http://[1:2:3:4:5:6:7:8]/", "1:2:3:4:5:6:7:8"},
                                   {"http://[v1.fe80::a+en1]/", "v1.fe80::a+en1"}})
    EXPECT_EQ(parse(text).host(), host) << text;
  for (const auto& [text, port] : {std::pair<const char*, int>{"http://127.0.0.1:0/", 0},
                                   {"http://h:65535/", 65535},
                                   {"http://h:080/", 80},
                                   {"http://[2001:db8::7]:8080/x", 8080}})
    EXPECT_EQ(parse(text).port(), port) << text;
  EXPECT_FALSE(parse("http://h:/").port());
  EXPECT_FALSE(parse("file:///etc/hosts").host());

  for (const char* bad : {"http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[12345::]/", "http://[1::2::3]/",
                          "http://[::1]x/", "http://[::256.0.0.1]/", "http://[::1.2.3]/", "http://[1:2:3:4:5:6:7]/",
                          "http://h:65536/", "http://h:99999999999999999999999/", "http://h:8a/", "http://h:-1/",
                          "http://a@b@c/", "http://h]/", "http://[::1]:80:80/"})
    EXPECT_FALSE(URL::URLWithString(bad)) << bad;
}

TEST(URLTest, InvalidTextsGiveNothing) {
  for (std::string_view bad :
       {"", "http://exa mple.com/", " http://h/", "http://h/%zz", "http://h/%4", "http://h/a%", "http://h/\x01",
        "http://h/\x7f", "http://h/caf\xc3\xa9", "1http://h/", ":foo", "a b:c", "http://h/a#b#c", "http://h/<x>",
        "http://h/a\"b", "http://h/{x}", "http://h/a\\b", "http://h/?q=[1]"})
    EXPECT_FALSE(URL::URLWithString(bad)) << bad;
  EXPECT_FALSE(URL::URLWithString(std::string_view("ab\0cd", 5)));
  // Relative references are URLs too.
  EXPECT_EQ(parse("a/b?c#d").path(), "a/b");
  EXPECT_FALSE(parse("a/b").scheme());
  EXPECT_EQ(parse("//host/p").host(), "host");
}

TEST(URLTest, ResolvesAgainstBaseLikeRFC3986) {
  URL base = parse("http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, expected] : cases) {
    auto resolved = URL::URLWithString(ref, base);
    EXPECT_EQ(resolved ? resolved->absoluteString() : "<nothing>", expected) << ref;
  }
  EXPECT_EQ(URL::URLWithString("x", parse("http://h")).value().absoluteString(), "http://h/x");
  EXPECT_FALSE(URL::URLWithString("bad ref", base));
}

TEST(URLTest, QueryItems) {
  URL u = parse("http://h/?a=1&b=&c&d=x%20y&e=a+b&=v&f=1=2&&g=%E2%82%AC");
  std::vector<URLQueryItem> expected = {{"a", "1"}, {"b", ""},    {"c", std::nullopt}, {"d", "x y"},   {"e", "a+b"},
                                        {"", "v"},  {"f", "1=2"}, {"", std::nullopt},  {"g", "\u20ac"}};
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
  EXPECT_EQ(stringByAddingPercentEncoding("-._~!$&'()*+,;=:/?@", URLCharacterSet::QueryAllowed), "-._~!$&'()*+,;=:/?@");
  EXPECT_EQ(stringByAddingPercentEncoding("\xF0\x9F\x98\x80", URLCharacterSet::QueryAllowed), "%F0%9F%98%80");
  EXPECT_EQ(stringByAddingPercentEncoding("a;b?c", URLCharacterSet::PathAllowed), "a%3Bb%3Fc");
  EXPECT_EQ(stringByAddingPercentEncoding("u:p@h", URLCharacterSet::UserAllowed), "u%3Ap%40h");
  EXPECT_EQ(stringByAddingPercentEncoding("[::1]", URLCharacterSet::HostAllowed), "[::1]");
  EXPECT_EQ(stringByAddingPercentEncoding("", URLCharacterSet::QueryAllowed), "");
  // Invalid UTF-8: a lone continuation byte, an overlong form, a surrogate, a truncated sequence.
  for (const char* bad : {"a\x80", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82"})
    EXPECT_FALSE(stringByAddingPercentEncoding(bad, URLCharacterSet::QueryAllowed)) << bad;

  EXPECT_EQ(stringByRemovingPercentEncoding("a%20b%e2%82%AC"), "a b\u20ac");
  for (const char* bad : {"%zz", "%4", "%C3" /* decodes, but not to UTF-8 */})
    EXPECT_FALSE(stringByRemovingPercentEncoding(bad)) << bad;
}

TEST(URLTest, FileURLsAndAppending) {
  URL f = URL::fileURLWithPath("/tmp/a b;c/d\u00e9.txt");
  EXPECT_EQ(std::tuple(f.absoluteString(), f.isFileURL(), f.path(), f.pathExtension()),
            std::tuple("file:///tmp/a%20b%3Bc/d%C3%A9.txt", true, "/tmp/a b;c/d\u00e9.txt", "txt"));

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(URL::fileURLWithPath("rel/x").path(), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "rel/x");

  EXPECT_EQ(parse("http://h").URLByAppendingPathComponent("a b").absoluteString(), "http://h/a%20b");
  EXPECT_EQ(parse("http://h/x?q=1#f").URLByAppendingPathComponent("y").absoluteString(), "http://h/x/y?q=1#f");
  EXPECT_EQ(parse("http://h/x/").URLByAppendingPathComponent("y?").absoluteString(), "http://h/x/y%3F");
  EXPECT_EQ(parse("rel").URLByAppendingPathComponent("z").absoluteString(), "rel/z");
}
