#include "audio/real_fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <utility>

// The helpers that pass 256-bit registers by value are always inlined into
// the AVX2 kernels, so the calling convention the warning is about never
// applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace briva::audio {
namespace {

// Lanes of one register: GCC's vector extensions compile to AVX or SSE
// code inside the functions whose target allows it; `float` is the
// portable path.
using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Index4 = int __attribute__((vector_size(16)));
using Index8 = int __attribute__((vector_size(32)));

template <class T>
constexpr std::size_t kWidth = sizeof(T) / sizeof(float);

template <class T>
[[gnu::always_inline]] inline T load(const float* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
[[gnu::always_inline]] inline void store(float* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Lanes in reverse order.
[[gnu::always_inline]] inline float reversed(float v) { return v; }
[[gnu::always_inline]] inline Float4 reversed(Float4 v) { return __builtin_shuffle(v, Index4{3, 2, 1, 0}); }
[[gnu::always_inline]] inline Float8 reversed(Float8 v) { return __builtin_shuffle(v, Index8{7, 6, 5, 4, 3, 2, 1, 0}); }

// 2 × lanes floats at p as (re, im) pairs, split into two registers.
[[gnu::always_inline]] inline void load_pairs(const float* p, float& re, float& im) {
  re = p[0];
  im = p[1];
}
[[gnu::always_inline]] inline void load_pairs(const float* p, Float4& re, Float4& im) {
  const auto lo = load<Float4>(p);
  const auto hi = load<Float4>(p + 4);
  re = __builtin_shuffle(lo, hi, Index4{0, 2, 4, 6});
  im = __builtin_shuffle(lo, hi, Index4{1, 3, 5, 7});
}
[[gnu::always_inline]] inline void load_pairs(const float* p, Float8& re, Float8& im) {
  const auto lo = load<Float8>(p);
  const auto hi = load<Float8>(p + 8);
  re = __builtin_shuffle(lo, hi, Index8{0, 2, 4, 6, 8, 10, 12, 14});
  im = __builtin_shuffle(lo, hi, Index8{1, 3, 5, 7, 9, 11, 13, 15});
}

// The inverse of load_pairs.
[[gnu::always_inline]] inline void store_pairs(float* p, float re, float im) {
  p[0] = re;
  p[1] = im;
}
[[gnu::always_inline]] inline void store_pairs(float* p, Float4 re, Float4 im) {
  store(p, __builtin_shuffle(re, im, Index4{0, 4, 1, 5}));
  store(p + 4, __builtin_shuffle(re, im, Index4{2, 6, 3, 7}));
}
[[gnu::always_inline]] inline void store_pairs(float* p, Float8 re, Float8 im) {
  store(p, __builtin_shuffle(re, im, Index8{0, 8, 1, 9, 2, 10, 3, 11}));
  store(p + 8, __builtin_shuffle(re, im, Index8{4, 12, 5, 13, 6, 14, 7, 15}));
}

// Rows of lanes × lanes floats, written transposed to rows `stride` apart.
[[gnu::always_inline]] inline void transpose_rows(float (&rows)[1], float* to, std::size_t) { to[0] = rows[0]; }

[[gnu::always_inline]] inline void transpose_rows(Float4 (&r)[4], float* to, std::size_t stride) {
  const Float4 t0 = __builtin_shuffle(r[0], r[1], Index4{0, 4, 1, 5});
  const Float4 t1 = __builtin_shuffle(r[0], r[1], Index4{2, 6, 3, 7});
  const Float4 t2 = __builtin_shuffle(r[2], r[3], Index4{0, 4, 1, 5});
  const Float4 t3 = __builtin_shuffle(r[2], r[3], Index4{2, 6, 3, 7});
  store(to, __builtin_shuffle(t0, t2, Index4{0, 1, 4, 5}));
  store(to + stride, __builtin_shuffle(t0, t2, Index4{2, 3, 6, 7}));
  store(to + 2 * stride, __builtin_shuffle(t1, t3, Index4{0, 1, 4, 5}));
  store(to + 3 * stride, __builtin_shuffle(t1, t3, Index4{2, 3, 6, 7}));
}

[[gnu::always_inline]] inline void transpose_rows(Float8 (&r)[8], float* to, std::size_t stride) {
  // Pairs within 128-bit halves, then quads, then the halves swapped: the
  // unpack, shufps and vperm2f128 steps of the usual 8 × 8 transpose.
  Float8 t[8];
  for (std::size_t i = 0; i < 4; ++i) {
    t[2 * i] = __builtin_shuffle(r[2 * i], r[2 * i + 1], Index8{0, 8, 1, 9, 4, 12, 5, 13});
    t[2 * i + 1] = __builtin_shuffle(r[2 * i], r[2 * i + 1], Index8{2, 10, 3, 11, 6, 14, 7, 15});
  }
  Float8 u[8];
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t h = 0; h < 2; ++h) {
      const Float8 a = t[4 * i + h];
      const Float8 b = t[4 * i + h + 2];
      u[4 * i + 2 * h] = __builtin_shuffle(a, b, Index8{0, 1, 8, 9, 4, 5, 12, 13});
      u[4 * i + 2 * h + 1] = __builtin_shuffle(a, b, Index8{2, 3, 10, 11, 6, 7, 14, 15});
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    store(to + i * stride, __builtin_shuffle(u[i], u[i + 4], Index8{0, 1, 2, 3, 8, 9, 10, 11}));
    store(to + (i + 4) * stride, __builtin_shuffle(u[i], u[i + 4], Index8{4, 5, 6, 7, 12, 13, 14, 15}));
  }
}

std::size_t round_up(std::size_t n, std::size_t lanes) { return (n + lanes - 1) / lanes * lanes; }

std::size_t lanes_of(FftIsa isa) {
  switch (isa) {
    case FftIsa::avx2: return kWidth<Float8>;
    case FftIsa::sse2: return kWidth<Float4>;
    case FftIsa::portable: break;
  }
  return 1;
}

std::vector<std::size_t> radices(std::size_t n) {
  std::vector<std::size_t> out;
  for (; n % 4 == 0; n /= 4) out.push_back(4);
  for (std::size_t p : {2u, 3u, 5u})
    for (; n % p == 0; n /= p) out.push_back(p);
  for (std::size_t p = 7; p * p <= n; p += 2)
    for (; n % p == 0; n /= p) out.push_back(p);
  if (n > 1) out.push_back(n);
  return out;
}

// Sum over radices: roughly the butterflies' work per element.
std::size_t pass_cost(std::size_t n) {
  std::size_t cost = 0;
  for (std::size_t p : radices(n)) cost += p <= 5 ? p : p * p / 2;
  return cost;
}

// One pass of a Stockham transform (decimation in frequency, output in
// natural order) whose elements are rows of `width` floats.
struct Pass {
  std::size_t radix = 0;
  std::size_t m = 0;       // the current length / radix
  std::size_t stride = 0;  // product of the earlier radices
  std::vector<float> twiddle_re, twiddle_im;  // w^(j·k) of the current length, at j · radix + k
  std::vector<float> root_re, root_im;        // w_radix^q, for radices above 5
};

struct VectorFft {
  std::size_t width = 0;
  std::vector<Pass> passes;
};

VectorFft plan_vector_fft(std::size_t n, std::size_t width) {
  VectorFft fft{width, {}};
  std::size_t current = n;
  std::size_t stride = 1;
  for (std::size_t p : radices(n)) {
    Pass pass{p, current / p, stride, {}, {}, {}, {}};
    for (std::size_t q = 0; p > 5 && q < p; ++q) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(q) / static_cast<double>(p);
      pass.root_re.push_back(static_cast<float>(std::cos(angle)));
      pass.root_im.push_back(static_cast<float>(std::sin(angle)));
    }
    for (std::size_t j = 0; j < pass.m; ++j) {
      for (std::size_t k = 0; k < p; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(j * k % current) / static_cast<double>(current);
        pass.twiddle_re.push_back(static_cast<float>(std::cos(angle)));
        pass.twiddle_im.push_back(static_cast<float>(std::sin(angle)));
      }
    }
    fft.passes.push_back(std::move(pass));
    current /= p;
    stride *= p;
  }
  return fft;
}

// One group of butterflies: input r of lane t at x + r · in_step + t,
// output k at y + k · len + t, outputs k ≥ 1 multiplied by the group's
// twiddles w[k] unless Twiddled is false (the first group, where all are 1).
struct Group {
  const float* xr;
  const float* xi;
  std::size_t in_step;
  float* __restrict yr;
  float* __restrict yi;
  std::size_t len;
  const float* wr;
  const float* wi;
};

template <class T, bool Twiddled>
[[gnu::always_inline]] inline void put(const Group& g, std::size_t k, std::size_t t, T re, T im) {
  if (Twiddled && k > 0) {
    const float wr = g.wr[k];
    const float wi = g.wi[k];
    const T r = re * wr - im * wi;
    im = re * wi + im * wr;
    re = r;
  }
  store(g.yr + k * g.len + t, re);
  store(g.yi + k * g.len + t, im);
}

template <class T>
[[gnu::always_inline]] inline T in_re(const Group& g, std::size_t r, std::size_t t) {
  return load<T>(g.xr + r * g.in_step + t);
}
template <class T>
[[gnu::always_inline]] inline T in_im(const Group& g, std::size_t r, std::size_t t) {
  return load<T>(g.xi + r * g.in_step + t);
}

// The group's first `Radix` inputs at lane t.
template <class T, std::size_t Radix>
[[gnu::always_inline]] inline void inputs(const Group& g, std::size_t t, T (&re)[Radix], T (&im)[Radix]) {
  for (std::size_t r = 0; r < Radix; ++r) {
    re[r] = in_re<T>(g, r, t);
    im[r] = in_im<T>(g, r, t);
  }
}

template <class T, bool Twiddled>
[[gnu::always_inline]] inline void radix2(const Group& g) {
  for (std::size_t t = 0; t < g.len; t += kWidth<T>) {
    T ar[2], ai[2];
    inputs(g, t, ar, ai);
    put<T, Twiddled>(g, 0, t, ar[0] + ar[1], ai[0] + ai[1]);
    put<T, Twiddled>(g, 1, t, ar[0] - ar[1], ai[0] - ai[1]);
  }
}

template <class T, bool Twiddled>
[[gnu::always_inline]] inline void radix3(const Group& g) {
  constexpr float c = -0.5f;
  const float s = static_cast<float>(-std::numbers::sqrt3 / 2.0);
  for (std::size_t t = 0; t < g.len; t += kWidth<T>) {
    T ar[3], ai[3];
    inputs(g, t, ar, ai);
    const T sr = ar[1] + ar[2], si = ai[1] + ai[2];
    const T dr = ar[1] - ar[2], di = ai[1] - ai[2];
    const T mr = ar[0] + c * sr, mi = ai[0] + c * si;
    put<T, Twiddled>(g, 0, t, ar[0] + sr, ai[0] + si);
    put<T, Twiddled>(g, 1, t, mr - s * di, mi + s * dr);
    put<T, Twiddled>(g, 2, t, mr + s * di, mi - s * dr);
  }
}

template <class T, bool Twiddled>
[[gnu::always_inline]] inline void radix4(const Group& g) {
  for (std::size_t t = 0; t < g.len; t += kWidth<T>) {
    T ar[4], ai[4];
    inputs(g, t, ar, ai);
    const T t0r = ar[0] + ar[2], t0i = ai[0] + ai[2];
    const T t1r = ar[0] - ar[2], t1i = ai[0] - ai[2];
    const T t2r = ar[1] + ar[3], t2i = ai[1] + ai[3];
    const T t3r = ar[1] - ar[3], t3i = ai[1] - ai[3];
    put<T, Twiddled>(g, 0, t, t0r + t2r, t0i + t2i);
    put<T, Twiddled>(g, 1, t, t1r + t3i, t1i - t3r);
    put<T, Twiddled>(g, 2, t, t0r - t2r, t0i - t2i);
    put<T, Twiddled>(g, 3, t, t1r - t3i, t1i + t3r);
  }
}

template <class T, bool Twiddled>
[[gnu::always_inline]] inline void radix5(const Group& g) {
  const float c1 = static_cast<float>(std::cos(2.0 * std::numbers::pi / 5.0));
  const float c2 = static_cast<float>(std::cos(4.0 * std::numbers::pi / 5.0));
  const float s1 = static_cast<float>(-std::sin(2.0 * std::numbers::pi / 5.0));
  const float s2 = static_cast<float>(-std::sin(4.0 * std::numbers::pi / 5.0));
  for (std::size_t t = 0; t < g.len; t += kWidth<T>) {
    T ar[5], ai[5];
    inputs(g, t, ar, ai);
    const T s14r = ar[1] + ar[4], s14i = ai[1] + ai[4];
    const T d14r = ar[1] - ar[4], d14i = ai[1] - ai[4];
    const T s23r = ar[2] + ar[3], s23i = ai[2] + ai[3];
    const T d23r = ar[2] - ar[3], d23i = ai[2] - ai[3];
    const T m1r = ar[0] + c1 * s14r + c2 * s23r, m1i = ai[0] + c1 * s14i + c2 * s23i;
    const T m2r = ar[0] + c2 * s14r + c1 * s23r, m2i = ai[0] + c2 * s14i + c1 * s23i;
    // i · (u d14 + v d23) for the odd parts.
    const T n1r = -(s1 * d14i + s2 * d23i), n1i = s1 * d14r + s2 * d23r;
    const T n2r = -(s2 * d14i - s1 * d23i), n2i = s2 * d14r - s1 * d23r;
    put<T, Twiddled>(g, 0, t, ar[0] + s14r + s23r, ai[0] + s14i + s23i);
    put<T, Twiddled>(g, 1, t, m1r + n1r, m1i + n1i);
    put<T, Twiddled>(g, 4, t, m1r - n1r, m1i - n1i);
    put<T, Twiddled>(g, 2, t, m2r + n2r, m2i + n2i);
    put<T, Twiddled>(g, 3, t, m2r - n2r, m2i - n2i);
  }
}

// Any other radix: the plain sum, O(radix²) per element. Such radices only
// come with sizes that have large prime factors.
template <class T, bool Twiddled>
[[gnu::always_inline]] inline void radix_any(const Pass& pass, const Group& g) {
  const std::size_t p = pass.radix;
  for (std::size_t t = 0; t < g.len; t += kWidth<T>) {
    for (std::size_t k = 0; k < p; ++k) {
      T re = in_re<T>(g, 0, t);
      T im = in_im<T>(g, 0, t);
      for (std::size_t r = 1; r < p; ++r) {
        const float wr = pass.root_re[r * k % p];
        const float wi = pass.root_im[r * k % p];
        const T ar = in_re<T>(g, r, t);
        const T ai = in_im<T>(g, r, t);
        re += ar * wr - ai * wi;
        im += ar * wi + ai * wr;
      }
      put<T, Twiddled>(g, k, t, re, im);
    }
  }
}

template <class T, bool Twiddled>
[[gnu::always_inline]] inline void butterflies(const Pass& pass, const Group& g) {
  switch (pass.radix) {
    case 2: radix2<T, Twiddled>(g); break;
    case 3: radix3<T, Twiddled>(g); break;
    case 4: radix4<T, Twiddled>(g); break;
    case 5: radix5<T, Twiddled>(g); break;
    default: radix_any<T, Twiddled>(pass, g); break;
  }
}

// Runs every pass, ping-ponging between (re, im) and the scratch rows;
// returns true when the result ended in the scratch rows.
template <class T>
[[gnu::always_inline]] inline bool run_passes(const VectorFft& fft, float* re, float* im, float* scratch_re, float* scratch_im) {
  float* xr = re;
  float* xi = im;
  float* yr = scratch_re;
  float* yi = scratch_im;
  for (const Pass& pass : fft.passes) {
    const std::size_t p = pass.radix;
    const std::size_t len = pass.stride * fft.width;
    for (std::size_t j = 0; j < pass.m; ++j) {
      const Group g{xr + j * len, xi + j * len, pass.m * len, yr + p * j * len, yi + p * j * len, len,
                    pass.twiddle_re.data() + j * p, pass.twiddle_im.data() + j * p};
      if (j == 0) {
        butterflies<T, false>(pass, g);
      } else {
        butterflies<T, true>(pass, g);
      }
    }
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  return xr == scratch_re;
}

}  // namespace

std::vector<FftIsa> supported_fft_isas() {
  std::vector<FftIsa> isas{FftIsa::portable};
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) isas.push_back(FftIsa::sse2);
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) isas.push_back(FftIsa::avx2);
#endif
  return isas;
}

