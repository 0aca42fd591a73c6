// The symbol coding half of PpmdModel: how one symbol (or an escape) of a
// context becomes an interval for the range coder and back, and the loops
// that run a whole stream. The model update lives in ppmd_model.cpp.
#include "protection/ppmd_model.h"

namespace bp {

namespace {

// Escape counts for a new context, by how sure the binary context was.
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

}  // namespace

// Rounded mean of a binary context's probability over its period.
std::uint32_t PpmdModel::BinMean(std::uint32_t summ) {
  return (summ + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

// --- Binary contexts: the model update shared by encoder and decoder ---------

// Both are inlined into the coders' binary paths, the most frequent ones
// on text, where a call per symbol would cost more than the update itself.
[[gnu::always_inline]] inline void PpmdModel::BinSymbolFound(PpmdByte* ctx, std::uint16_t& bs) {
  found_ = OneState(min_ctx_);
  ctx[3] = static_cast<PpmdByte>(ctx[3] + (ctx[3] < 128));
  low_count_ = 0;
  high_count_ = bs;
  bs = static_cast<std::uint16_t>(bs + kInterval - BinMean(bs));
  prev_success_ = 1;
}

[[gnu::always_inline]] inline void PpmdModel::BinSymbolEscaped(const PpmdByte* ctx,
                                                               std::uint16_t& bs) {
  low_count_ = bs;
  bs = static_cast<std::uint16_t>(bs - BinMean(bs));
  high_count_ = kBinScale;
  init_esc_ = kExpEscape[(bs >> 10) & 15];
  num_masked_ = 1;
  char_mask_[ctx[2]] = esc_count_;
  prev_success_ = 0;
  found_ = 0;
}

// --- Encoding -------------------------------------------------------------

void PpmdModel::EncodeBinSymbol(PpmdByte* ctx, int symbol) {
  std::uint16_t& bs = BinSummFor(ctx);
  if (static_cast<int>(ctx[2]) == symbol) {
    BinSymbolFound(ctx, bs);
  } else {
    BinSymbolEscaped(ctx, bs);
  }
}

void PpmdModel::EncodeSymbol1(PpmdByte* ctx, int symbol) {
  const Coding c = OpenForCoding(ctx);
  scale_ = PpmdLoadU16(c.ctx + 2);
  PpmdByte* p = c.raw;
  if (p[0] == symbol) {
    high_count_ = p[1];
    prev_success_ = 2 * high_count_ > scale_;
    found_ = mem_.OffsetOf(c.raw);
    p[1] = static_cast<PpmdByte>(p[1] + 4);
    PpmdStoreU16(c.ctx + 2, static_cast<std::uint16_t>(scale_ + 4));
    if (p[1] > kMaxFreq) Rescale();
    low_count_ = 0;
    return;
  }
  prev_success_ = 0;
  std::uint32_t lo = p[1];
  while ((p += kStateSize) != c.end) {
    if (p[0] == symbol) {
      low_count_ = lo;
      high_count_ = lo + p[1];
      Update1(c, p);
      return;
    }
    lo += p[1];
  }
  low_count_ = lo;
  high_count_ = scale_;
  MaskAll(c);
}

// An escape from a context of several symbols: all of them are excluded
// from the lower orders.
void PpmdModel::MaskAll(const Coding& c) {
  for (const PpmdByte* p = c.raw; p != c.end; p += kStateSize) char_mask_[p[0]] = esc_count_;
  num_masked_ = static_cast<int>(c.ns);
  found_ = 0;
}

void PpmdModel::EncodeSymbol2(int symbol) {
  const Coding c = OpenForCoding(mem_.MutView(min_ctx_, kPpmdUnitSize));
  const int i = static_cast<int>(c.ns) - num_masked_;
  if (i < 1) throw PpmdModelError();
  See* see = MakeEscFreq(c, i);
  const std::uint8_t* const mask = char_mask_.data();
  const std::uint8_t stamp = esc_count_;
  // One pass sums the unmasked frequencies and notes where the symbol sits;
  // a masked state adds nothing and moves nothing, so neither needs a branch.
  PpmdByte* hit = nullptr;
  std::uint32_t hi = 0, lo = 0;
  int left = i;
  PpmdByte* p = c.raw;
  // Two states per round while the count of unmasked states cannot run out
  // inside the pair; that pair is finished one state at a time.
  for (; c.end - p >= 2 * std::ptrdiff_t{kStateSize}; p += 2 * kStateSize) {
    const std::uint32_t keep0 = mask[p[0]] != stamp;
    const std::uint32_t keep1 = mask[p[kStateSize]] != stamp;
    if (left <= static_cast<int>(keep0 + keep1)) break;
    if ((p[0] == symbol) & (keep0 != 0)) {
      hit = p;
      lo = hi;
    }
    hi += p[1] & (0u - keep0);
    if ((p[kStateSize] == symbol) & (keep1 != 0)) {
      hit = p + kStateSize;
      lo = hi;
    }
    hi += p[kStateSize + 1] & (0u - keep1);
    left -= static_cast<int>(keep0 + keep1);
  }
  for (;; p += kStateSize) {
    if (p == c.end) throw PpmdModelError();
    const std::uint32_t keep = mask[p[0]] != stamp;
    if ((p[0] == symbol) & (keep != 0)) {
      hit = p;
      lo = hi;
    }
    hi += p[1] & (0u - keep);
    left -= static_cast<int>(keep);
    if (left == 0) break;
  }
  scale_ += hi;
  if (hit) {
    low_count_ = lo;
    high_count_ = lo + hit[1];
    see->Update();
    Update2(c, hit);
    return;
  }
  low_count_ = hi;
  high_count_ = scale_;
  MaskThrough(c.raw, p);
  see->summ = static_cast<std::uint16_t>(see->summ + scale_);
  num_masked_ = static_cast<int>(c.ns);
}

void PpmdModel::EncodeStream(std::span<const std::uint8_t> in, PpmdRangeEncoder& rc) {
  StartModel();
  std::size_t pos = 0;
  for (;;) {
    // Past the end of the input the symbol matches nothing: the escapes
    // down to order -1 are the end marker.
    const int symbol = pos < in.size() ? in[pos++] : -1;
    PpmdByte* const ctx = mem_.MutView(min_ctx_, kPpmdUnitSize);
    if (PpmdLoadU16(ctx) != 1) {
      EncodeSymbol1(ctx, symbol);
      if (scale_ == 0) throw PpmdModelError();
      rc.Encode(low_count_, high_count_, scale_);
    } else {
      EncodeBinSymbol(ctx, symbol);
      rc.EncodeShift(low_count_, high_count_, kBinTotalBits);
    }
    while (!found_) {
      rc.Normalize();
      do {
        ++order_fall_;
        min_ctx_ = Suffix(min_ctx_);
        if (!min_ctx_) {
          rc.Flush();
          return;
        }
      } while (static_cast<int>(NumStats(min_ctx_)) == num_masked_);
      EncodeSymbol2(symbol);
      rc.Encode(low_count_, high_count_, scale_);
    }
    AfterSymbol();
    rc.Normalize();
  }
}

bool PpmdModel::Encode(std::span<const std::uint8_t> in, int max_order,
                       std::vector<std::uint8_t>& out) {
  if (!mem_.Size() || max_order < kPpmdMinOrder || max_order > kPpmdMaxOrder) return false;
  max_order_ = max_order;
  restarts_ = 0;
  PpmdRangeEncoder rc(out);
  try {
    EncodeStream(in, rc);
  } catch (const PpmdModelError&) {
    return false;
  }
  return true;
}

// --- Decoding -------------------------------------------------------------

void PpmdModel::DecodeBinSymbol(PpmdByte* ctx, PpmdRangeDecoder& rc) {
  std::uint16_t& bs = BinSummFor(ctx);
  rc.ScaleShift(kBinTotalBits);
  if (rc.Below(bs)) {
    BinSymbolFound(ctx, bs);
  } else {
    BinSymbolEscaped(ctx, bs);
  }
}

void PpmdModel::DecodeSymbol1(PpmdByte* ctx, PpmdRangeDecoder& rc) {
  const Coding c = OpenForCoding(ctx);
  scale_ = PpmdLoadU16(c.ctx + 2);
  PpmdByte* p = c.raw;
  if (scale_ == 0) throw PpmdModelError();
  rc.Scale(scale_);
  std::uint32_t hi = p[1];
  if (rc.Below(hi)) {
    high_count_ = hi;
    prev_success_ = 2 * hi > scale_;
    found_ = mem_.OffsetOf(c.raw);
    p[1] = static_cast<PpmdByte>(hi + 4);
    PpmdStoreU16(c.ctx + 2, static_cast<std::uint16_t>(scale_ + 4));
    if (hi + 4 > kMaxFreq) Rescale();
    low_count_ = 0;
    return;
  }
  prev_success_ = 0;
  while ((p += kStateSize) != c.end) {
    if (rc.Below(hi += p[1])) {
      high_count_ = hi;
      low_count_ = hi - p[1];
      Update1(c, p);
      return;
    }
  }
  low_count_ = hi;
  high_count_ = scale_;
  MaskAll(c);
}

void PpmdModel::DecodeSymbol2(PpmdRangeDecoder& rc) {
  const Coding c = OpenForCoding(mem_.MutView(min_ctx_, kPpmdUnitSize));
  const int i = static_cast<int>(c.ns) - num_masked_;
  if (i < 1) throw PpmdModelError();
  See* see = MakeEscFreq(c, i);
  const UnmaskedSum sum = SumUnmasked(c.raw, c.end, i);
  scale_ += sum.total;
  rc.Scale(scale_);
  if (rc.Below(sum.total)) {
    // The running sum passes the coded count at an unmasked state no later
    // than sum.last, since masked states leave it unchanged.
    const std::uint8_t* const mask = char_mask_.data();
    const std::uint8_t stamp = esc_count_;
    std::uint32_t hi = 0;
    PpmdByte* p = c.raw;
    for (;; p += kStateSize) {
      hi += p[1] & (0u - static_cast<std::uint32_t>(mask[p[0]] != stamp));
      if (rc.Below(hi)) break;
    }
    high_count_ = hi;
    low_count_ = hi - p[1];
    see->Update();
    Update2(c, p);
  } else {
    low_count_ = sum.total;
    high_count_ = scale_;
    MaskThrough(c.raw, sum.last);
    see->summ = static_cast<std::uint16_t>(see->summ + scale_);
    num_masked_ = static_cast<int>(c.ns);
  }
}

bool PpmdModel::DecodeStream(PpmdRangeDecoder& rc, std::vector<std::uint8_t>& out,
                             std::size_t limit) {
  StartModel();
  for (;;) {
    PpmdByte* const ctx = mem_.MutView(min_ctx_, kPpmdUnitSize);
    if (PpmdLoadU16(ctx) != 1) {
      DecodeSymbol1(ctx, rc);
    } else {
      DecodeBinSymbol(ctx, rc);
    }
    rc.Decode(low_count_, high_count_);
    while (!found_) {
      rc.Normalize();
      do {
        ++order_fall_;
        min_ctx_ = Suffix(min_ctx_);
        if (!min_ctx_) return !rc.overrun();
      } while (static_cast<int>(NumStats(min_ctx_)) == num_masked_);
      DecodeSymbol2(rc);
      rc.Decode(low_count_, high_count_);
    }
    if (rc.overrun() || out.size() >= limit) return false;
    out.push_back(static_cast<std::uint8_t>(Symbol(found_)));
    AfterSymbol();
    rc.Normalize();
  }
}

bool PpmdModel::Decode(std::span<const std::uint8_t> in, int max_order,
                       std::vector<std::uint8_t>& out, std::size_t limit) {
  if (!mem_.Size() || max_order < kPpmdMinOrder || max_order > kPpmdMaxOrder) return false;
  max_order_ = max_order;
  restarts_ = 0;
  PpmdRangeDecoder rc(in);
  try {
    return DecodeStream(rc, out, limit);
  } catch (const PpmdModelError&) {
    return false;
  }
}

}  // namespace bp
