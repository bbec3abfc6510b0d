#include "audio/real_fft.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace briva::audio {
namespace {

// Rows are padded to whole AVX2 registers of floats, except rows shorter
// than one, which padding would only multiply (a prime length has rows of 1).
constexpr std::size_t kLanes = 8;
std::size_t padded(std::size_t n) { return n < kLanes ? n : (n + kLanes - 1) / kLanes * kLanes; }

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

// The butterflies work on `len` contiguous lanes: every loop below is a
// plain loop over t that the compiler vectorises for the caller's target.
// Outputs never overlap inputs (the passes ping-pong between buffers), as
// each "ivdep" tells the vectoriser.
struct Lanes {
  const float* re;
  const float* im;
};
struct OutLanes {
  float* re;
  float* im;
};

[[gnu::always_inline]] inline void twiddle(OutLanes y, float wr, float wi, std::size_t len) {
  float* __restrict yr = y.re;
  float* __restrict yi = y.im;
  #pragma GCC ivdep
  for (std::size_t t = 0; t < len; ++t) {
    const float r = yr[t] * wr - yi[t] * wi;
    const float i = yr[t] * wi + yi[t] * wr;
    yr[t] = r;
    yi[t] = i;
  }
}

[[gnu::always_inline]] inline void radix2(const Lanes* a, const OutLanes* y, std::size_t len) {
  #pragma GCC ivdep
  for (std::size_t t = 0; t < len; ++t) {
    y[0].re[t] = a[0].re[t] + a[1].re[t];
    y[0].im[t] = a[0].im[t] + a[1].im[t];
    y[1].re[t] = a[0].re[t] - a[1].re[t];
    y[1].im[t] = a[0].im[t] - a[1].im[t];
  }
}

[[gnu::always_inline]] inline void radix3(const Lanes* a, const OutLanes* y, std::size_t len) {
  constexpr float c = -0.5f;
  const float s = static_cast<float>(-std::numbers::sqrt3 / 2.0);
  #pragma GCC ivdep
  for (std::size_t t = 0; t < len; ++t) {
    const float sr = a[1].re[t] + a[2].re[t];
    const float si = a[1].im[t] + a[2].im[t];
    const float dr = a[1].re[t] - a[2].re[t];
    const float di = a[1].im[t] - a[2].im[t];
    const float mr = a[0].re[t] + c * sr;
    const float mi = a[0].im[t] + c * si;
    y[0].re[t] = a[0].re[t] + sr;
    y[0].im[t] = a[0].im[t] + si;
    y[1].re[t] = mr - s * di;
    y[1].im[t] = mi + s * dr;
    y[2].re[t] = mr + s * di;
    y[2].im[t] = mi - s * dr;
  }
}

[[gnu::always_inline]] inline void radix4(const Lanes* a, const OutLanes* y, std::size_t len) {
  #pragma GCC ivdep
  for (std::size_t t = 0; t < len; ++t) {
    const float t0r = a[0].re[t] + a[2].re[t];
    const float t0i = a[0].im[t] + a[2].im[t];
    const float t1r = a[0].re[t] - a[2].re[t];
    const float t1i = a[0].im[t] - a[2].im[t];
    const float t2r = a[1].re[t] + a[3].re[t];
    const float t2i = a[1].im[t] + a[3].im[t];
    const float t3r = a[1].re[t] - a[3].re[t];
    const float t3i = a[1].im[t] - a[3].im[t];
    y[0].re[t] = t0r + t2r;
    y[0].im[t] = t0i + t2i;
    y[1].re[t] = t1r + t3i;
    y[1].im[t] = t1i - t3r;
    y[2].re[t] = t0r - t2r;
    y[2].im[t] = t0i - t2i;
    y[3].re[t] = t1r - t3i;
    y[3].im[t] = t1i + t3r;
  }
}

[[gnu::always_inline]] inline void radix5(const Lanes* a, const OutLanes* y, std::size_t len) {
  const float c1 = static_cast<float>(std::cos(2.0 * std::numbers::pi / 5.0));
  const float c2 = static_cast<float>(std::cos(4.0 * std::numbers::pi / 5.0));
  const float s1 = static_cast<float>(-std::sin(2.0 * std::numbers::pi / 5.0));
  const float s2 = static_cast<float>(-std::sin(4.0 * std::numbers::pi / 5.0));
  #pragma GCC ivdep
  for (std::size_t t = 0; t < len; ++t) {
    const float s14r = a[1].re[t] + a[4].re[t];
    const float s14i = a[1].im[t] + a[4].im[t];
    const float d14r = a[1].re[t] - a[4].re[t];
    const float d14i = a[1].im[t] - a[4].im[t];
    const float s23r = a[2].re[t] + a[3].re[t];
    const float s23i = a[2].im[t] + a[3].im[t];
    const float d23r = a[2].re[t] - a[3].re[t];
    const float d23i = a[2].im[t] - a[3].im[t];
    const float m1r = a[0].re[t] + c1 * s14r + c2 * s23r;
    const float m1i = a[0].im[t] + c1 * s14i + c2 * s23i;
    const float m2r = a[0].re[t] + c2 * s14r + c1 * s23r;
    const float m2i = a[0].im[t] + c2 * s14i + c1 * s23i;
    // i · (u d14 + v d23) for the odd parts.
    const float n1r = -(s1 * d14i + s2 * d23i);
    const float n1i = s1 * d14r + s2 * d23r;
    const float n2r = -(s2 * d14i - s1 * d23i);
    const float n2i = s2 * d14r - s1 * d23r;
    y[0].re[t] = a[0].re[t] + s14r + s23r;
    y[0].im[t] = a[0].im[t] + s14i + s23i;
    y[1].re[t] = m1r + n1r;
    y[1].im[t] = m1i + n1i;
    y[4].re[t] = m1r - n1r;
    y[4].im[t] = m1i - n1i;
    y[2].re[t] = m2r + n2r;
    y[2].im[t] = m2i + n2i;
    y[3].re[t] = m2r - n2r;
    y[3].im[t] = m2i - n2i;
  }
}

// Any other radix: the plain sum, O(radix²) per element.
[[gnu::always_inline]] inline void radix_any(const Pass& pass, const Lanes* a, const OutLanes* y, std::size_t len) {
  const std::size_t p = pass.radix;
  for (std::size_t k = 0; k < p; ++k) {
    float* __restrict yr = y[k].re;
    float* __restrict yi = y[k].im;
    const float* __restrict a0r = a[0].re;
    const float* __restrict a0i = a[0].im;
    #pragma GCC ivdep
    for (std::size_t t = 0; t < len; ++t) {
      yr[t] = a0r[t];
      yi[t] = a0i[t];
    }
    for (std::size_t r = 1; r < p; ++r) {
      const float wr = pass.root_re[r * k % p];
      const float wi = pass.root_im[r * k % p];
      const float* __restrict ar = a[r].re;
      const float* __restrict ai = a[r].im;
      #pragma GCC ivdep
      for (std::size_t t = 0; t < len; ++t) {
        yr[t] += ar[t] * wr - ai[t] * wi;
        yi[t] += ar[t] * wi + ai[t] * wr;
      }
    }
  }
}

// Runs every pass, ping-ponging between (re, im) and the scratch rows;
// returns true when the result ended in the scratch rows.
[[gnu::always_inline]] inline bool run_passes(const VectorFft& fft, float* re, float* im, float* scratch_re, float* scratch_im) {
  // On the stack for the usual radices; larger ones are rare (sizes with
  // large prime factors).
  Lanes small_in[5];
  OutLanes small_out[5];
  std::vector<Lanes> large_in;
  std::vector<OutLanes> large_out;
  float* xr = re;
  float* xi = im;
  float* yr = scratch_re;
  float* yi = scratch_im;
  for (const Pass& pass : fft.passes) {
    const std::size_t p = pass.radix;
    const std::size_t len = pass.stride * fft.width;
    if (p > 5) {
      large_in.resize(p);
      large_out.resize(p);
    }
    Lanes* in = p > 5 ? large_in.data() : small_in;
    OutLanes* out = p > 5 ? large_out.data() : small_out;
    for (std::size_t j = 0; j < pass.m; ++j) {
      for (std::size_t r = 0; r < p; ++r) {
        const std::size_t from = (j + r * pass.m) * len;
        const std::size_t to = (p * j + r) * len;
        in[r] = Lanes{xr + from, xi + from};
        out[r] = OutLanes{yr + to, yi + to};
      }
      switch (p) {
        case 2: radix2(in, out, len); break;
        case 3: radix3(in, out, len); break;
        case 4: radix4(in, out, len); break;
        case 5: radix5(in, out, len); break;
        default: radix_any(pass, in, out, len); break;
      }
      if (j == 0) continue;  // every twiddle of the first group is 1
      for (std::size_t k = 1; k < p; ++k) twiddle(out[k], pass.twiddle_re[j * p + k], pass.twiddle_im[j * p + k], len);
    }
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  return xr == scratch_re;
}

using PassesFn = bool (*)(const VectorFft&, float*, float*, float*, float*);

[[gnu::optimize("no-tree-vectorize")]] bool passes_portable(const VectorFft& fft, float* re, float* im, float* sr, float* si) {
  return run_passes(fft, re, im, sr, si);
}
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("sse2")]] bool passes_sse2(const VectorFft& fft, float* re, float* im, float* sr, float* si) {
  return run_passes(fft, re, im, sr, si);
}
[[gnu::target("avx2,fma")]] bool passes_avx2(const VectorFft& fft, float* re, float* im, float* sr, float* si) {
  return run_passes(fft, re, im, sr, si);
}
#endif