FftIsa best_fft_isa() {
  static const FftIsa best = supported_fft_isas().back();
  return best;
}

std::string_view fft_isa_name(FftIsa isa) {
  switch (isa) {
    case FftIsa::avx2: return "avx2";
    case FftIsa::sse2: return "sse2";
    case FftIsa::portable: break;
  }
  return "portable";
}

// The complex transform of L = points / 2 values as an A × B matrix: A-point
// transforms down the columns (rows of B lanes, padded to whole registers),
// a twiddle and a transpose, then B-point transforms down the columns of the
// transposed matrix (rows of A lanes, padded), which leaves the result in
// natural order. Every pass works on whole registers of contiguous lanes.
struct RealFft::Plan {
  std::size_t half = 0;  // L
  std::size_t a = 0, b = 0, a_padded = 0, b_padded = 0;
  VectorFft columns, rows;
  std::vector<float> four_step_re, four_step_im;  // w_L^(k1·b) at k1 · B_padded + b
  std::vector<float> split_re, split_im;          // w_N^k for k ≤ L
  std::vector<float> m1_re, m1_im, s1_re, s1_im;  // A_padded × B_padded
  std::vector<float> m2_re, m2_im, s2_re, s2_im;  // B_padded × A_padded
  std::vector<float> line_re, line_im;            // L values in natural order
  std::vector<float> bins_re, bins_im;            // the inverse's L + 1 bins
  void (*forward)(Plan&, const float*, std::complex<float>*) = nullptr;
  void (*inverse)(Plan&, const std::complex<float>*, float*) = nullptr;
};

