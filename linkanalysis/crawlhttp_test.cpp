#include "linkanalysis/crawlhttp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "linkanalysis/crawl.h"
#include "linkanalysis/link_testutil.h"
#include "platform/ui/window.h"

namespace kvla {
namespace {

PageRecord MakeRecord(const char* host, const char* path, int32_t port = 0) {
  PageRecord r{};
  std::strcpy(r.host, host);
  std::strcpy(r.path, path);
  r.port = port;
  r.linkType = kLinkHttp;
  r.category = 1;
  r.socket = -1;
  return r;
}

class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BeginMemoryRun(&ctx_);
    ctx_.serverHost = "www.site.test";
  }
  void TearDown() override { test::EndMemoryRun(&ctx_); }
  PageRecord Parse(const std::string& response, const char* method = "GET", const char* path = "/old.html") {
    PageRecord r = MakeRecord("www.site.test", path);
    ParseHttpResponse(&ctx_, &r, nullptr, response.data(), response.size(), method);
    return r;
  }
  LinkAnalysisDataStruct ctx_;
};

TEST_F(ParseTest, StatusLengthDateTitleAndMeta) {
  std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 57\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n";
  PageRecord r = Parse(head + "<html><head><TITLE>Hi there</TITLE><meta name=\"x\" content=\"y\"></head>");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(57, r.contentLength);
  EXPECT_EQ(784111777, r.lastModified);
  EXPECT_TRUE(r.flags & kFlagBody);
  EXPECT_EQ("Hi there", GetText(&ctx_, r.title));
  EXPECT_EQ("name=\"x\" content=\"y\"", GetText(&ctx_, r.metaText));

  r = Parse(head + "<title>x</title>", "HEAD");
  EXPECT_FALSE(r.flags & kFlagBody);

  // Without Content-length the head's length is taken.
  r = Parse("HTTP/1.1 200 OK\r\nServer: t\r\n\r\n<html>");
  EXPECT_EQ(30, r.contentLength);

  r = Parse("HTTP/1.0 200 OK\r\n\r\n<TITLE>" + std::string(300, 'a') + "</TITLE>");
  EXPECT_EQ(127u, GetText(&ctx_, r.title).size());

  r = Parse("HTTP/1.0 200 OK\r\n\r\n<base href=\"http://www.site.test/sub/index.html\"><title>t</title>");
  EXPECT_EQ("http://www.site.test/sub/", GetText(&ctx_, r.baseDir));

  r = Parse(MakeLocalFileHeader(1234, 784111777));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(1234, r.contentLength);
  EXPECT_EQ(784111777, r.lastModified);
}

