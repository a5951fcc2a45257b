// The converters' filter tables: the first halves of three symmetric
// low-pass filters, mirrored into the full tables, and their polyphase rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vl {
namespace rate_tables {

inline constexpr float kDecimateHalf[35] = {
    3.89026864e-05f,  2.05813867e-05f, -0.000161244854f, -0.000522401184f, -0.0008011873f,  -0.000561759749f,
    0.000345575652f,  0.00134508463f,  0.00135493139f,   -0.000180581366f, -0.00229378976f, -0.00283214357f,
    -0.000428286381f, 0.00350504438f,  0.00516639883f,   0.00174644263f,   -0.0049273707f,  -0.00864128023f,
    -0.00416992791f,  0.00647085113f,  0.0136851538f,    0.00832780451f,   -0.00801242981f, -0.0211132728f,
    -0.0154286139f,   0.00941280369f,  0.0329624824f,    0.0285663679f,    -0.0105344169f,  -0.0563369654f,
    -0.0599767677f,   0.0112594301f,   0.141802311f,     0.269055694f,     0.321823359f};

inline constexpr float kInterp24Half[12] = {-0.000482232717f, -0.000651317241f, 0.00209922227f, 0.00902869459f,
                                            0.0139292553f,    0.00413450925f,   -0.0242368337f, -0.048739098f,
                                            -0.026643943f,    0.0674371868f,    0.203917667f,   0.305683434f};

inline constexpr float kInterp48Half[24] = {
    -0.000159649455f, -0.000270030316f, -0.000313507102f, -9.28578447e-05f, 0.000588571478f, 0.00184742373f,
    0.00359880785f,   0.00545934588f,   0.00673701288f,   0.00655414816f,   0.00411291933f,  -0.000944698171f,
    -0.00818747468f,  -0.0161901228f,   -0.0225956496f,   -0.0245038308f,   -0.0191435926f,  -0.00468175206f,
    0.0190555062f,    0.0501842126f,    0.0848572254f,    0.117892131f,     0.1438151f,      0.158069104f};

// Full table of N taps from its first (N + 1) / 2 entries.
template <int N, int H>
constexpr std::array<float, N> Mirror(const float (&half)[H]) {
  static_assert(H == (N + 1) / 2);
  std::array<float, N> t{};
  for (int i = 0; i < N; ++i)
    t[i] = half[i < H ? i : N - 1 - i];
  return t;
}

// Row j of a factor-L table holds taps L*k + j.
template <int L, std::size_t N>
constexpr std::array<std::array<float, N / L>, L> Rows(const std::array<float, N>& t) {
  std::array<std::array<float, N / L>, L> r{};
  for (int j = 0; j < L; ++j)
    for (std::size_t k = 0; k < N / L; ++k)
      r[j][k] = t[L * k + j];
  return r;
}

}  // namespace rate_tables

// 48 to 16 kHz decimator; its three 23-tap rows serve the 16 to 48 kHz interpolation.
inline constexpr std::array<float, 69> Decimate69Taps = rate_tables::Mirror<69>(rate_tables::kDecimateHalf);
// 48 to 96 kHz interpolation, two rows of 12.
inline constexpr std::array<float, 24> Interp24Taps = rate_tables::Mirror<24>(rate_tables::kInterp24Half);
// 48 to 192 kHz interpolation, four rows of 12.
inline constexpr std::array<float, 48> Interp48Taps = rate_tables::Mirror<48>(rate_tables::kInterp48Half);

inline constexpr auto kDecimate69RowTable = rate_tables::Rows<3>(Decimate69Taps);
inline constexpr auto kInterp24RowTable = rate_tables::Rows<2>(Interp24Taps);
inline constexpr auto kInterp48RowTable = rate_tables::Rows<4>(Interp48Taps);

inline constexpr const float* kDecimate69Rows[3] = {kDecimate69RowTable[0].data(), kDecimate69RowTable[1].data(),
                                                    kDecimate69RowTable[2].data()};
inline constexpr const float* kInterp24Rows[2] = {kInterp24RowTable[0].data(), kInterp24RowTable[1].data()};
inline constexpr const float* kInterp48Rows[4] = {kInterp48RowTable[0].data(), kInterp48RowTable[1].data(),
                                                  kInterp48RowTable[2].data(), kInterp48RowTable[3].data()};

static_assert(Decimate69Taps[68] == rate_tables::kDecimateHalf[0] && Decimate69Taps[34] == 0.321823359f);

}  // namespace vl
