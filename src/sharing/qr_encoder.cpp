/*
 * Encodes text as a QR symbol at level M. encode_qr first picks the smallest version whose
 * capacity holds a byte segment of the text. It then packs the bits and pad bytes, splits them
 * into blocks, adds Reed-Solomon error correction to each block and interleaves the result. A
 * Symbol receives the function patterns first, which marks those modules so that the codeword
 * zigzag and the masks skip them, and then the codewords. Each candidate mask is applied to a copy
 * of that base with its format bits, and the requested mask or the copy with the lowest penalty
 * becomes the returned QrMatrix.
 */
#include "sharing/qr_encoder.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace peloryx::sharing {
namespace {

// Level M: error correction codewords per block and block count, by version.
constexpr std::array<int, 41> kEccPerBlock = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> kBlocks = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                         9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                         26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};
constexpr int kLevelBitsM = 0;  // format bits of level M

// Side length in modules: version 1 gives 21 and version 40 gives 177.
int side(int version) {
  return 17 + 4 * version;
}

// Modules left for data and error correction once the function patterns
// and the format and version areas are placed.
int raw_modules(int version) {
  // Worked for version 7: (112 + 128) * 7 + 64 = 1744, minus (75 - 10) * 3 - 55 = 140 for three
  // alignment positions per axis, minus 36 for the two 18-module version blocks, leaves 1568.
  int n = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int align = version / 7 + 2;
    n -= (25 * align - 10) * align - 55;
    if (version >= 7) n -= 36;
  }
  return n;
}

// Bytes left for data once every block's error correction is taken out; for version 1 this is 208
// / 8 - 10 * 1 = 16.
int data_codewords(int version) {
  return raw_modules(version) / 8 - kEccPerBlock[version] * kBlocks[version];
}

// Centre coordinates used on both axes. The first is always 6 and the last is 7 from the far edge,
// with the rest spaced back from there by an even step. Version 7 gives count 3 and step (28 + 6 +
// 1) / 4 * 2 = 16 on side 45, so 6, 22 and 38; version 32 takes a fixed step of 26.
std::vector<int> alignment_positions(int version) {
  if (version == 1) return {};
  const int count = version / 7 + 2;
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> positions(static_cast<size_t>(count));
  positions[0] = 6;
  for (int i = count - 1, pos = side(version) - 7; i >= 1; --i, pos -= step)
    positions[static_cast<size_t>(i)] = pos;
  return positions;
}

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gf_multiply(uint8_t a, uint8_t b) {
  // Multiplies bit by bit from b's highest bit. Each step doubles r and reduces it by 0x11D when
  // its top bit would leave eight bits, then adds a if that bit of b is set.
  unsigned r = 0;
  for (int i = 7; i >= 0; --i) {
    r = (r << 1) ^ ((r >> 7) * 0x11D);
    r ^= ((b >> i) & 1u) * a;
  }
  return static_cast<uint8_t>(r);
}

// Coefficients of prod (x - a^i), i < degree, highest power dropped.
std::vector<uint8_t> rs_generator(int degree) {
  // Starts from the constant 1 in the last slot and, once per degree, multiplies the product in
  // place by (x - root), with root running 1, 2, 4 and so on as powers of 2. Coefficients run from
  // the highest power to the lowest.
  std::vector<uint8_t> g(static_cast<size_t>(degree), 0);
  g.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < g.size(); ++j) {
      g[j] = gf_multiply(g[j], root);
      if (j + 1 < g.size()) g[j] ^= g[j + 1];
    }
    root = gf_multiply(root, 2);
  }
  return g;
}

