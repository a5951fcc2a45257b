// Shared by the sources compiled once per tuned level: the level's SIMD
// helpers and the tuned declarations (the level's constants included).
#pragma once

#include "fft/tuned_fft.h"
#include "fft/tuned_simd.h"
