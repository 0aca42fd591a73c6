#include "protection/ppmd_model.h"

#include <algorithm>

namespace bp {

namespace {

// Deepest chain of contexts CreateSuccessors may build at once.
constexpr int kMaxChain = 64;
static_assert(kMaxChain >= kPpmdMaxOrder);

// Initial escape estimates of binary contexts, by the column of BinSumm.
constexpr std::uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                           0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                           0x68F6, 0x549B, 0x6BCA, 0x3AB0};

}  // namespace

void PpmdModel::See::Init(int value) {
  shift = kPeriodBits - 4;
  summ = static_cast<std::uint16_t>(value << shift);
  count = 3;
}

std::uint32_t PpmdModel::See::Mean() {
  std::uint32_t mean = summ >> shift;
  summ = static_cast<std::uint16_t>(summ - mean);
  mean &= 0x03FF;
  return mean + (mean == 0);
}

void PpmdModel::See::Update() {
  if (shift < kPeriodBits && --count == 0) {
    summ = static_cast<std::uint16_t>(summ + summ);
    count = static_cast<std::uint8_t>(3 << shift++);
  }
}

PpmdModel::InitialEstimates::InitialEstimates() {
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 16; ++k) {
      bin_summ[i][k] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    }
  }
  for (int i = 0; i < 43; ++i) {
    for (int k = 0; k < 8; ++k) see[i][k].Init(4 * i + 10);
  }
  see[43][0].shift = kPeriodBits;  // the order-0 estimate never adapts
}

PpmdModel::PpmdModel() {
  int i = 0;
  for (; i < 6; ++i) ns_to_bs_index_[i] = static_cast<std::uint8_t>(2 * i);
  for (; i < 50; ++i) ns_to_bs_index_[i] = 12;
  for (; i < kAlphabet; ++i) ns_to_bs_index_[i] = 14;
  for (i = 0; i < 4; ++i) ns_to_index_[i] = static_cast<std::uint8_t>(i);
  for (; i < 4 + 8; ++i) ns_to_index_[i] = static_cast<std::uint8_t>(4 + ((i - 4) >> 1));
  for (; i < 4 + 8 + 32; ++i) ns_to_index_[i] = static_cast<std::uint8_t>(8 + ((i - 12) >> 2));
  for (; i < kAlphabet; ++i) ns_to_index_[i] = static_cast<std::uint8_t>(16 + ((i - 44) >> 3));
}

bool PpmdModel::SetMemory(std::uint32_t megabytes) {
  if (megabytes == 0 || megabytes > 256) return false;
  return mem_.Reserve(megabytes << 20);
}

PpmdByte* PpmdModel::SearchStates(PpmdByte* p, const PpmdByte* end, std::uint32_t symbol) {
  // Four states per round: order-0 contexts of binary data hold up to 256.
  constexpr std::ptrdiff_t kRound = 4 * kStateSize;
  for (; end - p >= kRound; p += kRound) {
    if (p[0] == symbol) return p;
    if (p[kStateSize] == symbol) return p + kStateSize;
    if (p[2 * kStateSize] == symbol) return p + 2 * kStateSize;
    if (p[3 * kStateSize] == symbol) return p + 3 * kStateSize;
  }
  for (; p < end; p += kStateSize) {
    if (p[0] == symbol) return p;
  }
  throw PpmdModelError();
}

// Order 0 holds every byte value once; above it hangs a chain of contexts
// for a run of zero bytes, so coding starts at the highest order.
void PpmdModel::StartModel() {
  mem_.Init();
  std::uint32_t ctx = mem_.AllocContext();
  SetNumStats(ctx, 0);
  SetSuffix(ctx, 0);
  SetNumStats(ctx, kAlphabet);
  SetSummFreq(ctx, kAlphabet + 1);
  const std::uint32_t stats = mem_.AllocUnits(kAlphabet / 2);
  SetStats(ctx, stats);
  prev_success_ = 0;
  PpmdByte* raw = mem_.MutView(stats, kAlphabet * kStateSize);
  for (int i = 0; i < kAlphabet; ++i, raw += kStateSize) {
    raw[0] = static_cast<std::uint8_t>(i);
    raw[1] = 1;
    PpmdStoreU32(raw + 2, 0);
  }
  std::uint32_t p = stats;
  order_fall_ = 1;
  for (int i = 1;; ++i) {
    const std::uint32_t next = mem_.AllocContext();
    SetNumStats(next, 1);
    SetSuffix(next, ctx);
    SetSuccessor(p, next);
    ctx = next;
    if (i == max_order_) break;
    p = OneState(ctx);
    SetSymbol(p, 0);
    SetFreq(p, 1);
  }
  SetNumStats(ctx, 0);
  max_ctx_ = ctx;
  med_ctx_ = min_ctx_ = Suffix(ctx);

  // The starting estimates are the same for every stream; computing them
  // (2048 divisions) would be a noticeable part of coding a short value.
  static const InitialEstimates initial;
  std::memcpy(bin_summ_, initial.bin_summ, sizeof bin_summ_);
  std::memcpy(see_, initial.see, sizeof see_);
  char_mask_.fill(0);
  esc_count_ = 1;
}