std::vector<uint8_t> rs_remainder(const std::vector<uint8_t>& data,
                                  const std::vector<uint8_t>& generator) {
  // Long division of data by the generator, one byte at a time. The byte XOR the leading remainder
  // coefficient is the factor; the remainder shifts by one and the generator times that factor is
  // XORed in. The result is as long as the generator: one error correction block.
  std::vector<uint8_t> rem(generator.size(), 0);
  for (uint8_t b : data) {
    const uint8_t factor = b ^ rem.front();
    rem.erase(rem.begin());
    rem.push_back(0);
    for (size_t i = 0; i < rem.size(); ++i) rem[i] ^= gf_multiply(generator[i], factor);
  }
  return rem;
}

// dark_ holds each module's colour, and function_ marks the modules reserved for patterns, format
// and version so that codewords and masks leave them alone. Calls go in this order:
// place_function_patterns, place_codewords, then apply_mask and place_format for one mask; penalty
// and matrix read the result.
class Symbol {
 public:
  explicit Symbol(int version)
      : version_(version),
        n_(side(version)),
        dark_(static_cast<size_t>(n_ * n_), 0),
        function_(static_cast<size_t>(n_ * n_), 0) {}

  int size() const { return n_; }
  bool dark(int x, int y) const { return dark_[index(x, y)] != 0; }

