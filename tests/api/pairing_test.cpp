/*
 * Exercises the pairing endpoints by calling the handlers directly with hand-built requests and
 * recorded responses, so no socket is involved. The fixture keeps one set of pairings in a
 * temporary folder and builds the access rule over it, so a device paired through one handler is
 * known to the gate, the list and the revoke handler of the same test. An offer comes first, its
 * token or code is traded for a device token in a cookie, and that cookie then stands for the
 * device. The sender's address decides whether a request counts as coming from the PC.
 */
#include "api/pairing.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "pairing/pairings.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::api {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::TempDir;

constexpr const char* kPC = "192.168.0.10";
constexpr const char* kPhone = "192.168.0.20";
// The refusal body ends with a newline, added here so that whole bodies can be compared.
const std::string kNotPaired = std::string(kNotPairedMessage) + "\n";

// Fills in the fields a server would have parsed from the wire. The question mark goes into target
// only with a query, and rawQuery and query are built from the same string so they cannot
// disagree. The path is copied to rawPath unchanged, so pass one that needs no escaping.
http::Request request(const std::string& method, const std::string& path, const std::string& from,
                      const std::string& rawQuery = "") {
  http::Request r;
  r.method = method;
  r.path = path;
  r.rawPath = path;
  r.target = rawQuery.empty() ? path : path + "?" + rawQuery;
  r.rawQuery = rawQuery;
  r.query = http::Query(rawQuery);
  // The address needs a port, since the handlers see it as "host:port". The number itself plays no
  // part in the tests.
  r.remoteAddr = from + ":50000";
  return r;
}

// The pairings in a fresh folder, and an access rule for a PC whose only
// LAN address is kPC.
class PairingRoutesTest : public ::testing::Test {
 protected:
  // The access rule is built from the same pairings object that the tests hand to the handlers, so
  // a new pairing counts at the gate at once. The lambda accepts loopback as well as kPC, which
  // lets tests act as the PC from either address.
  PairingRoutesTest()
      : pairings_(pairing::Pairings::Load(dir_.file("pairing.json"))),
        access_(*pairings_, [](std::string_view ip) { return ip == kPC || ip == "127.0.0.1"; }) {}

  // A device paired by the QR page; returns its device token.
  std::string pairByPage(const std::string& from = kPhone) {
    // Each call makes its own offer, because a token is accepted by the page only once.
    pairing::Offer offer = *pairings_->NewOffer();
    http::ResponseRecorder w;
    http::Request r = request("GET", "/pair", from, "token=" + offer.token);
    handlePairPage(*pairings_, w, r);
    return deviceTokenIn(w);
  }

  // Cuts the value out between the first '=' and the first ';'. In "tovira_device=abc; Path=/"
  // these are at 13 and 17, so substr(14, 3) gives "abc". Without an '=' the result is empty,
  // which is how the tests see that no cookie was set.
  static std::string deviceTokenIn(const http::ResponseRecorder& w) {
    const std::string cookie = w.sentHeaders().get("Set-Cookie");
    const std::size_t start = cookie.find('=');
    const std::size_t end = cookie.find(';');
    return start == std::string::npos ? "" : cookie.substr(start + 1, end - start - 1);
  }

  // The order of these members matters. The folder must exist before the pairings load from it,
  // and the pairings before the access rule that refers to them. Destruction runs the other way,
  // so the folder goes last.
  TempDir dir_;
  std::unique_ptr<pairing::Pairings> pairings_;
  Access access_;
};

