#include "thumbnails/placeholder.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/utf8.h"
#include "platform/error_text.h"
#include "platform/unique_fd.h"
#include "thumbnails/cache_file.h"
#include "thumbnails/kind.h"

namespace tovira::thumbnails {

namespace {

struct TjHandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct TjBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

std::uint8_t channel(std::uint32_t value) { return static_cast<std::uint8_t>(value); }

// Opens without O_CREAT, so the file must exist already; createTemporaryBeside has made it.
Status writeWhole(const std::string& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd.valid()) return makeError("open {}: {}", path, platform::errorText(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return makeError("write {}: {}", path, platform::errorText(errno));
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so this must succeed before the rename.
  if (!fd.close()) return makeError("close {}: {}", path, platform::errorText(errno));
  return {};
}

}  // namespace

std::uint32_t placeholderHash(std::string_view id) {
  std::uint32_t h = 0;
  for (std::size_t pos = 0; pos < id.size();) {
    utf8proc_int32_t cp = 0;
    std::size_t n = text::decodeUtf8(id, pos, cp);
    if (n == 0) {
      // An undecodable byte counts as U+FFFD and moves on by one, so the loop always ends.
      cp = 0xFFFD;
      n = 1;
    }
    // Wraps modulo 2^32; "ab" gives 97 * 33 + 98 = 3299.
    h = h * 33 + static_cast<std::uint32_t>(cp);
    pos += n;
  }
  return h;
}

PlaceholderColours placeholderColours(std::string_view id) {
  const std::uint32_t h = placeholderHash(id);
  PlaceholderColours c;
  // Each sum stays below 256, so channel cuts nothing off. For hash 3299, top is (49, 52, 70) and
  // bottom (16, 12, 18).
  c.top = {channel(h % 80 + 30), channel((h >> 8) % 70 + 40), channel((h >> 16) % 120 + 70)};
  c.bottom = {channel((h >> 4) % 40 + 10), channel((h >> 12) % 35 + 12), channel((h >> 20) % 50 + 18)};
  return c;
}

Image placeholderImage(std::string_view id, std::string_view kind) {
  const KindInfo& info = kindInfo(kind);
  const PlaceholderColours c = placeholderColours(id);
  Image image{info.width, info.height, {}};
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  const auto mix = [](std::uint8_t bottom, std::uint8_t top, double t) {
    return static_cast<std::uint8_t>(static_cast<double>(bottom) * t + static_cast<double>(top) * (1 - t));
  };
  std::uint8_t* out = image.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    // Dividing by height - 1 makes the last row exactly the bottom colour; a single row would
    // divide by zero.
    const double t = image.height > 1 ? static_cast<double>(y) / static_cast<double>(image.height - 1) : 0.0;
    const std::uint8_t row[4] = {mix(c.bottom.r, c.top.r, t), mix(c.bottom.g, c.top.g, t), mix(c.bottom.b, c.top.b, t),
                                 255};
    for (int x = 0; x < image.width; ++x, out += 4) std::memcpy(out, row, 4);
  }
  return image;
}

Result<std::string> encodeJpeg(const Image& image, int quality) {
  std::unique_ptr<void, TjHandleCloser> handle(tjInitCompress());
  if (!handle) return makeError("jpeg: {}", tjGetErrorStr2(nullptr));
  // Null with size 0 makes TurboJPEG allocate the buffer itself.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Baseline (no progressive flag), 4:2:0 chroma as common encoders write it.
  const int failed = tjCompress2(handle.get(), image.rgba.data(), image.width, image.width * 4, image.height, TJPF_RGBA,
                                 &buffer, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  // Owned before the check, so a failed compression frees it too.
  std::unique_ptr<unsigned char, TjBufferFree> owned(buffer);
  if (failed != 0) return makeError("jpeg: {}", tjGetErrorStr2(handle.get()));
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

Status writePlaceholder(const std::string& path, std::string_view id, std::string_view kind) {
  auto jpeg = encodeJpeg(placeholderImage(id, kind), kPlaceholderQuality);
  if (!jpeg) return jpeg.error();
  auto temporary = createTemporaryBeside(path);
  if (!temporary) return temporary.error();
  if (Status written = writeWhole(*temporary, *jpeg); !written) {
    ::unlink(temporary->c_str());
    return written;
  }
  // On failure replaceWith removes the temporary file itself.
  return replaceWith(*temporary, path);
}

}  // namespace tovira::thumbnails