  void place_function_patterns() {
    // Timing lines run along row and column 6, dark at even positions; the finders placed
    // afterwards overwrite them where they cross.
    for (int i = 0; i < n_; ++i) {
      set_function(6, i, i % 2 == 0);
      set_function(i, 6, i % 2 == 0);
    }
    finder(3, 3);
    finder(n_ - 4, 3);
    finder(3, n_ - 4);
    const std::vector<int> align = alignment_positions(version_);
    // Version 1 has no positions, so the loops below do not run. For versions 2 to 6 the two
    // positions leave only the bottom-right pair once the three finder corners are skipped.
    const size_t last = align.size() - 1;
    for (size_t i = 0; i < align.size(); ++i)
      for (size_t j = 0; j < align.size(); ++j) {
        // Three corners already hold a finder.
        if ((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)) continue;
        // A 5 by 5 pattern with a dark centre, a light ring at distance 1 and a dark outer ring.
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            set_function(align[i] + dx, align[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
      }
    place_format(0);  // reserves the area; the real bits come with the mask
    place_version();
  }

  // Codewords in the two-column zigzag from the bottom right, skipping the
  // vertical timing line and every function module.
  void place_codewords(const std::vector<uint8_t>& codewords) {
    size_t bit = 0;
    const size_t total = codewords.size() * 8;
    for (int right = n_ - 1; right >= 1; right -= 2) {
      // Worked for side 21: the pairs starting at columns 20, 18 and so on down to 8 alternate
      // upward and downward. Column 6 is then replaced by 5, so the pairs 5-4, 3-2 and 1-0 follow
      // and keep alternating (5 goes down, 3 up, 1 down).
      if (right == 6) right = 5;
      const bool upward = ((right + 1) & 2) == 0;
      for (int k = 0; k < n_; ++k) {
        const int y = upward ? n_ - 1 - k : k;
        for (int dx = 0; dx < 2; ++dx) {
          const int x = right - dx;
          // Bits go most significant first. Once all codeword bits are placed, any free modules
          // that remain stay light.
          if (function_[index(x, y)] || bit >= total) continue;
          dark_[index(x, y)] = (codewords[bit >> 3] >> (7 - (bit & 7))) & 1;
          ++bit;
        }
      }
    }
  }

  // Flips every non-function module whose mask condition holds, with x as the column and y as the
  // row; any mask value other than 0 to 6 takes the last pattern.
  void apply_mask(int mask) {
    for (int y = 0; y < n_; ++y)
      for (int x = 0; x < n_; ++x) {
        if (function_[index(x, y)]) continue;
        bool flip = false;
        switch (mask) {
          case 0:
            flip = (x + y) % 2 == 0;
            break;
          case 1:
            flip = y % 2 == 0;
            break;
          case 2:
            flip = x % 3 == 0;
            break;
          case 3:
            flip = (x + y) % 3 == 0;
            break;
          case 4:
            flip = (x / 3 + y / 2) % 2 == 0;
            break;
          case 5:
            flip = x * y % 2 + x * y % 3 == 0;
            break;
          case 6:
            flip = (x * y % 2 + x * y % 3) % 2 == 0;
            break;
          default:
            flip = ((x + y) % 2 + x * y % 3) % 2 == 0;
            break;
        }
        dark_[index(x, y)] ^= static_cast<uint8_t>(flip);
      }
  }

  void place_format(int mask) {
    // Five data bits (level bits, then mask) are followed by a 10-bit remainder, made by shifting
    // and reducing by 0x537 whenever bit 10 would be set. All 15 bits are then XORed with the
    // fixed value 0x5412.
    const int data = kLevelBitsM << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    const int bits = (data << 10 | rem) ^ 0x5412;
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    // First copy, around the top-left finder: bits 0 to 5 go down column 8, skipping the timing
    // module at row 6. Bits 6 to 8 fill the corner, and bits 9 to 14 go along row 8 from column 5
    // leftward.
    for (int i = 0; i <= 5; ++i) set_function(8, i, bit(i));
    set_function(8, 7, bit(6));
    set_function(8, 8, bit(7));
    set_function(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) set_function(14 - i, 8, bit(i));
    // Second copy, split between row 8 at the top right (bits 0 to 7, inward from the edge) and
    // column 8 at the bottom left (bits 8 to 14).
    for (int i = 0; i < 8; ++i) set_function(n_ - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) set_function(8, n_ - 15 + i, bit(i));
    // This module beside the bottom-left copy is dark in every version.
    set_function(8, n_ - 8, true);
  }

  // Lower is better. The score sums the run and finder-like scores of every row and column, 3
  // points per 2 by 2 block of one colour, and the dark balance.
  int penalty() const {
    int score = 0;
    for (int y = 0; y < n_; ++y) score += line_penalty([&](int i) { return dark(i, y); });
    for (int x = 0; x < n_; ++x) score += line_penalty([&](int i) { return dark(x, i); });
    for (int y = 0; y + 1 < n_; ++y)
      for (int x = 0; x + 1 < n_; ++x) {
        const bool c = dark(x, y);
        if (c == dark(x + 1, y) && c == dark(x, y + 1) && c == dark(x + 1, y + 1)) score += 3;
      }
    long dark_count = 0;
    for (uint8_t m : dark_) dark_count += m;
    // Worked for side 21 (441 modules) with 260 dark: |5200 - 4410| / 441 = 1, so 10 points.
    const long total = static_cast<long>(n_) * n_;
    // Ten points per full 5 % step away from an even split.
    score += static_cast<int>(std::labs(20 * dark_count - 10 * total) / total) * 10;
    return score;
  }

  // Copies the colours out; function_ is not part of the result.
  QrMatrix matrix() const { return {n_, dark_}; }

 private:
  size_t index(int x, int y) const { return static_cast<size_t>(y * n_ + x); }

  // Every pattern module goes through here, and that marking is what keeps codewords and masks off
  // it.
  void set_function(int x, int y, bool is_dark) {
    dark_[index(x, y)] = is_dark ? 1 : 0;
    function_[index(x, y)] = 1;
  }

  // A finder with its light separator, clipped at the edges.
  void finder(int cx, int cy) {
    // Distance from the centre picks the colour: 0 and 1 are dark (the 3 by 3 core), 2 is light, 3
    // is dark and 4 is the light separator. With a centre at 3, the separator lands at 7 on one
    // side and is clipped at -1 on the other.
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = cx + dx;
        const int y = cy + dy;
        if (x < 0 || y < 0 || x >= n_ || y >= n_) continue;
        const int d = std::max(std::abs(dx), std::abs(dy));
        set_function(x, y, d != 2 && d != 4);
      }
  }

  // Only versions 7 and up carry version blocks. They hold 6 version bits plus a 12-bit remainder
  // made by shifting and reducing with 0x1F25, and the 18 bits go in a 3 by 6 block near the top
  // right with its mirror near the bottom left.
  void place_version() {
    if (version_ < 7) return;
    int rem = version_;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    const long bits = static_cast<long>(version_) << 12 | rem;
    for (int i = 0; i < 18; ++i) {
      const bool on = ((bits >> i) & 1) != 0;
      const int a = n_ - 11 + i % 3;
      const int b = i / 3;
      set_function(a, b, on);
      set_function(b, a, on);
    }
  }

  // Runs of five or more alike, and dark-light-dark-light-dark at 1:1:3:1:1
  // with four light units before or after (the edge counts as light).
  template <typename At>
  int line_penalty(At at) const {
    std::vector<int> runs;  // alternating, starting with a light run
    bool colour = false;
    int length = 0;
    runs.push_back(0);
    for (int i = 0; i < n_; ++i) {
      const bool c = at(i);
      if (c == colour) {
        ++length;
      } else {
        runs.back() = length;
        runs.push_back(0);
        colour = c;
        length = 1;
      }
    }
    runs.back() = length;
    int score = 0;
    // A run of five alike scores 3, and each module beyond that adds 1, so a run of 7 scores 5.
    for (int r : runs)
      if (r >= 5) score += 3 + (r - 5);
    // Stands for the unbounded light beyond the edge; it is larger than any 4 * u it is compared
    // with.
    constexpr int kEdge = std::numeric_limits<int>::max() / 2;
    auto run = [&](int i) {
      return i < 0 || i >= static_cast<int>(runs.size()) ? kEdge : runs[static_cast<size_t>(i)];
    };
    // Odd indices are dark runs. Starting at 3 and stopping two short of the end makes i - 2 to i
    // + 2 all exist, with i as the wide centre of dark-light-dark-light-dark at unit u. Example:
    // light 4, then dark 1, light 1, dark 3, light 1 and dark 1 scores 40.
    for (int i = 3; i + 2 < static_cast<int>(runs.size()); i += 2) {
      const int unit = runs[static_cast<size_t>(i)];
      if (unit % 3 != 0) continue;
      const int u = unit / 3;
      if (run(i - 2) != u || run(i - 1) != u || run(i + 1) != u || run(i + 2) != u) continue;
      // A light run that reaches the edge continues into the quiet zone.
      const int last = static_cast<int>(runs.size()) - 1;
      const int before = i - 3 == 0 ? kEdge : run(i - 3);
      // The run after counts as the edge when it is the last run, which is then light, or when
      // there is no run after.
      const int after = i + 3 >= last ? kEdge : run(i + 3);
      if (before >= 4 * u || after >= 4 * u) score += 40;
    }
    return score;
  }

  int version_;
  int n_;
  std::vector<uint8_t> dark_;
  std::vector<uint8_t> function_;
};

}  // namespace

