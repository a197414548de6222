#pragma once

#include <boost/url/url_view.hpp>

namespace tovira::upnp {

// Whether what the URL parser read as the path may follow a host at all: it
// must be empty or start with "/". Boost.URL 1.81 reads
// "http://10.0.0.2.evil.example/x" as the host 10.0.0.2 followed by the path
// ".evil.example/x", while libcurl connects to the whole name: such a URL
// must never pass a check of its host.
inline bool pathFollowsHost(const boost::urls::url_view& url) {
  const auto path = url.encoded_path();
  return path.empty() || path.front() == '/';
}

}  // namespace tovira::upnp