TEST_F(ParseTest, ErrorsAndRedirects) {
  ctx_.redirectCutoff = 3;
  PageRecord r = Parse("HTTP/1.0 404 Not Found\r\nContent-Length: 10\r\n\r\n<title>t</title>");
  EXPECT_EQ(404, r.status);
  EXPECT_EQ(0, r.contentLength);  // the parse ends at a failure
  EXPECT_EQ(0u, r.title);

  r = Parse("HTTP/1.0 301 Moved\r\nLocation: new.html\r\n\r\n", "HEAD", "/dir/old.html");
  EXPECT_TRUE(r.flags & kFlagRedirected);
  EXPECT_STREQ("/dir/new.html", r.path);
  EXPECT_EQ(1, r.redirectCount);
  EXPECT_EQ(301, r.firstRedirectStatus);
  EXPECT_EQ("/dir/old.html", GetText(&ctx_, r.originalPath));

  // A redirect to another server is followed only with outside links on,
  // and then the record is an outside link; back home it is none.
  ctx_.serverHost = "www.site.test";
  r = Parse("HTTP/1.0 302 Found\r\nLocation: http://Other.Test:8080/x y\r\n\r\n<a href=\"in.html\">x</a>");
  EXPECT_EQ(302, r.status);
  EXPECT_FALSE(r.flags & (kFlagRedirected | kFlagOutside | kFlagBody));  // nothing to scan
  EXPECT_STREQ("www.site.test", r.host);
  EXPECT_STREQ("/old.html", r.path);
  ctx_.outsideLinks = true;
  r = MakeRecord("www.site.test", "/old.html");
  SetText(&ctx_, &r.userName, "rec");
  SetText(&ctx_, &r.password, "pw");
  std::string away = "HTTP/1.0 302 Found\r\nLocation: http://Other.Test:8080/x y\r\n\r\n";
  ParseHttpResponse(&ctx_, &r, nullptr, away.data(), away.size(), "HEAD");
  EXPECT_TRUE(r.flags & kFlagRedirected);
  EXPECT_TRUE(r.flags & kFlagOutside);
  EXPECT_STREQ("other.test", r.host);
  EXPECT_STREQ("/x%20y", r.path);
  EXPECT_EQ(8080, r.port);
  EXPECT_EQ(0u, r.userName);  // the old address's user is not the new one's
  EXPECT_EQ(0u, r.password);
  std::string home = "HTTP/1.0 301 Moved\r\nLocation: http://WWW.site.test/back.html\r\n\r\n";
  ParseHttpResponse(&ctx_, &r, nullptr, home.data(), home.size(), "HEAD");
  EXPECT_FALSE(r.flags & kFlagOutside);
  EXPECT_STREQ("www.site.test", r.host);
  EXPECT_EQ(0, r.port);
  // A network-path reference names a server; a port above 65535 none.
  r = Parse("HTTP/1.0 302 Found\r\nLocation: //other.test/net.html\r\n\r\n");
  EXPECT_STREQ("other.test", r.host);
  EXPECT_STREQ("/net.html", r.path);
  r = Parse("HTTP/1.0 302 Found\r\nLocation: http://www.site.test:70000/p.html\r\n\r\n");
  EXPECT_EQ(kStatusConnect, r.status);
  EXPECT_FALSE(r.flags & kFlagBody);
  EXPECT_STREQ("/old.html", r.path);
  ctx_.outsideLinks = false;

  // The cutoff: the redirect that reaches it is not followed, and the chain
  // leads to no page; an image map's redirect is not followed either.
  r = MakeRecord("www.site.test", "/a");
  r.redirectCount = 2;
  std::string moved = "HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n";
  ParseHttpResponse(&ctx_, &r, nullptr, moved.data(), moved.size(), "GET");
  EXPECT_EQ(kStatusTooManyRedirects, r.status);
  EXPECT_STREQ("Too many redirects", StatusText(r.status));
  EXPECT_FALSE(r.flags & (kFlagRedirected | kFlagBody));
  EXPECT_STREQ("/a", r.path);
  r = MakeRecord("www.site.test", "/m.map");
  r.category = kCategoryMap;
  ParseHttpResponse(&ctx_, &r, nullptr, moved.data(), moved.size(), "HEAD");
  EXPECT_EQ(200, r.status);
  EXPECT_FALSE(r.flags & kFlagRedirected);

  // A "Location:" in a page's body is no redirect.
  r = Parse("HTTP/1.0 200 OK\r\n\r\n<p>\nLocation: /elsewhere</p>");
  EXPECT_FALSE(r.flags & kFlagRedirected);
  EXPECT_STREQ("/old.html", r.path);

  // Odd answers leave the record sane.
  for (std::string odd : {std::string(), std::string("garbage"), std::string("HTTP/"), std::string("\0\0\0", 3),
                          std::string("HTTP/1.0 99999999999999 x\r\n\r\n")}) {
    r = Parse(odd);
    EXPECT_STREQ("/old.html", r.path);
  }
}

TEST_F(ParseTest, CookiesGoBackToTheirHostAndPath) {
  // Cookies set by www.site.test (port 80): one without Domain (its host and
  // port alone), one for the domain and the hosts below it, one for a domain
  // the server may not set, one below a path.
  Parse("HTTP/1.0 200 OK\r\nSet-Cookie: own=1\r\n\r\n");
  Parse("HTTP/1.0 200 OK\r\nSet-Cookie: wide=2; Domain=.Site.Test; Path=/\r\n\r\n");
  Parse("HTTP/1.0 200 OK\r\nSet-Cookie: foreign=3; domain=other.test\r\n\r\n");
  Parse("HTTP/1.0 200 OK\r\nSet-Cookie: tld=4; domain=test\r\n\r\n");
  Parse("HTTP/1.0 200 OK\r\nSet-Cookie: sid=abc; path=/shop\r\n\r\n");
  struct Case {
    const char* host;
    int32_t port;
    const char* path;
    const char* cookies;  // the Cookie line's value, "" for none
  } cases[] = {
      {"www.site.test", 0, "/shop/cart.html", "own=1; wide=2; sid=abc"},
      {"WWW.Site.Test", 80, "/shop", "own=1; wide=2; sid=abc"},
      {"www.site.test", 0, "/shopping.html", "own=1; wide=2"},
      {"www.site.test", 0, "/index.html", "own=1; wide=2"},
      {"www.site.test", 8080, "/shop/cart.html", "wide=2"},     // another server on the host
      {"shop.www.site.test", 0, "/shop/cart.html", "wide=2"},   // a subdomain of the host
      {"site.test", 0, "/", "wide=2"},
      {"badsite.test", 0, "/", ""},
      {"other.test", 0, "/", ""},
  };
  for (const Case& c : cases) {
    PageRecord r = MakeRecord(c.host, c.path, c.port);
    std::string request = BuildHttpRequest(&ctx_, r, "GET");
    size_t at = request.find("\r\nCookie: ");
    std::string sent = at == std::string::npos ? "" : request.substr(at + 10, request.find("\r\n", at + 2) - at - 10);
    EXPECT_EQ(c.cookies, sent) << c.host << ":" << c.port << c.path;
  }
  // A cookie set again replaces its value.
  Parse("HTTP/1.0 200 OK\r\nSet-Cookie: own=5\r\n\r\n");
  PageRecord home = MakeRecord("www.site.test", "/");
  EXPECT_NE(std::string::npos, BuildHttpRequest(&ctx_, home, "GET").find("Cookie: own=5; wide=2\r\n"));
}

