/*
 * Makes sure the runnable core file is in the runtime folder, unpacking it from the gzip image the
 * caller passes in when needed. A file already there is kept if its hash matches and it can be
 * run. Otherwise the image is unpacked in memory and checked against the same hash, and only then
 * written, so a bad image never replaces what is on disk.
 */
#include "host/core_recovery.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "host/preview_dir.h"
#include "net/atomic_write.h"
#include "platform/data_folder.h"
#include "platform/process.h"

namespace host {
namespace {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xa7 becomes "a7". SHA-256 gives 32 bytes, hence 64 lower-case
    // digits.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

// Reads at most limit + 1 bytes: anything longer cannot be the core and need not be read whole.
korvel::Result<std::string> readCapped(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return korvel::fail("open " + path.string() + ": cannot be read");
  std::string bytes;
  char buf[65536];
  // Whole blocks are appended and the size is tested between them, so the result can pass limit by
  // up to 65536 bytes. A file cut short this way then fails the hash check.
  while (bytes.size() <= limit && in) {
    in.read(buf, sizeof buf);
    // The last block is usually short and sets the stream's fail state, yet gcount still tells how
    // many bytes arrived.
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return korvel::fail("read " + path.string() + ": failed");
  return bytes;
}

bool gzipHeaderValid(std::string_view gz) {
  // Magic 1f 8b and deflate (8), the only method gzip defines; the rest is checked by inflate.
  return gz.size() >= 10 && static_cast<unsigned char>(gz[0]) == 0x1f &&
         static_cast<unsigned char>(gz[1]) == 0x8b && gz[2] == 8;
}

// Decompresses at most limit bytes; fails on malformed or truncated data.
korvel::Result<std::string> gunzip(std::string_view gz, std::size_t limit) {
  z_stream zs{};
  // Adding 16 makes zlib expect a gzip wrapper and check its trailing checksum and length.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return korvel::fail("gzip: cannot start decompression");
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t got = sizeof buf - zs.avail_out;
    // Tested before appending, so out never grows past limit; output of exactly limit bytes is
    // accepted.
    if (out.size() + got > limit) return korvel::fail("gzip: more than the size limit");
    out.append(buf, got);
    if (rc == Z_STREAM_END) return out;
    // Truncated input can end here as well: with nothing left to read or write, inflate returns
    // Z_BUF_ERROR.
    if (rc != Z_OK) return korvel::fail(std::string("gzip: ") + (zs.msg ? zs.msg : "corrupt data"));
    if (zs.avail_in == 0 && got == 0) return korvel::fail("gzip: unexpected end of data");
  }
}

}  // namespace

bool verifyCore(std::string_view bytes, std::string_view expectedSha256) {
  // A plain text comparison, so the expected hash must be in lower case.
  return sha256Hex(bytes) == expectedSha256;
}

std::filesystem::path coreFilePath(const std::filesystem::path& dataFolder) {
  return runtimeFolder(dataFolder) / platform::coreFileName();
}

korvel::Result<std::filesystem::path> recoverCore(const std::filesystem::path& dataFolder, const CoreImage& image) {
  auto path = coreFilePath(dataFolder);
  // A file that lost its run permission is no use either, however intact its bytes.
  if (auto existing = readCapped(path, image.sizeLimit);
      existing && verifyCore(*existing, image.sha256) && platform::isRunnable(path))
    return path;

  if (auto made = platform::createOwnerOnlyFolders(runtimeFolder(dataFolder)); !made) return korvel::fail(made.error());
  if (!gzipHeaderValid(image.gzip)) return korvel::fail("gzip: invalid header");
  auto bytes = gunzip(image.gzip, image.sizeLimit);
  // Failed unpacking and a wrong hash give the caller the same message; the detail from gunzip is
  // dropped.
  if (!bytes || !verifyCore(*bytes, image.sha256)) return korvel::fail(std::string(integrityFailure));
  if (auto written = net::atomicWrite(path, *bytes, 0700); !written) return korvel::fail(written.error());
  return path;
}

}  // namespace host