PassesFn passes_for(FftIsa isa) {
#if defined(__x86_64__) || defined(__i386__)
  if (isa == FftIsa::avx2) return passes_avx2;
  if (isa == FftIsa::sse2) return passes_sse2;
#endif
  (void)isa;
  return passes_portable;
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
// transforms down the columns (rows of B lanes, padded), a twiddle and a
// transpose, then B-point transforms down the columns of the transposed
// matrix (rows of A lanes), which leaves the result in natural order.
struct RealFft::Plan {
  std::size_t half = 0;  // L
  std::size_t a = 0, b = 0, a_padded = 0, b_padded = 0;
  VectorFft columns, rows;
  std::vector<float> four_step_re, four_step_im;  // w_L^(k1·b) at k1 · B + b
  std::vector<float> split_re, split_im;          // w_N^k for k ≤ L
  std::vector<float> m1_re, m1_im, s1_re, s1_im;  // A × B_padded
  std::vector<float> m2_re, m2_im, s2_re, s2_im;  // B × A_padded
  std::vector<float> gathered_re, gathered_im;    // L, when rows are padded
  const float* z_re = nullptr;                    // the result: L values in natural order
  const float* z_im = nullptr;
  PassesFn passes = nullptr;

  // The transform of the values loaded into m1 (element B·a + b at row a,
  // column b), into z_re / z_im.
  void complex_transform() {
    float* r1 = m1_re.data();
    float* i1 = m1_im.data();
    if (passes(columns, r1, i1, s1_re.data(), s1_im.data())) {
      r1 = s1_re.data();
      i1 = s1_im.data();
    }
    for (std::size_t k1 = 0; k1 < a; ++k1) {
      for (std::size_t col = 0; col < b; ++col) {
        const float xr = r1[k1 * b_padded + col];
        const float xi = i1[k1 * b_padded + col];
        const float wr = four_step_re[k1 * b + col];
        const float wi = four_step_im[k1 * b + col];
        m2_re[col * a_padded + k1] = xr * wr - xi * wi;
        m2_im[col * a_padded + k1] = xr * wi + xi * wr;
      }
    }
    float* r2 = m2_re.data();
    float* i2 = m2_im.data();
    if (passes(rows, r2, i2, s2_re.data(), s2_im.data())) {
      r2 = s2_re.data();
      i2 = s2_im.data();
    }
    if (a_padded == a) {  // already in natural order without gaps
      z_re = r2;
      z_im = i2;
      return;
    }
    for (std::size_t k2 = 0; k2 < b; ++k2) {
      std::copy_n(r2 + k2 * a_padded, a, gathered_re.begin() + static_cast<std::ptrdiff_t>(k2 * a));
      std::copy_n(i2 + k2 * a_padded, a, gathered_im.begin() + static_cast<std::ptrdiff_t>(k2 * a));
    }
    z_re = gathered_re.data();
    z_im = gathered_im.data();
  }

  // Value n = B · row + col of the input goes to row `row`, column `col`;
  // `value(n)` gives its real and imaginary parts.
  template <class Value>
  void load(Value value) {
    std::size_t n = 0;
    for (std::size_t row = 0; row < a; ++row) {
      float* re = m1_re.data() + row * b_padded;
      float* im = m1_im.data() + row * b_padded;
      for (std::size_t col = 0; col < b; ++col, ++n) value(n, re[col], im[col]);
    }
  }
};

RealFft::RealFft(std::size_t points, FftIsa isa) : points_(points), isa_(isa), plan_(std::make_unique<Plan>()) {
  if (points < 2 || points % 2 != 0) throw std::invalid_argument("RealFft needs an even number of points");
  Plan& p = *plan_;
  p.half = points / 2;
  p.passes = passes_for(isa);
  // The split with the least padded work.
  std::size_t best_cost = SIZE_MAX;
  for (std::size_t a = 1; a <= p.half; ++a) {
    if (p.half % a != 0) continue;
    const std::size_t b = p.half / a;
    const std::size_t cost = padded(b) * a * pass_cost(a) + padded(a) * b * pass_cost(b) + padded(a) * b;
    if (cost < best_cost) {
      best_cost = cost;
      p.a = a;
      p.b = b;
    }
  }
  p.a_padded = padded(p.a);
  p.b_padded = padded(p.b);
  p.columns = plan_vector_fft(p.a, p.b_padded);
  p.rows = plan_vector_fft(p.b, p.a_padded);
  for (std::size_t k1 = 0; k1 < p.a; ++k1) {
    for (std::size_t col = 0; col < p.b; ++col) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(k1 * col) / static_cast<double>(p.half);
      p.four_step_re.push_back(static_cast<float>(std::cos(angle)));
      p.four_step_im.push_back(static_cast<float>(std::sin(angle)));
    }
  }
  for (std::size_t k = 0; k <= p.half; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(points);
    p.split_re.push_back(static_cast<float>(std::cos(angle)));
    p.split_im.push_back(static_cast<float>(std::sin(angle)));
  }
  for (auto* v : {&p.m1_re, &p.m1_im, &p.s1_re, &p.s1_im}) v->assign(p.a * p.b_padded, 0.0f);
  for (auto* v : {&p.m2_re, &p.m2_im, &p.s2_re, &p.s2_im}) v->assign(p.b * p.a_padded, 0.0f);
  p.gathered_re.assign(p.half, 0.0f);
  p.gathered_im.assign(p.half, 0.0f);
}