TEST_F(ParseTest, RequestTexts) {
  struct Case {
    const char* proxy;
    const char* proxyAuth;
    int32_t port;
    bool outside;
    bool recordUser;
    const char* expected;
  } cases[] = {
      {"", "", 0, false, false, "HEAD /p?q HTTP/1.0\r\nHost: h.test:80\r\nConnection: close\r\n"
                                "Authorization: Basic cHJvZmlsZTpzZWNyZXQ=\r\nUser-Agent: Crawler/1\r\nAccept: */*\r\n\r\n"},
      {"", "", 443, true, false, "HEAD /p?q HTTP/1.0\r\nHost: h.test:80\r\nConnection: close\r\n"
                                 "User-Agent: Crawler/1\r\nAccept: */*\r\n\r\n"},
      {"proxy.test:3128", "pu:pp", 8080, false, true,
       "HEAD http://h.test:8080/p?q HTTP/1.0\r\nHost: h.test:8080\r\nConnection: close\r\n"
       "Proxy-Authorization: Basic cHU6cHA=\r\nAuthorization: Basic cmVjOnB3\r\nUser-Agent: Crawler/1\r\n"
       "Accept: */*\r\n\r\n"},
  };
  ctx_.userName = "profile";
  ctx_.password = "secret";
  ctx_.userAgent = "Crawler/1";
  for (const Case& c : cases) {
    ctx_.httpProxy = c.proxy;
    ctx_.httpProxyAuth = c.proxyAuth;
    PageRecord r = MakeRecord("h.test", "/p?q", c.port);
    if (c.outside) r.flags |= kFlagOutside;
    if (c.recordUser) {
      SetText(&ctx_, &r.userName, "rec");
      SetText(&ctx_, &r.password, "pw");
    }
    EXPECT_EQ(c.expected, BuildHttpRequest(&ctx_, r, "HEAD"));
  }
}

TEST(HttpDate, Forms) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
      {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 2100 08:49:37 GMT", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, ParseHttpDate(c.text)) << c.text;
  EXPECT_EQ("", Base64(""));
  EXPECT_EQ("YQ==", Base64("a"));
  EXPECT_EQ("YWI=", Base64("ab"));
  EXPECT_EQ("YWJj", Base64("abc"));
}

// Requests on the test thread, against the loopback site.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::BeginMemoryRun(&ctx_);
    ASSERT_TRUE(BindSocketCalls(&ctx_.sockets));
    ASSERT_TRUE(RegisterLedClass());
    slot_.ctx = &ctx_;
    slot_.receive.assign(kReceiveChunk, 0);
    slot_.hostEntry.assign(WS_MAXGETHOSTSTRUCT, 0);
    slot_.led = kv::ui::CreateWindow(kLedClass, "", 0, 0, reinterpret_cast<intptr_t>(&slot_));
    ASSERT_NE(0u, slot_.led);
    ctx_.dialupTimeout = 5;
    ctx_.generalPurposeTimeout = 5;
  }
  void TearDown() override {
    kv::ui::DestroyWindow(slot_.led);
    ReleaseSocketCalls(&ctx_.sockets);
    test::EndMemoryRun(&ctx_);
  }
  PageRecord Record(const std::string& host, const char* path, int32_t port) {
    PageRecord r = MakeRecord("", path, port);
    std::strcpy(r.host, host.c_str());
    return r;
  }
  LinkAnalysisDataStruct ctx_;
  ThreadSlot& slot_ = ctx_.slots[0];
  test::TestSite site_{{{"index.html", "<html><title>Index</title></html>"}}};
};

