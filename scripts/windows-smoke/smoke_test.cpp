// Uses every library of the Windows build a little, so a run under Wine shows that
// each one links statically and works: fmt, RE2, pugixml, Boost.JSON, Boost.URL,
// Beast over Winsock, curl with Schannel, TurboJPEG, utf8proc, BCrypt's SHA-1,
// and GoogleTest/GoogleMock themselves.
#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <turbojpeg.h>
#include <utf8proc.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/url.hpp>
#include <pugixml.hpp>

// After Asio, which needs winsock2.h before windows.h.
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// curl_global_init once, before any test starts a thread (GoogleTest's own main
// runs the tests, as in the project's test executables).
class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
// The initialiser runs before main, so the environment is registered before GoogleTest starts
// running tests. GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(WindowsSmoke, FmtFormatsUtf8) {
  // The first field is right-aligned to six columns, so 3.14 gets two leading spaces, and 255 is
  // padded with zeros to four hex digits.
  EXPECT_EQ(fmt::format("{:>6.2f}|{}|{:04x}", 3.14159, "Ação", 255), "  3.14|Ação|00ff");
}

TEST(WindowsSmoke, Re2MatchesCaseInsensitiveUtf8) {
  // The class lists only the lower-case ó, so the upper-case Ó in the test text matches only if
  // case folding reaches beyond ASCII.
  RE2 episode("(?i)epis[óo]dio\\s*(\\d+)");
  ASSERT_TRUE(episode.ok()) << episode.error();
  int number = 0;
  EXPECT_TRUE(RE2::PartialMatch("Série – EPISÓDIO 12", episode, &number));
  EXPECT_EQ(number, 12);
  // The pattern needs an i between the d and the last o, which "Episodo" lacks.
  EXPECT_FALSE(RE2::PartialMatch("Episodo 3", episode));
}

TEST(WindowsSmoke, PugixmlParsesPrefixedElements) {
  pugi::xml_document doc;
  auto result = doc.load_string(
      "<root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device><u:friendlyName>Sala de estar"
      "</u:friendlyName></u:device></root>");
  ASSERT_TRUE(result) << result.description();
  // pugixml does not resolve namespaces: the prefix is simply part of the element's name, so the
  // lookups must spell out "u:".
  EXPECT_STREQ(doc.child("root").child("u:device").child_value("u:friendlyName"), "Sala de estar");
}

TEST(WindowsSmoke, BoostJsonParses) {
  auto value = boost::json::parse(R"({"itens":[1,2,{"nome":"Vídeos"}]})");
  EXPECT_EQ(value.at("itens").at(2).at("nome").as_string(), "Vídeos");
  EXPECT_EQ(boost::json::serialize(value.at("itens").at(0)), "1");
}

TEST(WindowsSmoke, BoostUrlParsesAndResolves) {
  auto base = boost::urls::parse_uri("http://192.168.0.10:49152/dev/desc.xml?x=1%20y");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->host(), "192.168.0.10");
  EXPECT_EQ(base->port_number(), 49152);
  // query() gives the decoded text, so the %20 of the input comes back as a space.
  EXPECT_EQ(base->query(), "x=1 y");
  auto reference = boost::urls::parse_uri_reference("../icons/tv.png");
  ASSERT_TRUE(reference.has_value());
  boost::urls::url resolved;
  ASSERT_TRUE(boost::urls::resolve(*base, *reference, resolved).has_value());
  // The base loses its last segment and its query, leaving /dev/, then ".." climbs to the root and
  // icons/tv.png is appended.
  EXPECT_EQ(resolved.buffer(), "http://192.168.0.10:49152/icons/tv.png");
}

TEST(WindowsSmoke, TurboJpegEncodesAndReadsBack) {
  constexpr int kWidth = 32, kHeight = 16;
  std::vector<unsigned char> rgb(kWidth * kHeight * 3);
  for (int i = 0; i < kWidth * kHeight; ++i) {
    // Red follows the column and green the row, and both stay within a byte: at most 31 * 8 = 248
    // and 15 * 16 = 240. Pixel 33, for example, is column 1 of row 1 and gets red 8, green 16.
    rgb[i * 3] = static_cast<unsigned char>(i % kWidth * 8);
    rgb[i * 3 + 1] = static_cast<unsigned char>(i / kWidth * 16);
    rgb[i * 3 + 2] = 128;
  }
  tjhandle encoder = tjInitCompress();
  ASSERT_NE(encoder, nullptr);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means rows are packed without padding, as the vector above holds them. With jpeg
  // null, TurboJPEG allocates the output buffer itself.
  ASSERT_EQ(tjCompress2(encoder, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, 0), 0)
      << tjGetErrorStr2(encoder);
  ASSERT_GT(size, 4u);
  // FF D8 is the marker every JPEG stream opens with; the size assertion before it keeps these two
  // reads inside the buffer.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Only the header is parsed, which is enough to get the dimensions back; no pixels are decoded.
  EXPECT_EQ(tjDecompressHeader3(decoder, jpeg, size, &width, &height, &subsampling, &colorspace), 0);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  tjDestroy(decoder);
  // The buffer came from TurboJPEG's own allocator, so it goes back through tjFree and not through
  // free.
  tjFree(jpeg);
  tjDestroy(encoder);
}