namespace {

using Plan = RealFft::Plan;

// Where the transform's L input values go: straight into the first matrix
// when its rows have no padding, else into `line`, from which
// `spread_rows` copies them.
float* input_re(Plan& p) { return p.b_padded == p.b ? p.m1_re.data() : p.line_re.data(); }
float* input_im(Plan& p) { return p.b_padded == p.b ? p.m1_im.data() : p.line_im.data(); }

void spread_rows(Plan& p) {
  if (p.b_padded == p.b) return;
  for (std::size_t row = 0; row < p.a; ++row) {
    std::copy_n(p.line_re.data() + row * p.b, p.b, p.m1_re.data() + row * p.b_padded);
    std::copy_n(p.line_im.data() + row * p.b, p.b, p.m1_im.data() + row * p.b_padded);
  }
}

// The transform of the values in the first matrix (element B·a + b at row
// a, column b); returns the L results in natural order.
template <class T>
[[gnu::always_inline]] inline std::pair<const float*, const float*> complex_transform(Plan& p) {
  float* r1 = p.m1_re.data();
  float* i1 = p.m1_im.data();
  if (run_passes<T>(p.columns, r1, i1, p.s1_re.data(), p.s1_im.data())) {
    r1 = p.s1_re.data();
    i1 = p.s1_im.data();
  }
  // Twiddled, then transposed in square blocks of whole registers; the
  // padding rows and columns hold zeros and ride along.
  constexpr std::size_t w = kWidth<T>;
  const float* wr = p.four_step_re.data();
  const float* wi = p.four_step_im.data();
  float* r2 = p.m2_re.data();
  float* i2 = p.m2_im.data();
  for (std::size_t k1 = 0; k1 < p.a_padded; k1 += w) {
    for (std::size_t col = 0; col < p.b_padded; col += w) {
      T re[w], im[w];
      for (std::size_t i = 0; i < w; ++i) {
        const std::size_t at = (k1 + i) * p.b_padded + col;
        const T xr = load<T>(r1 + at), xi = load<T>(i1 + at);
        const T tr = load<T>(wr + at), ti = load<T>(wi + at);
        re[i] = xr * tr - xi * ti;
        im[i] = xr * ti + xi * tr;
      }
      transpose_rows(re, r2 + col * p.a_padded + k1, p.a_padded);
      transpose_rows(im, i2 + col * p.a_padded + k1, p.a_padded);
    }
  }
  if (run_passes<T>(p.rows, r2, i2, p.s2_re.data(), p.s2_im.data())) {
    r2 = p.s2_re.data();
    i2 = p.s2_im.data();
  }
  if (p.a_padded == p.a) return {r2, i2};  // already in natural order without gaps
  for (std::size_t k2 = 0; k2 < p.b; ++k2) {
    std::copy_n(r2 + k2 * p.a_padded, p.a, p.line_re.data() + k2 * p.a);
    std::copy_n(i2 + k2 * p.a_padded, p.a, p.line_im.data() + k2 * p.a);
  }
  return {p.line_re.data(), p.line_im.data()};
}

// X[k] = E[k] + w_N^k O[k], with E and O recovered from Z[k] and Z[L-k].
template <class T>
[[gnu::always_inline]] inline void split_spectrum(const Plan& p, const float* z_re, const float* z_im, std::size_t k, float* bin) {
  const std::size_t mirror = p.half - k - (kWidth<T> - 1);
  const T zr = load<T>(z_re + k), zi = load<T>(z_im + k);
  const T cr = reversed(load<T>(z_re + mirror));
  const T ci = -reversed(load<T>(z_im + mirror));
  const T er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
  // O = (Z - conj Z[L-k]) / 2i
  const T or_ = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
  const T wr = load<T>(p.split_re.data() + k), wi = load<T>(p.split_im.data() + k);
  store_pairs(bin, er + or_ * wr - oi * wi, ei + or_ * wi + oi * wr);
}

template <class T>
[[gnu::always_inline]] inline void forward_with(Plan& p, const float* input, std::complex<float>* bins) {
  constexpr std::size_t w = kWidth<T>;
  const std::size_t half = p.half;
  // Even samples as real parts, odd ones as imaginary parts.
  float* re = input_re(p);
  float* im = input_im(p);
  std::size_t n = 0;
  for (; n + w <= half; n += w) {
    T even, odd;
    load_pairs(input + 2 * n, even, odd);
    store(re + n, even);
    store(im + n, odd);
  }
  for (; n < half; ++n) load_pairs(input + 2 * n, re[n], im[n]);
  spread_rows(p);
  const auto [z_re, z_im] = complex_transform<T>(p);

  // At k = 0 and k = L both halves come from Z[0] alone.
  auto* out = reinterpret_cast<float*>(bins);
  store_pairs(out, z_re[0] + z_im[0], 0.0f);
  store_pairs(out + 2 * half, z_re[0] - z_im[0], 0.0f);
  std::size_t k = 1;
  for (; k + w <= half; k += w) split_spectrum<T>(p, z_re, z_im, k, out + 2 * k);
  for (; k < half; ++k) split_spectrum<float>(p, z_re, z_im, k, out + 2 * k);
}

// Z[k] = (X[k] + conj X[L-k]) + i w_N^-k (X[k] - conj X[L-k]), conjugated:
// the inverse is the conjugate of the forward transform of the conjugate.
template <class T>
[[gnu::always_inline]] inline void join_spectrum(const Plan& p, const float* x_re, const float* x_im, std::size_t k, float* re, float* im) {
  const std::size_t mirror = p.half - k - (kWidth<T> - 1);
  const T xr = load<T>(x_re + k), xi = load<T>(x_im + k);
  const T cr = reversed(load<T>(x_re + mirror));
  const T ci = -reversed(load<T>(x_im + mirror));
  const T er = xr + cr, ei = xi + ci;
  const T dr = xr - cr, di = xi - ci;
  const T wr = load<T>(p.split_re.data() + k), wi = -load<T>(p.split_im.data() + k);
  const T or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
  store(re + k, er - oi);
  store(im + k, -(ei + or_));
}

template <class T>
[[gnu::always_inline]] inline void inverse_with(Plan& p, const std::complex<float>* bins, float* output) {
  constexpr std::size_t w = kWidth<T>;
  const std::size_t half = p.half;
  // The bins split into real and imaginary parts, the edge bins'
  // imaginary parts dropped.
  float* x_re = p.bins_re.data();
  float* x_im = p.bins_im.data();
  const auto* in = reinterpret_cast<const float*>(bins);
  std::size_t k = 0;
  for (; k + w <= half + 1; k += w) {
    T re, im;
    load_pairs(in + 2 * k, re, im);
    store(x_re + k, re);
    store(x_im + k, im);
  }
  for (; k <= half; ++k) load_pairs(in + 2 * k, x_re[k], x_im[k]);
  x_im[0] = 0.0f;
  x_im[half] = 0.0f;

  float* re = input_re(p);
  float* im = input_im(p);
  k = 0;
  for (; k + w <= half; k += w) join_spectrum<T>(p, x_re, x_im, k, re, im);
  for (; k < half; ++k) join_spectrum<float>(p, x_re, x_im, k, re, im);
  spread_rows(p);
  const auto [z_re, z_im] = complex_transform<T>(p);

  std::size_t n = 0;
  for (; n + w <= half; n += w) store_pairs(output + 2 * n, load<T>(z_re + n), -load<T>(z_im + n));
  for (; n < half; ++n) store_pairs(output + 2 * n, z_re[n], -z_im[n]);
}

[[gnu::optimize("no-tree-vectorize")]] void forward_portable(Plan& p, const float* in, std::complex<float>* out) {
  forward_with<float>(p, in, out);
}
[[gnu::optimize("no-tree-vectorize")]] void inverse_portable(Plan& p, const std::complex<float>* in, float* out) {
  inverse_with<float>(p, in, out);
}
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("sse2")]] void forward_sse2(Plan& p, const float* in, std::complex<float>* out) { forward_with<Float4>(p, in, out); }
[[gnu::target("sse2")]] void inverse_sse2(Plan& p, const std::complex<float>* in, float* out) { inverse_with<Float4>(p, in, out); }
[[gnu::target("avx2,fma")]] void forward_avx2(Plan& p, const float* in, std::complex<float>* out) {
  forward_with<Float8>(p, in, out);
}
[[gnu::target("avx2,fma")]] void inverse_avx2(Plan& p, const std::complex<float>* in, float* out) {
  inverse_with<Float8>(p, in, out);
}
#endif