void PpmdModel::Restart() {
  StartModel();
  esc_count_ = 0;
  ++restarts_;
}

void PpmdModel::ClearMask() {
  esc_count_ = 1;
  char_mask_.fill(0);
}

// Halves the frequencies of the current context (keeping them sorted),
// drops symbols whose frequency falls to zero and gives back the memory.
void PpmdModel::Rescale() {
  const std::uint32_t c = min_ctx_;
  const int old_ns = static_cast<int>(NumStats(c));
  const std::uint32_t stats = Stats(c);
  if (old_ns < 2 || old_ns > kAlphabet || found_ < stats || found_ >= stats + old_ns * kStateSize ||
      (found_ - stats) % kStateSize != 0)
    throw PpmdModelError();
  // The whole array is checked here once; the loops below stay inside it.
  PpmdByte* const first = mem_.MutView(stats, old_ns * kStateSize);
  constexpr std::ptrdiff_t kFreq = 1;  // offset of the frequency in a state
  constexpr std::ptrdiff_t kPrevFreq = kFreq - std::ptrdiff_t{kStateSize};
  PpmdByte* p = first + (found_ - stats);
  for (; p != first; p -= kStateSize) {
    std::uint8_t t[kStateSize];
    std::memcpy(t, p, kStateSize);
    std::memcpy(p, p - kStateSize, kStateSize);
    std::memcpy(p - kStateSize, t, kStateSize);
  }
  p[kFreq] = static_cast<std::uint8_t>(p[kFreq] + 4);
  std::uint32_t summ = SummFreq(c) + 4;
  int esc_freq = static_cast<int>(summ & 0xFFFF) - static_cast<int>(p[kFreq]);
  const std::uint32_t adder = order_fall_ != 0;
  p[kFreq] = static_cast<std::uint8_t>((p[kFreq] + adder) >> 1);
  summ = p[kFreq];
  int i = old_ns - 1;
  do {
    p += kStateSize;
    esc_freq -= static_cast<int>(p[kFreq]);
    p[kFreq] = static_cast<std::uint8_t>((p[kFreq] + adder) >> 1);
    summ += p[kFreq];
    if (p[kFreq] > p[kPrevFreq]) {
      std::uint8_t moving[kStateSize];
      std::memcpy(moving, p, kStateSize);
      PpmdByte* to = p;
      do {
        std::memcpy(to, to - kStateSize, kStateSize);
        to -= kStateSize;
      } while (to != first && moving[kFreq] > to[kPrevFreq]);
      std::memcpy(to, moving, kStateSize);
    }
  } while (--i);
  SetSummFreq(c, summ);
  if (p[kFreq] == 0) {
    do {
      if (p == first) throw PpmdModelError();  // no frequency left at all
      ++i;
      p -= kStateSize;
    } while (p[kFreq] == 0);
    esc_freq += i;
    SetNumStats(c, NumStats(c) - i);
    if (NumStats(c) == 1) {
      State only{first[0], first[kFreq], PpmdLoadU32(first + 2)};
      do {
        only.freq = static_cast<std::uint8_t>(only.freq - (only.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      mem_.FreeUnits(stats, (old_ns + 1) >> 1);
      found_ = OneState(c);
      WriteState(found_, only);
      return;
    }
  }
  esc_freq -= esc_freq >> 1;
  SetSummFreq(c, SummFreq(c) + esc_freq);
  const std::uint32_t n0 = (old_ns + 1) >> 1, n1 = (NumStats(c) + 1) >> 1;
  if (n0 != n1) SetStats(c, mem_.ShrinkUnits(stats, n0, n1));
  found_ = Stats(c);
}

// Turns the placeholder successor of the found state into real contexts:
// one new one-symbol context for every suffix that still points at the
// placeholder. `skip` 0 starts with the found state itself, 1 with its
// suffix, 2 one order lower still; `p1` is the found symbol's state in the
// suffix context when UpdateModel has located it already.
bool PpmdModel::CreateSuccessors(int skip, std::uint32_t p1) {
  std::uint32_t pc = min_ctx_;
  const std::uint32_t up_branch = Successor(found_);
  const std::uint32_t symbol = Symbol(found_);
  std::uint32_t chain[kMaxChain];
  int n = 0;
  auto push = [&](std::uint32_t s) {
    if (n == kMaxChain) throw PpmdModelError();
    chain[n++] = s;
  };
  bool walk = true;
  if (skip == 0) {
    push(found_);
    if (!Suffix(pc)) walk = false;
  } else if (skip == 2) {
    pc = Suffix(pc);
  }
  if (walk) {
    // `ctx` is the checked unit of `pc` throughout the walk.
    const PpmdByte* ctx = mem_.View(pc, kPpmdUnitSize);
    bool located = p1 != 0;
    if (located) {
      pc = PpmdLoadU32(ctx + 8);
      ctx = mem_.View(pc, kPpmdUnitSize);
    }
    std::uint32_t p = p1;
    for (;;) {
      const PpmdByte* state;
      if (located) {
        state = mem_.View(p, kStateSize);
        located = false;
      } else {
        pc = PpmdLoadU32(ctx + 8);
        ctx = mem_.View(pc, kPpmdUnitSize);
        if (PpmdLoadU16(ctx) != 1) {
          state = FindState(ctx, symbol);
          p = mem_.OffsetOf(state);
        } else {
          state = ctx + 2;
          p = OneState(pc);
        }
      }
      const std::uint32_t next = PpmdLoadU32(state + 2);
      if (next != up_branch) {
        pc = next;
        break;
      }
      push(p);
      if (!PpmdLoadU32(ctx + 8)) break;
    }
  }
  // The new contexts predict the symbol that followed, with a frequency
  // inherited from the context they hang below.
  PpmdByte* const up_ctx = mem_.MutView(up_branch, kPpmdUnitSize);
  const PpmdByte* const base = mem_.View(pc, kPpmdUnitSize);
  const std::uint32_t ns = PpmdLoadU16(base);
  if (ns != 1) {
    const std::uint32_t cf = FindState(base, up_ctx[2])[1] - 1u;
    const std::uint32_t s0 = PpmdLoadU16(base + 2) - ns - cf;
    std::uint32_t freq;
    if (2 * cf <= s0) {
      freq = 1 + (5 * cf > s0);
    } else {
      if (2 * s0 == 0) throw PpmdModelError();
      freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
    up_ctx[3] = static_cast<PpmdByte>(freq);
  } else {
    up_ctx[3] = base[3];
  }
  PpmdByte up_state[kStateSize];
  std::memcpy(up_state, up_ctx + 2, kStateSize);
  while (n > 0) {
    const std::uint32_t ctx = mem_.AllocContext();
    if (!ctx) return false;
    PpmdByte* const unit = mem_.MutView(ctx, kPpmdUnitSize);
    PpmdStoreU16(unit, 1);
    std::memcpy(unit + 2, up_state, kStateSize);
    PpmdStoreU32(unit + 8, pc);
    SetSuccessor(chain[--n], ctx);
    pc = ctx;
  }
  if (!order_fall_) {
    SetNumStats(up_branch, 1);
    SetSuffix(up_branch, pc);
  }
  return true;
}

// Adds the coded symbol to every context escaped from, updates its
// frequency one order below, and moves to the next context.
void PpmdModel::UpdateModel() {
  const State fs = ReadState(found_);
  std::uint32_t p1 = 0;
  int skip = 0;
  std::uint32_t pc = 0;
  if (fs.freq < kMaxFreq / 4 && (pc = Suffix(min_ctx_)) != 0) {
    PpmdByte* const ctx = mem_.MutView(pc, kPpmdUnitSize);
    const std::uint32_t n = PpmdLoadU16(ctx);
    if (n != 1) {
      if (n < 2) throw PpmdModelError();
      PpmdByte* const first = MutStates(ctx, n);
      PpmdByte* p = first;
      if (p[0] != fs.symbol) {
        p = SearchStates(first + kStateSize, first + n * kStateSize, fs.symbol);
        if (p[1] >= p[1 - std::ptrdiff_t{kStateSize}]) {
          SwapStates(p, p - kStateSize);
          p -= kStateSize;
        }
      }
      if (p[1] < 7 * kMaxFreq / 8) {
        p[1] = static_cast<PpmdByte>(p[1] + 2);
        AddSummFreq(ctx, 2);
      }
      p1 = mem_.OffsetOf(p);
    } else {
      p1 = OneState(pc);
      ctx[3] = static_cast<PpmdByte>(ctx[3] + (ctx[3] < 32));
    }
  }
  std::uint32_t successor;
  if (order_fall_ == 0) {
    if (!CreateSuccessors(2, 0)) return Restart();
    min_ctx_ = med_ctx_ = fs.successor;
    return;
  } else if (--order_fall_ == 0) {
    successor = fs.successor;
    skip = 1;
  } else {
    successor = mem_.AllocContext();
    if (!successor) return Restart();
    SetNumStats(successor, 0);
  }
  PpmdByte* const top = mem_.MutView(max_ctx_, kPpmdUnitSize);
  if (!PpmdLoadU16(top)) {
    top[2] = fs.symbol;
    PpmdStoreU32(top + 4, successor);
  }
  const PpmdByte* const low = mem_.View(min_ctx_, kPpmdUnitSize);
  const std::uint32_t ns = PpmdLoadU16(low);
  const std::uint32_t s0 = PpmdLoadU16(low + 2) - ns - (fs.freq - 1u);
  // Each context escaped from gains the symbol. The walk reads and writes a
  // context's fields through one checked view of its unit; the 16-bit
  // frequency total wraps exactly where the stored field would.
  for (pc = med_ctx_; pc != min_ctx_;) {
    PpmdByte* const ctx = mem_.MutView(pc, kPpmdUnitSize);
    const std::uint32_t ns1 = PpmdLoadU16(ctx);
    std::uint16_t summ;
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        const std::uint32_t stats = mem_.ExpandUnits(PpmdLoadU32(ctx + 4), ns1 >> 1);
        if (!stats) return Restart();
        PpmdStoreU32(ctx + 4, stats);
      }
      summ = PpmdLoadU16(ctx + 2);
      summ = static_cast<std::uint16_t>(summ + (2 * ns1 < ns) +
                                        2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
    } else {
      // The one state moves out of the context into an array of its own.
      const std::uint32_t p = mem_.AllocUnits(1);
      if (!p) return Restart();
      PpmdByte* const st = mem_.MutView(p, kStateSize);
      std::memcpy(st, ctx + 2, kStateSize);
      PpmdStoreU32(ctx + 4, p);
      const std::uint32_t f = st[1] < kMaxFreq / 4 - 1 ? 2u * st[1] : kMaxFreq - 4;
      st[1] = static_cast<PpmdByte>(f);
      summ = static_cast<std::uint16_t>(f + init_esc_ + (ns > 3));
    }
    std::uint32_t cf = 2 * fs.freq * (summ + 6u);
    const std::uint32_t sf = s0 + summ;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      summ = static_cast<std::uint16_t>(summ + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      summ = static_cast<std::uint16_t>(summ + cf);
    }
    WriteState(PpmdLoadU32(ctx + 4) + ns1 * kStateSize,
               State{fs.symbol, static_cast<std::uint8_t>(cf), successor});
    PpmdStoreU16(ctx, static_cast<std::uint16_t>(ns1 + 1));
    PpmdStoreU16(ctx + 2, summ);
    pc = PpmdLoadU32(ctx + 8);
  }
  if (fs.successor) {
    if (!NumStats(fs.successor) && !CreateSuccessors(skip, p1)) return Restart();
    min_ctx_ = Successor(found_);
  } else {
    SetSuccessor(found_, successor);
    ++order_fall_;
  }
  med_ctx_ = min_ctx_;
  max_ctx_ = successor;
}

void PpmdModel::UpdateAfterSymbol() {
  UpdateModel();
  if (esc_count_ == 0) ClearMask();
}

PpmdModel::See* PpmdModel::MakeEscFreq(const Coding& c, int diff) {
  const int ns = static_cast<int>(c.ns);
  if (ns == kAlphabet) {
    scale_ = 1;
    return &see_[43][0];
  }
  if (diff < 1 || diff > kAlphabet) throw PpmdModelError();
  const int suffix_ns = static_cast<int>(NumStats(PpmdLoadU32(c.ctx + 8)));
  See* see = see_[ns_to_index_[diff - 1]] + (diff < suffix_ns - ns) +
             2 * (static_cast<int>(PpmdLoadU16(c.ctx + 2)) < 11 * ns) + 4 * (num_masked_ > diff);
  scale_ = see->Mean();
  return see;
}

// The symbol at `p` (not the first) was coded in a context without masked
// symbols: it gains and moves up one place when that puts it out of order.
void PpmdModel::Update1(const Coding& c, PpmdByte* p) {
  p[1] = static_cast<PpmdByte>(p[1] + 4);
  AddSummFreq(c.ctx, 4);
  const bool moves = p[1] > p[1 - std::ptrdiff_t{kStateSize}];
  if (moves) {
    SwapStates(p, p - kStateSize);
    p -= kStateSize;
  }
  found_ = mem_.OffsetOf(p);
  if (moves && p[1] > kMaxFreq) Rescale();
}

void PpmdModel::Update2(const Coding& c, PpmdByte* p) {
  found_ = mem_.OffsetOf(p);
  p[1] = static_cast<PpmdByte>(p[1] + 4);
  AddSummFreq(c.ctx, 4);
  if (p[1] > kMaxFreq) Rescale();
  ++esc_count_;
}

}  // namespace bp
