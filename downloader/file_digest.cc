/*
 * Computes whole-file digests. FileDigest makes a Digest for the hash type and opens the path when
 * no open file is given. HashOpenFile reads from offset zero, feeds each piece to the Digest and
 * stores the hex text. Md5Digest and Crc32Digest wrap base's MD5 and zlib's crc32. EvpDigest wraps
 * an OpenSSL context whose flag makes Finish fail after any failed step. A file FileDigest opened
 * itself is owned by it and released on return; a file passed in stays open.
 */
#include "downloader/file_digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/md5.h"
#include "downloader/file_util.h"

namespace shuttle {
namespace {

enum HashType : int32_t { kMd5 = 0, kCrc32 = 1, kSha1 = 2, kSha256 = 3 };

// High nibble first. Example: the byte 0xA5 gives "a5".
std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

class Digest {
 public:
  virtual ~Digest() = default;
  virtual void Update(const uint8_t* bytes, size_t count) = 0;
  // False when the digest could not be made.
  virtual bool Finish(std::string& hex) = 0;
};

class Md5Digest final : public Digest {
 public:
  void Update(const uint8_t* bytes, size_t count) override {
    base::MD5Update(&context_, bytes, static_cast<uint32_t>(count));
  }
  // MD5 always yields 16 bytes, so the text is always 32 digits.
  bool Finish(std::string& hex) override {
    uint8_t digest[16];
    base::MD5Final(digest, &context_);
    hex = Hex(digest, sizeof digest);
    return true;
  }

 private:
  base::Md5Context context_;
};

class Crc32Digest final : public Digest {
 public:
  void Update(const uint8_t* bytes, size_t count) override { crc_ = crc32(crc_, bytes, static_cast<uInt>(count)); }
  bool Finish(std::string& hex) override {
    char text[9];
    // Zero-padded to eight digits. Example: a crc of 0x1F gives "0000001f".
    std::snprintf(text, sizeof text, "%08lx", crc_);
    hex = text;
    return true;
  }

 private:
  // zlib's starting value, so an empty file gives "00000000".
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

class EvpDigest final : public Digest {
 public:
  explicit EvpDigest(const EVP_MD* type) : context_(EVP_MD_CTX_new()) {
    // A missing context or a failed init leaves ok_ false. Update then skips its call, and Finish
    // reports failure.
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), type, nullptr) == 1;
  }
  void Update(const uint8_t* bytes, size_t count) override {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes, count) == 1;
  }
  bool Finish(std::string& hex) override {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return false;
    hex = Hex(digest, length);
    return true;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
  bool ok_ = false;
};

// An unknown type gives null, which FileDigest turns into CALCULATE_HASH_FAILED before opening
// anything.
std::unique_ptr<Digest> MakeDigest(int32_t hash_type) {
  switch (hash_type) {
    case kMd5: return std::make_unique<Md5Digest>();
    case kCrc32: return std::make_unique<Crc32Digest>();
    case kSha1: return std::make_unique<EvpDigest>(EVP_sha1());
    case kSha256: return std::make_unique<EvpDigest>(EVP_sha256());
    default: return nullptr;
  }
}

// Reads in large blocks but feeds and tests the stop events per 1024-byte piece: few system calls,
// and a stop is still seen within one piece.
Result HashOpenFile(platform::HostFile* file, const Options* options, Digest& digest, std::string& out) {
  // A path that could not be opened arrives here as null.
  if (!file) return CALCULATE_HASH_FAILED;
  constexpr int64_t kPiece = 1024;
  uint8_t block[64 * kPiece];
  int64_t offset = 0;
  for (;;) {
    // Reading by offset means the file's own position plays no part. A short count only moves the
    // offset on, and only a zero count ends the file.
    const int64_t count = file->ReadAt(offset, block, sizeof block);
    if (count < 0) return CALCULATE_HASH_FAILED;
    if (count == 0) break;
    offset += count;
    // Example: a read of 1500 bytes is fed as a 1024-byte piece and a 476-byte piece, with a stop
    // check before each.
    for (int64_t piece = 0; piece < count; piece += kPiece) {
      if (options && StopRequested(*options)) return CANCELED;
      digest.Update(block + piece, static_cast<size_t>(std::min(kPiece, count - piece)));
    }
  }
  // out is assigned only after Finish succeeds, so a failure or cancel leaves it as it was.
  std::string hex;
  if (!digest.Finish(hex)) return CALCULATE_HASH_FAILED;
  out = std::move(hex);
  return SUCCESSED;
}

}  // namespace

// Each named form passes its type to FileDigest with either the path or the open file, the other
// left empty or null.
Result file_md5(const std::string& path, const Options* options, std::string& out) {
  return FileDigest(kMd5, nullptr, path, options, out);
}
Result file_md5(platform::HostFile* file, const Options* options, std::string& out) {
  return FileDigest(kMd5, file, std::string(), options, out);
}
Result file_crc32(const std::string& path, const Options* options, std::string& out) {
  return FileDigest(kCrc32, nullptr, path, options, out);
}
Result file_crc32(platform::HostFile* file, const Options* options, std::string& out) {
  return FileDigest(kCrc32, file, std::string(), options, out);
}
Result file_sha1(const std::string& path, const Options* options, std::string& out) {
  return FileDigest(kSha1, nullptr, path, options, out);
}
Result file_sha1(platform::HostFile* file, const Options* options, std::string& out) {
  return FileDigest(kSha1, file, std::string(), options, out);
}
Result file_sha256(const std::string& path, const Options* options, std::string& out) {
  return FileDigest(kSha256, nullptr, path, options, out);
}
Result file_sha256(platform::HostFile* file, const Options* options, std::string& out) {
  return FileDigest(kSha256, file, std::string(), options, out);
}

Result FileDigest(int32_t hash_type, platform::HostFile* file, const std::string& path, const Options* options,
                  std::string& out) {
  std::unique_ptr<Digest> digest = MakeDigest(hash_type);
  if (!digest) return CALCULATE_HASH_FAILED;
  std::unique_ptr<platform::HostFile> opened;
  if (!file) {
    opened = open_file(path, platform::HostFileMode::kRead);
    file = opened.get();
  }
  return HashOpenFile(file, options, *digest, out);
}

}  // namespace shuttle
