// The PPMd context model, variant G: prediction by partial matching with
// information inheritance, binary contexts with their own adaptive escape
// estimates, secondary escape estimation for contexts with masked symbols,
// and a restart of the whole model when its memory runs out.
//
// Encode and Decode drive one model from a fresh start through one stream:
// the symbols of the input, then the end marker (an escape out of the
// order -1 context), then the coder's 4 flush bytes. The same input, order
// and memory always give the same bytes, and the bytes are those of the
// public-domain variant G compressor: every count, rounding and wrap-around
// below follows its arithmetic on 8-, 16- and 32-bit fields.
//
// Life cycle: SetMemory once (again only to change the size), then any
// number of Encode/Decode calls, each starting the model afresh inside the
// kept memory. Not thread-safe; one model serves one caller at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "protection/ppmd_range_coder.h"
#include "protection/ppmd_suballoc.h"

namespace bp {

inline constexpr int kPpmdMinOrder = 2;
inline constexpr int kPpmdMaxOrder = 16;

class PpmdModel {
 public:
  PpmdModel();
  PpmdModel(const PpmdModel&) = delete;
  PpmdModel& operator=(const PpmdModel&) = delete;

  // Obtains `megabytes` MB of model memory, keeping the present block when
  // it has that size already. False when the memory cannot be had.
  bool SetMemory(std::uint32_t megabytes);
  std::uint32_t MemoryBytes() const { return mem_.Size(); }

  // Appends the coded stream of `in` (end marker and flush included) to out.
  // False without model memory, with an order outside 2..16, or should the
  // model ever find itself inconsistent.
  bool Encode(std::span<const std::uint8_t> in, int max_order, std::vector<std::uint8_t>& out);
  // Decodes one coded stream up to its end marker, appending to out. False
  // when the stream is damaged, runs past its end, or would make `out` longer
  // than `limit` bytes.
  bool Decode(std::span<const std::uint8_t> in, int max_order, std::vector<std::uint8_t>& out,
              std::size_t limit);

  // How often the model ran out of memory and started again in the last
  // Encode or Decode.
  int restarts() const { return restarts_; }

 private:
  // Binary contexts estimate in 2^7 steps over a period of 2^7.
  static constexpr int kIntervalBits = 7, kPeriodBits = 7;
  static constexpr int kBinTotalBits = kIntervalBits + kPeriodBits;
  static constexpr std::uint32_t kInterval = 1u << kIntervalBits;
  static constexpr std::uint32_t kBinScale = 1u << kBinTotalBits;
  static constexpr std::uint32_t kMaxFreq = 124;  // a context is rescaled above this
  static constexpr int kAlphabet = 256;
  static constexpr std::uint32_t kStateSize = kPpmdStateSize;

  struct State {
    std::uint8_t symbol = 0, freq = 0;
    std::uint32_t successor = 0;
  };
  // Secondary escape estimate: a running sum with an adaptive period.
  struct See {
    std::uint16_t summ = 0;
    std::uint8_t shift = 0, count = 0;
    void Init(int value);
    std::uint32_t Mean();
    void Update();
  };

  // The escape estimates every stream starts from.
  struct InitialEstimates {
    InitialEstimates();
    std::uint16_t bin_summ[128][16] = {};
    See see[44][8] = {};
  };

