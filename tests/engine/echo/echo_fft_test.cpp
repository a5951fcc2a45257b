/*
 * Checks the canceller's real FFT against direct double-precision sums at 21 lengths, after first
 * checking the factor list and twiddles it is built on. Table owns the storage for one length, and
 * the naive transforms use the same packed layout as the code under test: the real bin 0, (real,
 * imaginary) pairs, and for even lengths a last real bin n/2. The forward transform is scaled by
 * 1/n and the inverse is not, so running one after the other returns the input.
 */
#include "engine/echo/echo_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A table with its own storage, laid out as the canceller allocates it.
struct Table {
  std::vector<float> work;
  // The 32 entries hold the length, the number of factors and then up to 30 factors.
  std::vector<int32_t> factors;
  vl::EcFftTable table{};

  explicit Table(int32_t n) : work(3 * static_cast<size_t>(n)), factors(32) {
    vl::InitEchoFft(n, work.data() + n, factors.data());
    // The table keeps raw pointers into the two vectors, so they must not be resized afterwards,
    // and a copied Table would still point at the original's storage. Init is given the area from
    // entry n on, leaving the first n floats outside it.
    table = {n, work.data(), factors.data()};
  }
};

std::vector<float> RandomSignal(int32_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x)
    v = dist(gen);
  return x;
}

// Number of complex bins held as (real, imaginary) pairs in the packed layout.
int32_t PairCount(int32_t n) { return (n % 2 == 0) ? n / 2 - 1 : (n - 1) / 2; }

// Packed spectrum of x by the plain definition, in double precision, unscaled.
std::vector<double> NaiveForward(const std::vector<float>& x) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<double> out(x.size(), 0.0);
  auto bin = [&](int32_t k, double* re, double* im) {
    *re = 0.0;
    *im = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double a = -2.0 * kPi * static_cast<double>(j) * k / n;
      *re += x[j] * std::cos(a);
      *im += x[j] * std::sin(a);
    }
  };
  // For n = 6 the result is entry 0 for bin 0, entries 1-2 and 3-4 for bins 1 and 2, and entry 5
  // for bin 3. For n = 5 the two pairs fill the rest and there is no closing real bin.
  double re, im;
  bin(0, &re, &im);
  out[0] = re;
  for (int32_t k = 1; k <= PairCount(n); ++k) {
    bin(k, &re, &im);
    out[2 * k - 1] = re;
    out[2 * k] = im;
  }
  if (n % 2 == 0 && n > 1) {
    bin(n / 2, &re, &im);
    out[n - 1] = re;
  }
  return out;
}

// Real signal of a packed spectrum by the plain definition (unscaled inverse).
std::vector<double> NaiveInverse(const std::vector<float>& p) {
  const int32_t n = static_cast<int32_t>(p.size());
  std::vector<double> x(p.size(), 0.0);
  for (int32_t j = 0; j < n; ++j) {
    double v = p[0];
    for (int32_t k = 1; k <= PairCount(n); ++k) {
      const double a = 2.0 * kPi * static_cast<double>(j) * k / n;
      // A real signal's upper bins are conjugates of the lower ones, so each stored pair counts
      // twice and the imaginary parts cancel.
      v += 2.0 * (p[2 * k - 1] * std::cos(a) - p[2 * k] * std::sin(a));
    }
    if (n % 2 == 0 && n > 1) v += p[n - 1] * ((j % 2 == 0) ? 1.0 : -1.0);
    x[j] = v;
  }
  return x;
}

double MaxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v)
    m = std::max(m, std::fabs(x));
  return m;
}

struct FactorCase {
  int32_t n;
  std::vector<int32_t> factors;
};

// For 40, one 4 is taken out first, leaving 10; the 2 found next moves ahead of it, giving {2, 4,
// 5}. Length 1 has no factors, so its count is 0.
TEST(EchoFftFactors, RadixFourFirstAndASingleTwoMovedToTheFront) {
  const FactorCase cases[] = {
      {320, {4, 4, 4, 5}}, {48, {4, 4, 3}}, {40, {2, 4, 5}}, {98, {2, 7, 7}}, {9, {3, 3}}, {7, {7}}, {1, {}},
  };
  for (const FactorCase& c : cases) {
    Table t(c.n);
    EXPECT_EQ(t.factors[0], c.n);
    ASSERT_EQ(t.factors[1], static_cast<int32_t>(c.factors.size())) << c.n;
    for (size_t i = 0; i < c.factors.size(); ++i)
      EXPECT_EQ(t.factors[2 + i], c.factors[i]) << c.n << " #" << i;
  }
}

TEST(EchoFftFactors, TwiddlesOf320FillTheFirst315EntriesOfTheArea) {
  Table t(320);
  const float* tw = t.work.data() + 320;
  // Stage rows: (ip, l1, ido) = (4, 1, 80), (4, 4, 20), (4, 16, 5); the last stage has none.
  struct Stage {
    int32_t ip, l1, ido;
  };
  int32_t p = 0;
  for (const Stage s : {Stage{4, 1, 80}, Stage{4, 4, 20}, Stage{4, 16, 5}}) {
    // Here l1 is the product of the earlier factors and ido is n / (l1 x ip), as in 320 / (4 x 4)
    // = 20 for the second stage. Each stage stores ip - 1 rows of ido floats, so the total is 3 x
    // (80 + 20 + 5) = 315.
    for (int32_t j = 1; j < s.ip; ++j) {
      for (int32_t f = 1; f <= (s.ido - 1) / 2; ++f) {
        const double a = 2.0 * kPi * f * j * s.l1 / 320.0;
        EXPECT_NEAR(tw[p + 2 * (f - 1)], std::cos(a), 2e-6) << p;
        EXPECT_NEAR(tw[p + 2 * f - 1], std::sin(a), 2e-6) << p;
      }
      p += s.ido;
    }
  }
  EXPECT_EQ(p, 315);
  for (int32_t i = 315; i < 640; ++i)
    EXPECT_EQ(tw[i], 0.0f) << i;
}