TEST(PairingRequestParts, PeerAddressAndDeviceCookie) {
  // A port is cut off and the brackets of an IPv6 address go with it. A bare "::1" has colons but
  // no port, so it must come back whole, and an empty address stays empty.
  EXPECT_EQ(peerIP("10.0.0.2:5000"), "10.0.0.2");
  EXPECT_EQ(peerIP("[::1]:5000"), "::1");
  EXPECT_EQ(peerIP("::1"), "::1");
  EXPECT_EQ(peerIP(""), "");

  struct Case {
    std::vector<std::string> cookies;
    std::string token;
  };
  // The cookie is found between others, in a second Cookie header and inside quotes. Its name must
  // match whole: "xtovira_device" and "tovira_devicex" both contain it and still give an empty
  // token.
  for (const Case& c : std::vector<Case>{{{"tovira_device=abc"}, "abc"},
                                         {{"a=1; tovira_device=abc; b=2"}, "abc"},
                                         {{"a=1", "tovira_device=\"abc\""}, "abc"},
                                         {{"xtovira_device=abc; tovira_devicex=def"}, ""},
                                         {{}, ""}}) {
    http::Request r;
    for (const std::string& cookie : c.cookies) r.headers.add("Cookie", cookie);
    EXPECT_EQ(deviceCookie(r), c.token) << ::testing::PrintToString(c.cookies);
  }
}

TEST_F(PairingRoutesTest, TheGateLetsInThePCAndPairedDevicesOnly) {
  const std::string device = pairByPage();
  ASSERT_THAT(device, MatchesRegex("[0-9a-f]{64}"));
  struct Case {
    std::string from;
    std::string cookie;
    bool passes;
  };
  // The token decides, not the address it was issued to: the phone's cookie also passes from
  // 192.168.0.30. Sixty-four 'a' characters have the right shape but were never issued, and the
  // right token under another cookie name does not count.
  for (const Case& c : std::vector<Case>{{kPC, "", true},
                                         {"127.0.0.1", "", true},
                                         {kPhone, "", false},
                                         {kPhone, "tovira_device=" + device, true},
                                         {"192.168.0.30", "tovira_device=" + device, true},
                                         {kPhone, "tovira_device=" + std::string(64, 'a'), false},
                                         {kPhone, "other=" + device, false}}) {
    bool called = false;
    // A refusal has two halves: the inner handler must not run, and the gate must write the answer
    // itself. The flag shows the first, the recorder the second.
    http::Handler gated = access_.require([&](http::ResponseWriter&, http::Request&) { called = true; });
    http::ResponseRecorder w;
    http::Request r = request("POST", "/api/folders", c.from);
    if (!c.cookie.empty()) r.headers.add("Cookie", c.cookie);
    gated(w, r);
    EXPECT_EQ(called, c.passes) << c.from << " " << c.cookie;
    if (!c.passes) {
      EXPECT_EQ(w.status(), 403);
      EXPECT_EQ(w.body(), kNotPaired);
    }
  }
}