  // Context fields (see the layout in ppmd_suballoc.h).
  std::uint32_t NumStats(std::uint32_t c) const { return mem_.U16(c); }
  void SetNumStats(std::uint32_t c, std::uint32_t n) { mem_.SetU16(c, std::uint16_t(n)); }
  std::uint32_t SummFreq(std::uint32_t c) const { return mem_.U16(c + 2); }
  void SetSummFreq(std::uint32_t c, std::uint32_t v) { mem_.SetU16(c + 2, std::uint16_t(v)); }
  std::uint32_t Stats(std::uint32_t c) const { return mem_.U32(c + 4); }
  void SetStats(std::uint32_t c, std::uint32_t s) { mem_.SetU32(c + 4, s); }
  std::uint32_t Suffix(std::uint32_t c) const { return mem_.U32(c + 8); }
  void SetSuffix(std::uint32_t c, std::uint32_t s) { mem_.SetU32(c + 8, s); }
  static std::uint32_t OneState(std::uint32_t c) { return c + 2; }
  // State fields.
  std::uint32_t Symbol(std::uint32_t s) const { return mem_.U8(s); }
  void SetSymbol(std::uint32_t s, std::uint32_t v) { mem_.SetU8(s, std::uint8_t(v)); }
  std::uint32_t Freq(std::uint32_t s) const { return mem_.U8(s + 1); }
  void SetFreq(std::uint32_t s, std::uint32_t f) { mem_.SetU8(s + 1, std::uint8_t(f)); }
  std::uint32_t Successor(std::uint32_t s) const { return mem_.U32(s + 2); }
  void SetSuccessor(std::uint32_t s, std::uint32_t c) { mem_.SetU32(s + 2, c); }
  State ReadState(std::uint32_t s) const {
    const PpmdByte* p = mem_.View(s, kStateSize);
    return State{p[0], p[1], PpmdLoadU32(p + 2)};
  }
  void WriteState(std::uint32_t s, const State& st) {
    PpmdByte* p = mem_.MutView(s, kStateSize);
    p[0] = st.symbol;
    p[1] = st.freq;
    PpmdStoreU32(p + 2, st.successor);
  }
  static void SwapStates(PpmdByte* a, PpmdByte* b) {
    PpmdByte t[kStateSize];
    std::memcpy(t, a, kStateSize);
    std::memcpy(a, b, kStateSize);
    std::memcpy(b, t, kStateSize);
  }
  // The states array of the context whose unit `ctx` has been checked,
  // checked in turn; `n` is its symbol count.
  PpmdByte* MutStates(const PpmdByte* ctx, std::uint32_t n) {
    if (n > kAlphabet) throw PpmdModelError();
    return mem_.MutView(PpmdLoadU32(ctx + 4), n * kStateSize);
  }
  // The first state of `symbol` in [p, end).
  static PpmdByte* SearchStates(PpmdByte* p, const PpmdByte* end, std::uint32_t symbol);
  // The state of `symbol` in the context of several symbols whose unit
  // `ctx` has been checked.
  PpmdByte* FindState(const PpmdByte* ctx, std::uint32_t symbol) {
    const std::uint32_t n = PpmdLoadU16(ctx);
    PpmdByte* const first = MutStates(ctx, n);
    return SearchStates(first, first + n * kStateSize, symbol);
  }
  // The unmasked states a context of masked symbols codes with: the first
  // `count` states whose symbol is not masked, in array order. `last` is the
  // state where that count is reached, so [raw, last] holds every one of
  // them (masked states in between contribute nothing) and `total` is the
  // sum of their frequencies.
  struct UnmaskedSum {
    const PpmdByte* last;
    std::uint32_t total;
  };
  // Sums without branching on the mask: in low orders the masked and
  // unmasked states interleave unpredictably, and a mispredicted branch per
  // state costs more than the arithmetic.
  UnmaskedSum SumUnmasked(const PpmdByte* raw, const PpmdByte* end, int count) const {
    const std::uint8_t* const mask = char_mask_.data();
    const std::uint8_t stamp = esc_count_;
    std::uint32_t total = 0;
    const PpmdByte* p = raw;
    // Two states per round while the count cannot run out inside the pair;
    // the pair where it does is finished one state at a time below.
    for (; end - p >= 2 * std::ptrdiff_t{kStateSize}; p += 2 * kStateSize) {
      const std::uint32_t keep0 = mask[p[0]] != stamp;
      const std::uint32_t keep1 = mask[p[kStateSize]] != stamp;
      if (count <= static_cast<int>(keep0 + keep1)) break;
      total += (p[1] & (0u - keep0)) + (p[kStateSize + 1] & (0u - keep1));
      count -= static_cast<int>(keep0 + keep1);
    }
    for (; p != end; p += kStateSize) {
      const std::uint32_t keep = mask[p[0]] != stamp;
      total += p[1] & (0u - keep);
      count -= static_cast<int>(keep);
      if (count == 0) return UnmaskedSum{p, total};
    }
    throw PpmdModelError();
  }
  // Masks every symbol of the states from `first` to `last` inclusive.
  void MaskThrough(const PpmdByte* first, const PpmdByte* last) {
    for (const PpmdByte* p = first; p <= last; p += kStateSize) char_mask_[p[0]] = esc_count_;
  }
  // A context of several symbols opened for coding: its unit and its states
  // array, each bounds-checked once, so that coding and the frequency update
  // work through plain pointers.
  struct Coding {
    PpmdByte* ctx;
    PpmdByte* raw;
    PpmdByte* end;
    std::uint32_t ns;
  };
  Coding OpenForCoding(PpmdByte* ctx) {
    const std::uint32_t ns = PpmdLoadU16(ctx);
    if (ns < 2) throw PpmdModelError();
    PpmdByte* const raw = MutStates(ctx, ns);
    return Coding{ctx, raw, raw + ns * kStateSize, ns};
  }
  static void AddSummFreq(PpmdByte* ctx, std::uint32_t add) {
    PpmdStoreU16(ctx + 2, static_cast<std::uint16_t>(PpmdLoadU16(ctx + 2) + add));
  }