// Worked version search: version 1 holds 16 data codewords, or 128 bits, so 4 + 8 + 8 * length <=
// 128 allows up to 14 bytes and a 15-byte text moves to version 2. From version 10 the count field
// is 16 bits, and the length must fit in that field.
std::optional<QrMatrix> encode_qr(std::string_view text, int mask) {
  const long length = static_cast<long>(text.size());
  int version = 1;
  for (; version <= 40; ++version) {
    const int count_bits = version < 10 ? 8 : 16;
    if (length < (1L << count_bits) && 4 + count_bits + 8 * length <= data_codewords(version) * 8L)
      break;
  }
  if (version > 40) return std::nullopt;

  // Mode, count, bytes, terminator, then pad bytes to the capacity.
  const size_t capacity = static_cast<size_t>(data_codewords(version));
  std::vector<uint8_t> data;
  data.reserve(capacity);
  unsigned long acc = 0;
  int acc_bits = 0;
  // Appends the low bits of value most significant first and emits a byte each time eight have
  // gathered.
  auto put = [&](unsigned long value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = acc << 1 | ((value >> i) & 1);
      if (++acc_bits == 8) {
        data.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        acc_bits = 0;
      }
    }
  };
  put(0b0100, 4);
  put(static_cast<unsigned long>(length), version < 10 ? 8 : 16);
  for (char c : text) put(static_cast<unsigned char>(c), 8);
  // The terminator is up to four zero bits, fewer when less room is left. Zeros then fill to the
  // byte boundary, followed by pad bytes alternating 0xEC and 0x11. For "abc" in version 1: 36
  // bits plus a 4-bit terminator make 40 bits, or 5 bytes, and 11 pad bytes reach 16.
  const int room = static_cast<int>(capacity * 8 - data.size() * 8) - acc_bits;
  put(0, std::min(4, room));
  if (acc_bits > 0) put(0, 8 - acc_bits);
  for (uint8_t pad = 0xEC; data.size() < capacity; pad ^= 0xEC ^ 0x11) data.push_back(pad);

  // Split into blocks, the shorter ones first, and interleave them.
  const int blocks = kBlocks[version];
  const int ecc = kEccPerBlock[version];
  const int total = raw_modules(version) / 8;
  // Blocks share the total codewords as evenly as possible, with the last total % blocks blocks
  // taking one extra data byte. Version 9: 292 codewords over 5 blocks with 22 error correction
  // bytes each give three blocks of 36 data bytes and two of 37.
  const int short_blocks = blocks - total % blocks;
  const int short_data = total / blocks - ecc;
  const std::vector<uint8_t> generator = rs_generator(ecc);
  std::vector<std::vector<uint8_t>> data_blocks;
  std::vector<std::vector<uint8_t>> ecc_blocks;
  size_t at = 0;
  for (int b = 0; b < blocks; ++b) {
    const size_t len = static_cast<size_t>(short_data + (b < short_blocks ? 0 : 1));
    data_blocks.emplace_back(data.begin() + static_cast<long>(at),
                             data.begin() + static_cast<long>(at + len));
    ecc_blocks.push_back(rs_remainder(data_blocks.back(), generator));
    at += len;
  }
  std::vector<uint8_t> codewords;
  codewords.reserve(static_cast<size_t>(total));
  // Codewords are taken index by index across the blocks; index short_data exists only in the
  // longer blocks, which the size check allows for.
  for (int i = 0; i <= short_data; ++i)
    for (const auto& block : data_blocks)
      if (i < static_cast<int>(block.size())) codewords.push_back(block[static_cast<size_t>(i)]);
  for (int i = 0; i < ecc; ++i)
    for (const auto& block : ecc_blocks) codewords.push_back(block[static_cast<size_t>(i)]);

  // Pattern placement and the codeword zigzag do not depend on the mask, so they are done once and
  // copied for each mask.
  Symbol base(version);
  base.place_function_patterns();
  base.place_codewords(codewords);

  // The mask goes on before the format bits. The format modules are function modules, so
  // apply_mask leaves them, and they then receive this mask's number.
  auto masked = [&base](int m) {
    Symbol s = base;
    s.apply_mask(m);
    s.place_format(m);
    return s;
  };
  // A mask outside 0 to 7 means choose by penalty. Ties keep the lower mask, because only a
  // strictly smaller score replaces the best.
  if (mask >= 0 && mask < 8) return masked(mask).matrix();
  int best = 0;
  int best_score = std::numeric_limits<int>::max();
  for (int m = 0; m < 8; ++m) {
    const int score = masked(m).penalty();
    if (score < best_score) {
      best_score = score;
      best = m;
    }
  }
  // The chosen mask is applied again to a fresh copy rather than keeping the one that was scored.
  return masked(best).matrix();
}

}  // namespace peloryx::sharing