RealFft::~RealFft() = default;

void RealFft::forward(const float* input, std::complex<float>* bins) {
  Plan& p = *plan_;
  const std::size_t half = p.half;
  // Even samples as real parts, odd ones as imaginary parts.
  p.load([&](std::size_t n, float& re, float& im) {
    re = input[2 * n];
    im = input[2 * n + 1];
  });
  p.complex_transform();
  // X[k] = E[k] + w_N^k O[k], with E and O recovered from Z[k] and Z[L-k];
  // at k = 0 and k = L both come from Z[0] alone.
  bins[0] = {p.z_re[0] + p.z_im[0], 0.0f};
  bins[half] = {p.z_re[0] - p.z_im[0], 0.0f};
  for (std::size_t k = 1; k < half; ++k) {
    const float zr = p.z_re[k];
    const float zi = p.z_im[k];
    const float cr = p.z_re[half - k];
    const float ci = -p.z_im[half - k];
    const float er = 0.5f * (zr + cr);
    const float ei = 0.5f * (zi + ci);
    // O = (Z - conj Z[L-k]) / 2i
    const float or_ = 0.5f * (zi - ci);
    const float oi = -0.5f * (zr - cr);
    const float wr = p.split_re[k];
    const float wi = p.split_im[k];
    bins[k] = {er + or_ * wr - oi * wi, ei + or_ * wi + oi * wr};
  }
}

void RealFft::inverse(const std::complex<float>* bins, float* output) {
  Plan& p = *plan_;
  const std::size_t half = p.half;
  auto bin = [&](std::size_t k) {
    return k == 0 || k == half ? std::complex<float>(bins[k].real(), 0.0f) : bins[k];
  };
  // Z[k] = (X[k] + conj X[L-k]) + i w_N^-k (X[k] - conj X[L-k]), loaded
  // conjugated: the inverse is the conjugate of the forward transform of
  // the conjugate.
  p.load([&](std::size_t k, float& re, float& im) {
    const auto x = bin(k);
    const auto c = std::conj(bin(half - k));
    const auto e = x + c;
    const auto d = x - c;
    const float wr = p.split_re[k];
    const float wi = -p.split_im[k];
    const float or_ = d.real() * wr - d.imag() * wi;
    const float oi = d.real() * wi + d.imag() * wr;
    re = e.real() - oi;
    im = -(e.imag() + or_);
  });
  p.complex_transform();
  for (std::size_t n = 0; n < half; ++n) {
    output[2 * n] = p.z_re[n];
    output[2 * n + 1] = -p.z_im[n];
  }
}

}  // namespace briva::audio