TEST_F(ClientTest, HeadGetAndQueries) {
  PageRecord r = Record("127.0.0.1", "/index.html", site_.port());
  ASSERT_NE(0, SendHttpRequest(&ctx_, &r, &slot_, kModeHead));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(33, r.contentLength);
  EXPECT_FALSE(r.flags & kFlagBody);
  EXPECT_TRUE(r.flags & kFlagHeadSent);
  EXPECT_EQ(-1, r.socket);
  ASSERT_NE(0, SendHttpRequest(&ctx_, &r, &slot_, kModeGet));
  EXPECT_TRUE(r.flags & kFlagBody);
  EXPECT_EQ("Index", GetText(&ctx_, r.title));

  // A path with a query is asked for with GET at once; a name is looked up.
  PageRecord q = Record("localhost", "/query?x=1", site_.port());
  ASSERT_NE(0, SendHttpRequest(&ctx_, &q, &slot_, kModeHead));
  EXPECT_TRUE(q.flags & kFlagBody);
  auto log = site_.requests();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(0u, log[0].find("HEAD /index.html|"));
  EXPECT_EQ(0u, log[1].find("GET /index.html|"));
  EXPECT_EQ(0u, log[2].find("GET /query?x=1|"));
  EXPECT_NE(std::string::npos, log[2].find("|localhost:" + std::to_string(site_.port())));

  PageRecord missing = Record("127.0.0.1", "/missing.html", site_.port());
  ASSERT_NE(0, SendHttpRequest(&ctx_, &missing, &slot_, kModeHead));
  EXPECT_EQ(404, missing.status);
}

TEST_F(ClientTest, AProxyGetsTheWholeAddress) {
  // The proxy is the loopback site; the page's own host is never looked up.
  ctx_.httpProxy = site_.host();
  ctx_.httpProxyAuth = "pu:pp";
  PageRecord r = Record("far.test", "/index.html", 0);
  ASSERT_NE(0, SendHttpRequest(&ctx_, &r, &slot_, kModeHead));
  auto log = site_.requests();
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("HEAD http://far.test/index.html|||", log[0].substr(0, log[0].rfind('|') + 1));
  EXPECT_EQ("far.test:80", log[0].substr(log[0].rfind('|') + 1));
}

TEST_F(ClientTest, FailuresGiveTheirOwnStatus) {
  ctx_.generalPurposeTimeout = 1;
  ctx_.dialupTimeout = 1;
  PageRecord slow = Record("127.0.0.1", "/slow.html", site_.port());
  EXPECT_EQ(0, SendHttpRequest(&ctx_, &slow, &slot_, kModeGet));
  EXPECT_EQ(kStatusTimeoutDisconnect, slow.status);
  EXPECT_EQ(kStatusTimeoutDisconnect, slow.timeoutStatus);
  EXPECT_EQ(-1, slow.socket);

  // A port nobody listens on (the site's port after it was closed is not
  // certain to stay free, so take port 1).
  PageRecord refused = Record("127.0.0.1", "/", 1);
  EXPECT_EQ(0, SendHttpRequest(&ctx_, &refused, &slot_, kModeHead));
  EXPECT_EQ(kStatusConnect, refused.status);

  struct Mail {
    const char* path;
    int ok;
  } mails[] = {{"mailto:someone@site.test", 1}, {"mailto:someone", 0}, {"mailto:a@b@c.test", 0}, {"mailto:@x.test", 0}};
  for (const Mail& m : mails) {
    PageRecord r = Record("", m.path, 0);
    r.linkType = kLinkMailto;
    EXPECT_EQ(m.ok, SendHttpRequest(&ctx_, &r, &slot_, kModeHead)) << m.path;
    EXPECT_EQ(m.ok ? 0 : kStatusBadMail, r.status);
  }
  // A server that closes without a word: no status 0, but an error.
  PageRecord empty = Record("127.0.0.1", "/empty", site_.port());
  EXPECT_EQ(0, SendHttpRequest(&ctx_, &empty, &slot_, kModeHead));
  EXPECT_EQ(kStatusPremature, empty.status);
  EXPECT_EQ(-1, empty.socket);

  ctx_.stop = true;
  PageRecord stopped = Record("127.0.0.1", "/index.html", site_.port());
  EXPECT_EQ(0, SendHttpRequest(&ctx_, &stopped, &slot_, kModeHead));
  EXPECT_EQ(kStatusAborted, stopped.status);
  ctx_.stop = false;
}

}  // namespace
}  // namespace kvla
