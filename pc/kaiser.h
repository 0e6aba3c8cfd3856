// The Kaiser window's weight function, shared by the sound's windowed-sinc
// filters: the band-limited steps, the device-clock follower and the web
// build's resampler.
#pragma once

// The modified Bessel function of the first kind, order 0, by its power
// series, to full double precision.
inline double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-15) break;
  }
  return sum;
}