void choose_kernels(Plan& p, FftIsa isa) {
  (void)isa;
  p.forward = forward_portable;
  p.inverse = inverse_portable;
#if defined(__x86_64__) || defined(__i386__)
  if (isa == FftIsa::avx2) {
    p.forward = forward_avx2;
    p.inverse = inverse_avx2;
  } else if (isa == FftIsa::sse2) {
    p.forward = forward_sse2;
    p.inverse = inverse_sse2;
  }
#endif
}

}  // namespace

RealFft::RealFft(std::size_t points, FftIsa isa) : points_(points), isa_(isa), plan_(std::make_unique<Plan>()) {
  if (points < 2 || points % 2 != 0) throw std::invalid_argument("RealFft needs an even number of points");
  Plan& p = *plan_;
  p.half = points / 2;
  choose_kernels(p, isa);
  const std::size_t lanes = lanes_of(isa);
  // The split with the least padded work: the passes, the transpose, and
  // the copies that padded rows cost on the way in and out.
  std::size_t best_cost = SIZE_MAX;
  for (std::size_t a = 1; a <= p.half; ++a) {
    if (p.half % a != 0) continue;
    const std::size_t b = p.half / a;
    const std::size_t a_padded = round_up(a, lanes);
    const std::size_t b_padded = round_up(b, lanes);
    const std::size_t cost = b_padded * a * pass_cost(a) + a_padded * b * pass_cost(b) + 2 * a_padded * b_padded +
                             (a_padded != a ? p.half : 0) + (b_padded != b ? p.half : 0);
    if (cost < best_cost) {
      best_cost = cost;
      p.a = a;
      p.b = b;
    }
  }
  p.a_padded = round_up(p.a, lanes);
  p.b_padded = round_up(p.b, lanes);
  p.columns = plan_vector_fft(p.a, p.b_padded);
  p.rows = plan_vector_fft(p.b, p.a_padded);
  p.four_step_re.assign(p.a_padded * p.b_padded, 1.0f);
  p.four_step_im.assign(p.a_padded * p.b_padded, 0.0f);
  for (std::size_t k1 = 0; k1 < p.a; ++k1) {
    for (std::size_t col = 0; col < p.b; ++col) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(k1 * col) / static_cast<double>(p.half);
      p.four_step_re[k1 * p.b_padded + col] = static_cast<float>(std::cos(angle));
      p.four_step_im[k1 * p.b_padded + col] = static_cast<float>(std::sin(angle));
    }
  }
  for (std::size_t k = 0; k <= p.half; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(points);
    p.split_re.push_back(static_cast<float>(std::cos(angle)));
    p.split_im.push_back(static_cast<float>(std::sin(angle)));
  }
  // Zeros in the padding stay zeros through every pass.
  const std::size_t cells = p.a_padded * p.b_padded;
  for (auto* v : {&p.m1_re, &p.m1_im, &p.s1_re, &p.s1_im, &p.m2_re, &p.m2_im, &p.s2_re, &p.s2_im}) v->assign(cells, 0.0f);
  for (auto* v : {&p.line_re, &p.line_im, &p.bins_re, &p.bins_im}) v->assign(p.half + 1, 0.0f);
}

RealFft::~RealFft() = default;

void RealFft::forward(const float* input, std::complex<float>* bins) { plan_->forward(*plan_, input, bins); }

void RealFft::inverse(const std::complex<float>* bins, float* output) { plan_->inverse(*plan_, bins, output); }

}  // namespace briva::audio