TEST_F(PairingRoutesTest, OnlyThePCMakesOffersAndTheyPointAtItsLanAddress) {
  const PairingAddress address{kPC, 8080};
  http::ResponseRecorder fromPhone;
  http::Request phone = request("POST", "/api/pairing", kPhone);
  // The phone is paired here, so the 403 can only mean that it is not the PC, and not that the
  // device is unknown.
  phone.headers.add("Cookie", "tovira_device=" + pairByPage());
  handlePairing(*pairings_, access_, address, fromPhone, phone);
  EXPECT_EQ(fromPhone.status(), 403);
  EXPECT_EQ(fromPhone.body(), "Só o computador pode gerar um código de pareamento\n");

  http::ResponseRecorder fromPC;
  http::Request pc = request("POST", "/api/pairing", "127.0.0.1");
  handlePairing(*pairings_, access_, address, fromPC, pc);
  ASSERT_EQ(fromPC.status(), 200) << fromPC.body();
  // The pattern has to match the whole body. The dot after the closing brace takes the final
  // newline.
  EXPECT_THAT(fromPC.body(),
              MatchesRegex(R"re(\{"code":"[0-9]{6}","expires_in":600,"token":"[0-9a-f]{64}","url":"[^"]*"\}.)re"));
  const boost::json::value offer = boost::json::parse(fromPC.body());
  // The expected link is rebuilt from the token of the same answer, so the two fields must belong
  // to one offer.
  EXPECT_EQ(offer.at("url").as_string(),
            "http://192.168.0.10:8080/pair?token=" + std::string(offer.at("token").as_string()));

  http::ResponseRecorder wrongMethod;
  // Sent from the PC, so the refusal is about the method and not about the sender.
  http::Request put = request("PUT", "/api/pairing", kPC);
  handlePairing(*pairings_, access_, address, wrongMethod, put);
  EXPECT_EQ(wrongMethod.status(), 405);
}

TEST_F(PairingRoutesTest, TheListNamesDevicesWithoutTheirTokens) {
  const std::string device = pairByPage();
  http::ResponseRecorder w;
  http::Request r = request("GET", "/api/pairing", kPhone);
  r.headers.add("Cookie", "tovira_device=" + device);
  handlePairing(*pairings_, access_, {kPC, 8080}, w, r);
  ASSERT_EQ(w.status(), 200);
  // The raw text is searched, not just the known fields, so the token may not turn up anywhere in
  // the answer.
  EXPECT_THAT(w.body(), ::testing::Not(HasSubstr(device)));
  const boost::json::value list = boost::json::parse(w.body());
  ASSERT_EQ(list.at("devices").as_array().size(), 1u);
  const auto& entry = list.at("devices").at(0).as_object();
  // Fixing the number of fields makes this test fail when a new one is added to the entries, which
  // forces a look at what the list gives away.
  EXPECT_EQ(entry.size(), 3u) << w.body();
  // The caller's cookie is matched to its entry, so the page can tell which device it is running
  // on.
  EXPECT_EQ(list.at("this_device"), entry.at("id"));
  EXPECT_EQ(list.at("from_pc"), false);

  http::ResponseRecorder fromPC;
  // The PC sends no cookie and still gets the list. It is not a paired device itself, so
  // this_device is empty.
  http::Request pc = request("GET", "/api/pairing", kPC);
  handlePairing(*pairings_, access_, {kPC, 8080}, fromPC, pc);
  EXPECT_THAT(fromPC.body(), HasSubstr(R"("from_pc":true,"this_device":"")"));
}

TEST_F(PairingRoutesTest, ThePairPageSetsTheCookieAndGoesOnToTheDashboard) {
  pairing::Offer offer = *pairings_->NewOffer();
  http::ResponseRecorder w;
  http::Request r = request("GET", "/pair", kPhone, "token=" + offer.token);
  handlePairPage(*pairings_, w, r);
  EXPECT_EQ(w.status(), 303);
  EXPECT_EQ(w.sentHeaders().get("Location"), "/");
  EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-store");
  // The Max-Age of 315360000 seconds is 3650 days of 86400 seconds.
  EXPECT_THAT(w.sentHeaders().get("Set-Cookie"),
              MatchesRegex("tovira_device=[0-9a-f]{64}; Path=/; Max-Age=315360000; HttpOnly; SameSite=Strict"));

  // The first request used up the offer, so its token now fails just like an empty or absent one.
  // All three get the same text, and no cookie may come with it.
  for (const std::string& query : {"token=" + offer.token, std::string("token="), std::string()}) {
    http::ResponseRecorder again;
    http::Request used = request("GET", "/pair", kPhone, query);
    handlePairPage(*pairings_, again, used);
    EXPECT_EQ(again.status(), 403) << query;
    EXPECT_EQ(again.body(), "Código QR inválido ou expirado. Gere um novo em Servidor no computador.\n");
    EXPECT_FALSE(again.sentHeaders().has("Set-Cookie"));
  }
  http::ResponseRecorder post;
  http::Request byPost = request("POST", "/pair", kPhone, "token=x");
  handlePairPage(*pairings_, post, byPost);
  EXPECT_EQ(post.status(), 405);
}

TEST_F(PairingRoutesTest, PairingByCode) {
  // Joins the body and the device token with '|', so one comparison covers both. An expected text
  // that ends in '|' therefore also states that no cookie was set.
  auto pair = [&](const std::string& body) {
    http::ResponseRecorder w;
    http::Request r = request("POST", "/api/pair", kPhone);
    r.body = body;
    handlePairByCode(*pairings_, w, r);
    return std::make_pair(w.status(), w.body() + "|" + deviceTokenIn(w));
  };
  // Broken JSON, a number in place of a string and a blank code are malformed requests and answer
  // 400. A well-formed code that is wrong answers 403.
  EXPECT_EQ(pair("{").first, 400);
  EXPECT_EQ(pair("{\"code\": 123456}").first, 400);
  EXPECT_EQ(pair("{\"code\": \"  \"}").first, 400);
  // No offer has been made yet in this test, so no code can be right. The answer is the one for a
  // wrong code.
  EXPECT_EQ(pair("{\"code\": \"000000\"}").second,
            "Código incorreto ou expirado. Confira o código em Servidor no computador.\n|");

  pairing::Offer offer = *pairings_->NewOffer();
  // Spaces around and inside the code are dropped, so a code such as 123456 sent as " 123 456 " is
  // accepted. The field name is matched without regard to case, as "Code" shows.
  auto [status, body] = pair("{\"Code\": \" " + offer.code.substr(0, 3) + " " + offer.code.substr(3) + " \"}");
  EXPECT_EQ(status, 200);
  EXPECT_THAT(
      body, MatchesRegex(R"re(\{"id":"[0-9a-f]{16}","message":"Aparelho pareado","success":true\}.\|[0-9a-f]{64})re"));

  offer = *pairings_->NewOffer();
  // The code is not known in advance, so the wrong one is chosen to differ from it: 999998 if the
  // code happens to be 999999, otherwise 999999.
  const std::string wrong = offer.code == "999999" ? "999998" : "999999";
  // All tries up to the limit still answer 403. The lock shows on the next request, which gets 429
  // even though its code is the right one.
  for (int i = 0; i < pairing::kWrongCodeLimit; ++i) EXPECT_EQ(pair("{\"code\":\"" + wrong + "\"}").first, 403);
  auto locked = pair("{\"code\":\"" + offer.code + "\"}");
  EXPECT_EQ(locked.first, 429);
  EXPECT_EQ(locked.second,
            "Código bloqueado depois de cinco tentativas erradas. Gere um novo em Servidor no computador.\n|");

  http::ResponseRecorder get;
  http::Request r = request("GET", "/api/pair", kPhone);
  handlePairByCode(*pairings_, get, r);
  EXPECT_EQ(get.status(), 405);
}

TEST_F(PairingRoutesTest, Revoking) {
  pairByPage();
  // The id is read from the list because pairByPage returns the device token, which is a different
  // value.
  const std::string id = pairings_->List().at(0).ID;
  auto revoke = [&](const std::string& method, const std::string& path) {
    http::ResponseRecorder w;
    http::Request r = request(method, path, kPC);
    handleRevoke(*pairings_, w, r);
    return std::make_pair(w.status(), w.body());
  };
  // The order matters: the first two calls must leave the device in place, the third removes it,
  // and the fourth finds it gone and answers 404. A GET with a valid id is still refused for its
  // method.
  EXPECT_EQ(revoke("GET", "/api/pairing/" + id).first, 405);
  EXPECT_EQ(revoke("DELETE", "/api/pairing/").first, 400);
  EXPECT_EQ(revoke("DELETE", "/api/pairing/" + id),
            std::make_pair(200, std::string("{\"message\":\"Aparelho removido\",\"success\":true}\n")));
  EXPECT_EQ(revoke("DELETE", "/api/pairing/" + id), std::make_pair(404, std::string("Aparelho não encontrado\n")));
  EXPECT_TRUE(pairings_->List().empty());
}

}  // namespace
}  // namespace tovira::api