  void StartModel();
  void Restart();
  void ClearMask();
  void Rescale();
  bool CreateSuccessors(int skip, std::uint32_t p1);
  void UpdateModel();
  // The model step once a symbol has been coded. Most symbols of text
  // merely move to a successor context that exists already; that path is
  // inline and reads the found state through one checked view.
  void AfterSymbol() {
    if (order_fall_ == 0) {
      const std::uint32_t next = PpmdLoadU32(mem_.View(found_, kStateSize) + 2);
      if (NumStats(next)) {
        min_ctx_ = med_ctx_ = next;
        return;
      }
    }
    UpdateAfterSymbol();
  }
  void UpdateAfterSymbol();
  // The adaptive estimate of a binary context, whose unit `ctx` has been
  // checked by the caller.
  std::uint16_t& BinSummFor(const PpmdByte* ctx) {
    const std::uint32_t freq = ctx[3];
    const std::uint32_t suffix_ns = NumStats(PpmdLoadU32(ctx + 8));
    if (freq == 0 || freq > 128 || suffix_ns == 0 || suffix_ns > kAlphabet) throw PpmdModelError();
    return bin_summ_[freq - 1][prev_success_ + ns_to_bs_index_[suffix_ns - 1]];
  }
  static std::uint32_t BinMean(std::uint32_t summ);
  See* MakeEscFreq(const Coding& c, int diff);
  void Update1(const Coding& c, PpmdByte* p);
  void Update2(const Coding& c, PpmdByte* p);

  void BinSymbolFound(PpmdByte* ctx, std::uint16_t& bs);
  void BinSymbolEscaped(const PpmdByte* ctx, std::uint16_t& bs);
  void EncodeBinSymbol(PpmdByte* ctx, int symbol);
  void MaskAll(const Coding& c);
  void EncodeSymbol1(PpmdByte* ctx, int symbol);
  void EncodeSymbol2(int symbol);
  void DecodeBinSymbol(PpmdByte* ctx, PpmdRangeDecoder& rc);
  void DecodeSymbol1(PpmdByte* ctx, PpmdRangeDecoder& rc);
  void DecodeSymbol2(PpmdRangeDecoder& rc);
  void EncodeStream(std::span<const std::uint8_t> in, PpmdRangeEncoder& rc);
  bool DecodeStream(PpmdRangeDecoder& rc, std::vector<std::uint8_t>& out, std::size_t limit);

  PpmdSubAllocator mem_;
  std::uint32_t min_ctx_ = 0, med_ctx_ = 0, max_ctx_ = 0;
  std::uint32_t found_ = 0;  // state of the symbol just coded, 0 after an escape
  int num_masked_ = 0, init_esc_ = 0, order_fall_ = 0, max_order_ = 0;
  std::uint8_t esc_count_ = 0, prev_success_ = 0;
  std::array<std::uint8_t, 256> char_mask_{};
  std::array<std::uint8_t, 256> ns_to_index_{};
  std::array<std::uint8_t, 256> ns_to_bs_index_{};
  std::uint16_t bin_summ_[128][16] = {};
  See see_[44][8] = {};
  // The interval of the symbol being coded.
  std::uint32_t low_count_ = 0, high_count_ = 0, scale_ = 0;
  int restarts_ = 0;
};

}  // namespace bp