// Lengths and the passes they exercise (forward / inverse):
//   2, 98: radix 2 with odd ido; 8, 32, 40: radix 2 with even ido;
//   320, 16: radix 4 with even and odd ido; 48, 9, 18, 105: radix 3 (general forward, own inverse);
//   5, 7, 25, 98, 105, 320: general odd radix, with ido 1 and ido > 1.
const int32_t kLengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 18, 25, 32, 40, 48, 98, 105, 160, 320};

TEST(EchoFftTransform, ForwardMatchesTheDefinitionScaledByOneOverN) {
  for (int32_t n : kLengths) {
    Table t(n);
    const std::vector<float> x = RandomSignal(n, 100u + static_cast<uint32_t>(n));
    std::vector<float> out(x.size());
    vl::EchoFftForward(&t.table, x.data(), out.data());
    const std::vector<double> ref = NaiveForward(x);
    // Rounding error grows with the largest bin, so the tolerance follows it, with a floor of 1
    // for small spectra, and is divided by n like the output.
    const double tol = 1e-6 * std::max(1.0, MaxAbs(ref)) / n;
    for (int32_t k = 0; k < n; ++k)
      EXPECT_NEAR(out[k], ref[k] / n, tol) << "n=" << n << " entry " << k;
  }
}

TEST(EchoFftTransform, InverseMatchesTheDefinitionUnscaled) {
  for (int32_t n : kLengths) {
    Table t(n);
    // Any n real numbers form a valid packed spectrum, so random input needs no symmetry imposed
    // on it.
    const std::vector<float> p = RandomSignal(n, 200u + static_cast<uint32_t>(n));
    std::vector<float> out(p.size());
    vl::EchoFftInverse(&t.table, p.data(), out.data());
    const std::vector<double> ref = NaiveInverse(p);
    const double tol = 1e-6 * std::max(1.0, MaxAbs(ref));
    for (int32_t j = 0; j < n; ++j)
      EXPECT_NEAR(out[j], ref[j], tol) << "n=" << n << " sample " << j;
  }
}

TEST(EchoFftTransform, RoundTripReturnsTheInputInPlaceAndOutOfPlace) {
  for (int32_t n : kLengths) {
    Table t(n);
    const std::vector<float> x = RandomSignal(n, 300u + static_cast<uint32_t>(n));

    std::vector<float> input = x, spectrum(x.size()), back(x.size());
    vl::EchoFftForward(&t.table, input.data(), spectrum.data());
    EXPECT_EQ(input, x) << "forward changed its input, n=" << n;
    const std::vector<float> packed = spectrum;
    vl::EchoFftInverse(&t.table, spectrum.data(), back.data());
    EXPECT_EQ(spectrum, packed) << "inverse changed its input, n=" << n;

    std::vector<float> inPlace = x;
    // Passing one buffer as both input and output must give exactly the values of the
    // separate-buffer call, not just close ones.
    vl::EchoFftForward(&t.table, inPlace.data(), inPlace.data());
    for (int32_t k = 0; k < n; ++k)
      EXPECT_EQ(inPlace[k], packed[k]) << "n=" << n;
    vl::EchoFftInverse(&t.table, inPlace.data(), inPlace.data());

    for (int32_t j = 0; j < n; ++j) {
      EXPECT_NEAR(back[j], x[j], 2e-6) << "out of place, n=" << n << " sample " << j;
      EXPECT_NEAR(inPlace[j], x[j], 2e-6) << "in place, n=" << n << " sample " << j;
    }
  }
}

TEST(EchoFftTransform, ImpulseConstantAndAlternatingInputsAt320) {
  Table t(320);
  std::vector<float> x(320, 0.0f), out(320);
  x[0] = 1.0f;
  vl::EchoFftForward(&t.table, x.data(), out.data());
  for (int32_t k = 0; k < 320; ++k) {
    // An impulse at sample 0 puts 1/320 in every bin's real part. Those sit at entry 0 and the odd
    // entries, including 319 for bin 160.
    const bool real = (k == 0 || k % 2 == 1);
    EXPECT_NEAR(out[k], real ? 1.0f / 320.0f : 0.0f, 1e-8) << k;
  }

  std::fill(x.begin(), x.end(), 0.75f);
  vl::EchoFftForward(&t.table, x.data(), out.data());
  EXPECT_NEAR(out[0], 0.75f, 1e-6);
  for (int32_t k = 1; k < 320; ++k)
    EXPECT_NEAR(out[k], 0.0f, 1e-7) << k;

  // Alternating signs are the cosine of bin 160, so the whole amplitude lands in the last entry.
  for (int32_t j = 0; j < 320; ++j)
    x[j] = (j % 2 == 0) ? 0.75f : -0.75f;
  vl::EchoFftForward(&t.table, x.data(), out.data());
  EXPECT_NEAR(out[319], 0.75f, 1e-6);
  for (int32_t k = 0; k < 319; ++k)
    EXPECT_NEAR(out[k], 0.0f, 1e-7) << k;
}

}  // namespace