TEST(WindowsSmoke, Utf8procMapsCase) {
  EXPECT_EQ(utf8proc_toupper(0xE7), 0xC7);  // ç, Ç
  EXPECT_EQ(utf8proc_tolower(0xC3), 0xE3);  // Ã, ã
  utf8proc_uint8_t* folded = nullptr;
  // With UTF8PROC_NULLTERM the length argument of 0 is ignored and the text is read up to its
  // terminating zero. The result is allocated with malloc, hence the std::free below.
  const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>("AÇÃO Vídeos"), 0, &folded,
                                   static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_CASEFOLD));
  // A negative length is an error code, so folded may be read only once this has passed.
  ASSERT_GT(length, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(folded), "ação vídeos");
  std::free(folded);
}

TEST(WindowsSmoke, BCryptHashesSha1) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  ASSERT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)));
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The null object buffer with size 0 leaves it to BCrypt to allocate the memory for the hash
  // object, which BCryptDestroyHash releases.
  ASSERT_TRUE(BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)));
  std::string input = "abc";
  ASSERT_TRUE(BCRYPT_SUCCESS(
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()), 0)));
  // A SHA-1 digest is 20 bytes, and BCryptFinishHash wants a buffer of exactly the digest's
  // length.
  std::vector<unsigned char> digest(20);
  ASSERT_TRUE(BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0)));
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  std::string hex;
  // Two digits per byte keep leading zeros, as in the byte 06, so the text is 40 characters long.
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  EXPECT_EQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(WindowsSmoke, CurlUsesSchannelAndOnlyHttp) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::cout << "curl " << info->version << ", " << info->ssl_version << ", zlib " << info->libz_version << "\n";
  EXPECT_THAT(info->ssl_version, HasSubstr("Schannel"));
  EXPECT_TRUE(info->features & CURL_VERSION_SSL);
  EXPECT_TRUE(info->features & CURL_VERSION_LIBZ);
  EXPECT_TRUE(info->features & CURL_VERSION_ASYNCHDNS);
  std::vector<std::string> protocols;
  for (const char* const* p = info->protocols; *p != nullptr; ++p) protocols.emplace_back(*p);
  // ElementsAre compares the whole list in order, so a curl built with one more protocol, such as
  // ftp, fails here.
  EXPECT_THAT(protocols, ElementsAre("http", "https"));
}

// curl may call this several times for one body, with data that is not zero-terminated, so each
// piece is appended by its length. Returning anything but the full byte count would make curl
// abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// A one-request Beast server on loopback, asked by curl: Winsock, Asio, Beast and
// curl's transfer all work under the cross build.
TEST(WindowsSmoke, CurlGetsFromBeastServerOnLoopback) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  // Port 0 lets the system pick a free one, read back on the next line. The acceptor is already
  // listening before the thread starts, so curl can connect even if accept has not been reached
  // yet.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::string seenTarget;
  std::jthread server([&] {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    // target() is a view into the request, which ends with the thread, so the text is copied out.
    seenTarget = std::string(request.target());
    http::response<http::string_body> response(http::status::ok, request.version());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "Olá do Windows";
    // Sets Content-Length from the body, which tells curl where the reply ends.
    response.prepare_payload();
    http::write(socket, response);
    // The client may have closed its side already, so a failed shutdown is no reason to throw out
    // of the thread.
    boost::beast::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  });

  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  const std::string url = fmt::format("http://127.0.0.1:{}/api/status?x=%C3%A7", port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The join must come before seenTarget is read: the server thread writes it without a lock.
  server.join();

  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "Olá do Windows");
  // The escape arrives as it was sent; neither curl nor Beast decodes %C3%A7 on the way.
  EXPECT_EQ(seenTarget, "/api/status?x=%C3%A7");
}

// Wine's ntdll exports wine_get_version and the one in Windows does not, so the export's presence
// tells them apart. GetModuleHandleW takes no reference, so there is nothing to free.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// TLS through Schannel against the loopback server run.sh starts with a
// throw-away self-signed certificate. Windows refuses that certificate through
// its certificate store; Wine 8's Schannel does not check it at all, so there
// the refusal is only reported.
TEST(WindowsSmoke, CurlSpeaksTlsThroughSchannel) {
  const char* port = std::getenv("TOVIRA_SMOKE_TLS_PORT");
  // Without the port there is no server to talk to, so the test is skipped, not failed.
  if (port == nullptr) GTEST_SKIP() << "TOVIRA_SMOKE_TLS_PORT is not set";
  const std::string url = fmt::format("https://127.0.0.1:{}/", port);
  auto get = [&](bool verify, std::string& body) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    // Peer covers the certificate's chain and host its name; both are switched together, and 2 is
    // curl's value for a full name check.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code;
  };

  std::string body;
  // Going first without verification proves that the handshake and transfer work, so a refusal in
  // the second request can be put down to the certificate.
  const CURLcode unverified = get(false, body);
  EXPECT_EQ(unverified, CURLE_OK) << curl_easy_strerror(unverified);
  EXPECT_EQ(body, "tls ok");

  body.clear();
  const CURLcode verified = get(true, body);
  if (runningUnderWine()) {
    std::cout << "self-signed certificate with verification on, under Wine: " << curl_easy_strerror(verified) << "\n";
  } else {
    // The exact code is required, so a timeout or a refused connection does not pass for a
    // rejected certificate.
    EXPECT_EQ(verified, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(verified);
  }
}

}  // namespace
