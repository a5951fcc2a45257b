// Echo-path measurement: the far end's loudest stretch and the microphone
// around it, both averaged down to 16 kHz, and the far-end-to-microphone
// impulse response estimated by regularised spectral division.
#include "host/echo_path.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace vl::host {
namespace {

constexpr double kAnalysisRate = 16000.0;  // the engine's own rate: the band the canceller works in
constexpr double kWindowSeconds = 4.0;     // far-end stretch the response is estimated over
constexpr double kStepSeconds = 0.25;      // the stretch is chosen in these steps
constexpr double kRegularisation = 1e-3;   // of the mean far-end power: bins the far end barely excites count little
constexpr double kMinPeakDb = 18.0;        // a tap this far over the estimate's RMS is an echo, not noise
constexpr unsigned kFrontChannels = 3;     // left, right and centre carry what the loudspeakers play
constexpr size_t kReadBlock = 4096;        // frames per read

using Complex = std::complex<double>;

// In-place radix-2 transform of a power-of-two length; `inverse` without the 1/N.
void Fft(std::vector<Complex>& a, bool inverse) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j |= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(len);
    const Complex step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      Complex w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The mono signal of `source` (its front channels summed) over frames [first, first + count).
std::vector<double> MonoFrames(const SignalSource& source, long long first, size_t count) {
  std::vector<double> mono(count, 0.0);
  const unsigned used = source.channels < kFrontChannels ? source.channels : kFrontChannels;
  std::vector<float> block(kReadBlock * source.channels);
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < kReadBlock ? count - done : kReadBlock;
    ReadFrom(source, first + static_cast<long long>(done), n, block.data());  // silence before the start
    for (size_t i = 0; i < n; ++i) {
      double s = 0.0;
      for (unsigned c = 0; c < used; ++c)
        s += block[i * source.channels + c];
      mono[done + i] = s;
    }
    done += n;
  }
  return mono;
}

// `count` samples at the analysis rate from `startSeconds` on: each the mean
// of the source frames within its period (a box low-pass before the step down).
std::vector<double> AnalysisSignal(const SignalSource& source, double startSeconds, size_t count) {
  const double ratio = source.rate / kAnalysisRate;
  const long long first = std::llround(startSeconds * source.rate);
  const long long last = std::llround((startSeconds + static_cast<double>(count) / kAnalysisRate) * source.rate);
  const std::vector<double> frames = MonoFrames(source, first, static_cast<size_t>(last - first));
  std::vector<double> out(count, 0.0);
  for (size_t k = 0; k < count; ++k) {
    const size_t a = static_cast<size_t>(std::llround(static_cast<double>(k) * ratio));
    size_t b = static_cast<size_t>(std::llround(static_cast<double>(k + 1) * ratio));
    if (b > frames.size()) b = frames.size();
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
      sum += frames[i];
    out[k] = b > a ? sum / static_cast<double>(b - a) : 0.0;
  }
  return out;
}

// Start (s) of the far end's stretch of `seconds` with the most energy, or a
// negative value when the far end is silent throughout.
double LoudestStretch(const SignalSource& farEnd, double seconds) {
  const size_t step = static_cast<size_t>(kStepSeconds * farEnd.rate);
  const size_t steps = step > 0 ? (farEnd.frames + step - 1) / step : 0;
  std::vector<double> energy(steps, 0.0);
  for (size_t s = 0; s < steps; ++s) {
    for (double x : MonoFrames(farEnd, static_cast<long long>(s * step), step))
      energy[s] += x * x;
  }
  const size_t window = static_cast<size_t>(seconds / kStepSeconds);
  double best = 0.0, sum = 0.0;
  size_t bestStart = 0;
  for (size_t s = 0; s < steps; ++s) {
    sum += energy[s];
    if (s >= window) sum -= energy[s - window];
    const size_t start = s + 1 >= window ? s + 1 - window : 0;
    if (sum > best) {
      best = sum;
      bestStart = start;
    }
  }
  return best > 0.0 ? static_cast<double>(bestStart * step) / farEnd.rate : -1.0;
}

}  // namespace

EchoPath MeasureEchoPath(const SignalSource& farEnd, const SignalSource& mic) {
  EchoPath path;
  if (farEnd.rate == 0 || mic.rate == 0 || farEnd.channels == 0 || mic.channels == 0 || !farEnd.read || !mic.read) {
    return path;
  }
  const double start = LoudestStretch(farEnd, kWindowSeconds);
  if (start < 0.0) return path;
  const size_t windowSamples = static_cast<size_t>(kWindowSeconds * kAnalysisRate);
  const size_t lags = static_cast<size_t>((kEchoPathMaxMs - kEchoPathMinMs) * kAnalysisRate / 1000.0) + 1;
  const size_t micSamples = windowSamples + lags;
  size_t n = 1;
  while (n < micSamples)
    n <<= 1;
  // The microphone from the earliest lag on, the far end zero-padded after its stretch.
  const std::vector<double> far = AnalysisSignal(farEnd, start, windowSamples);
  const std::vector<double> near = AnalysisSignal(mic, start + kEchoPathMinMs / 1000.0, micSamples);
  std::vector<Complex> f(n), m(n);
  for (size_t i = 0; i < far.size(); ++i)
    f[i] = far[i];
  for (size_t i = 0; i < near.size(); ++i)
    m[i] = near[i];
  Fft(f, false);
  Fft(m, false);
  double meanPower = 0.0;
  for (const Complex& x : f)
    meanPower += std::norm(x);
  meanPower /= static_cast<double>(n);
  if (!(meanPower > 0.0)) return path;
  // Response estimate conj(F) M / (|F|^2 + eps): lag k of the transform is kEchoPathMinMs + k samples.
  for (size_t i = 0; i < n; ++i)
    m[i] = std::conj(f[i]) * m[i] / (std::norm(f[i]) + kRegularisation * meanPower);
  Fft(m, true);
  size_t best = 0;
  double peak = 0.0, energy = 0.0;
  for (size_t k = 0; k < lags; ++k) {
    const double a = std::abs(m[k].real());
    energy += a * a;
    if (a > peak) {
      peak = a;
      best = k;
    }
  }
  const double rms = std::sqrt(energy / static_cast<double>(lags));
  if (!(rms > 0.0)) return path;
  path.peakDb = 20.0 * std::log10(peak / rms);
  // The peak to a fraction of a sample, by the parabola through its neighbours.
  double offset = 0.0;
  if (best > 0 && best + 1 < lags) {
    const double l = std::abs(m[best - 1].real()), r = std::abs(m[best + 1].real());
    const double curve = l - 2.0 * peak + r;
    if (curve < 0.0) offset = 0.5 * (l - r) / curve;
  }
  path.delayMs = kEchoPathMinMs + 1000.0 * (static_cast<double>(best) + offset) / kAnalysisRate;
  path.measured = path.peakDb >= kMinPeakDb;
  return path;
}

double RenderLeadFor(double delayMs, double renderBufferMs) { return kEchoPlacementMs + renderBufferMs - delayMs; }

double EchoAfterReferenceMs(double delayMs, double leadMs, double renderBufferMs) {
  return delayMs + leadMs - renderBufferMs;
}

}  // namespace vl::host
