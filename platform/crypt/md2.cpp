/*
 * Computes an MD2 digest over input given in pieces of any size. Update gathers bytes into 16-byte
 * blocks, and Compress mixes each full block into both the running checksum and the 48-byte state.
 * Final pads, feeds the checksum through as one more block and copies out the start of the state.
 * It resets nothing, so each message needs its own object.
 */
#include "md2.h"

#include <algorithm>
#include <cstring>

#include "mavik_internal.h"

namespace mavik {
namespace {

// The substitution table of RFC 1319 (a permutation of 0..255 drawn from
// the digits of pi).
const uint8_t kPiSubst[256] = {
     41,  46,  67, 201, 162, 216, 124,   1,  61,  54,  84, 161, 236, 240,   6,  19,
     98, 167,   5, 243, 192, 199, 115, 140, 152, 147,  43, 217, 188,  76, 130, 202,
     30, 155,  87,  60, 253, 212, 224,  22, 103,  66, 111,  24, 138,  23, 229,  18,
    190,  78, 196, 214, 218, 158, 222,  73, 160, 251, 245, 142, 187,  47, 238, 122,
    169, 104, 121, 145,  21, 178,   7,  63, 148, 194,  16, 137,  11,  34,  95,  33,
    128, 127,  93, 154,  90, 144,  50,  39,  53,  62, 204, 231, 191, 247, 151,   3,
    255,  25,  48, 179,  72, 165, 181, 209, 215,  94, 146,  42, 172,  86, 170, 198,
     79, 184,  56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,   4, 241,
     69, 157, 112,  89, 100, 113, 135,  32, 134,  91, 207, 101, 230,  45, 168,   2,
     27,  96,  37, 173, 174, 176, 185, 246,  28,  70,  97, 105,  52,  64, 126,  15,
     85,  71, 163,  35, 221,  81, 175,  58, 195,  92, 249, 206, 186, 197, 234,  38,
     44,  83,  13, 110, 133,  40, 132,   9, 211, 223, 205, 244,  65, 129,  77,  82,
    106, 220,  55, 200, 108, 193, 171, 250,  36, 225, 123,   8,  12, 189, 177,  74,
    120, 136, 149, 139, 227,  99, 232, 109, 233, 203, 213, 254,  59,   0,  29,  57,
    242, 239, 183,  14, 102,  88, 208, 228, 166, 119, 114, 248, 235, 117,  75,  10,
     49,  68,  80, 180, 143, 237,  31,  26, 219, 153, 141,  51, 159,  17, 131,  20,
};

}  // namespace

void Md2::Compress(const uint8_t block[16]) {
  // The chain goes on from the checksum's last byte as the block before left it, so the order of
  // blocks matters.
  uint8_t last = checksum_[15];
  for (size_t j = 0; j < 16; ++j) {
    checksum_[j] ^= kPiSubst[block[j] ^ last];
    last = checksum_[j];
  }
  for (size_t j = 0; j < 16; ++j) {
    state_[16 + j] = block[j];
    state_[32 + j] = static_cast<uint8_t>(state_[16 + j] ^ state_[j]);
  }
  uint8_t t = 0;
  for (size_t round = 0; round < 18; ++round) {
    for (uint8_t& byte : state_) {
      byte ^= kPiSubst[t];
      t = byte;
    }
    // The sum wraps at 256: with t at 250, round 10 starts the next round from 4.
    t = static_cast<uint8_t>(t + round);
  }
}

void Md2::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, data, take);
    buffered_ += take;
    data += take;
    size -= take;
    // A full buffer is compressed at once, so between calls fewer than 16 bytes wait, which Final
    // relies on.
    if (buffered_ == sizeof buffer_) {
      Compress(buffer_);
      buffered_ = 0;
    }
  }
}

void Md2::Final(uint8_t digest[kDigestSize]) {
  uint8_t padding[16];
  // Padding is 1 to 16 bytes, each holding the count: 13 waiting bytes get three 3s, and an empty
  // buffer gets sixteen 16s. It always completes a block.
  size_t padSize = sizeof buffer_ - buffered_;
  std::memset(padding, static_cast<int>(padSize), padSize);
  Update(padding, padSize);
  uint8_t checksum[16];
  // Compress rewrites checksum_ before it copies the block into the state, so it must be given a
  // copy.
  std::memcpy(checksum, checksum_, sizeof checksum);
  Compress(checksum);
  std::memcpy(digest, state_, kDigestSize);
}

std::vector<unsigned char> Md2Digest(const unsigned char* data, size_t size) {
  Md2 md2;
  md2.Update(data, size);
  std::vector<unsigned char> digest(Md2::kDigestSize);
  md2.Final(digest.data());
  return digest;
}

}  // namespace mavik
