/*
 * Builds the five preset filters from hand-placed curve points and step switches. Each factory
 * joins its points into piecewise linear curves, held in a local array in the constructor's order:
 * tone weight, tone, focus, grade weight, brightness. The constructor tabulates them, so the array
 * may go when create() returns. The eight switches after the curves are plain positional booleans:
 * red mix, vintage grade, blur, variable blur, vignette, desaturation, tone curve, brightening.
 * The caller gets a raw pointer to a new filter and owns it.
 */
#include <initializer_list>

#include "lfe/filters/uber_post_filter.h"
#include "lfe/foundation/sparse_function.h"

namespace LFE {

namespace {

// In a tone curve x and y are both Lab lightness, 0 to 100. In the other curves x is a distance
// from the focal plane and y the strength read there.
struct CurvePoint {
  float x;
  float y;
};

// A piecewise linear curve through the points, before tabulation.
template <class Points>
SparseFunction Curve(const Points& points) {
  SparseFunction f;
  for (const CurvePoint& p : points) f.Add(p.x, p.y);
  return f;
}
// A braced list cannot deduce the template's Points, hence this overload. The explicit template
// argument matters: a plain Curve(points) would choose this non-template function again and
// recurse without end.
SparseFunction Curve(std::initializer_list<CurvePoint> points) {
  return Curve<std::initializer_list<CurvePoint>>(points);
}

// Lightness curve of "Film Noir": shadows and mid-tones darkened.
constexpr CurvePoint kFilmNoirTone[] = {
    {0, 0.346965f},     {5, 2.202407f},     {7.5f, 3.130128f},  {10, 4.05785f},     {12.5f, 4.985571f},
    {15, 5.913292f},    {17.5f, 7.471136f}, {20, 9.093946f},    {22.5f, 10.71676f}, {25, 12.33957f},
    {27.5f, 13.96238f}, {30, 15.7656f},     {32.5f, 18.5509f},  {35, 21.33621f},    {40, 26.90681f},
    {42.5f, 29.69212f}, {45, 32.54938f},    {47.5f, 36.72573f}, {50, 40.90208f},    {52.5f, 45.07844f},
    {55, 49.25479f},    {57.5f, 53.43114f}, {60, 57.57252f},    {62.5f, 60.81619f}, {75, 75.81619f},
    {87.5f, 88.81619f}, {100, 100},
};

// Lightness curve of "Pop": a contrast curve, every 2.5 from 0 to 100 (the
// last two points equal).
constexpr CurvePoint kPopTone[] = {
    {0, 0.6666666f}, {2.5f, 0.5140652f}, {5, 1.694797f},  {7.5f, 2.875529f},  {10, 4.056261f},  {12.5f, 5.236992f},
    {15, 6.417724f}, {17.5f, 8.911519f}, {20, 11.75612f}, {22.5f, 14.60072f}, {25, 17.44532f},  {27.5f, 20.28992f},
    {30, 23.13452f}, {32.5f, 26.18828f}, {35, 29.24204f}, {37.5f, 32.29579f}, {40, 35.34955f},  {42.5f, 38.40331f},
    {45, 41.45707f}, {47.5f, 44.57622f}, {50, 47.69537f}, {52.5f, 50.81452f}, {55, 53.93367f},  {57.5f, 57.05283f},
    {60, 60.17198f}, {62.5f, 63.12577f}, {65, 66.07053f}, {67.5f, 68.51529f}, {70, 71.96006f},  {72.5f, 74.90482f},
    {75, 77.84959f}, {77.5f, 80.98483f}, {80, 84.12007f}, {82.5f, 86.65531f}, {85, 90.39055f},  {87.5f, 93.52579f},
    {90, 96.10339f}, {92.5f, 96.59373f}, {95, 97.08408f}, {97.5f, 97.57441f}, {100, 97.57441f},
};

}  // namespace

UberPostFilter* DesaturateOOFPostFilterFactory::create() {
  // "Crayon"
  const SparseFunction curves[] = {Curve({{0, 0}, {1, 0}}), Curve({{0, 0}, {1, 0}}),
                                   Curve({{0, 1}, {1, 1}, {4, 0.1f}, {8, 0}, {40, 0}}), Curve({{0, 0}, {1, 0}}),
                                   Curve({{0, 0}, {1, 0}})};
  // Desaturation is the one step switched on. Its focus curve keeps full colour up to distance 1
  // and none from 8 on; distance 2.5, halfway between the points at 1 and 4, reads about 0.55.
  return new UberPostFilter(curves[0], curves[1], curves[2], curves[3], curves[4], false, false, false, false, false,
                            true, false, false, Color4<float>(0, 0, 0, 0), Color4<float>(0, 0, 0, 0), 1.2f, 0.5f, false,
                            5.0f, 0.05f);
}

UberPostFilter* BlurOOFPostFilterFactory::create() {
  // "Blur+"
  const SparseFunction curves[] = {Curve({{0, 0}, {1, 0}}), Curve({{0, 0}, {1, 0}}),
                                   Curve({{0, 1}, {6, 0.1f}, {8, 0}, {40, 0}}), Curve({{0, 0}, {1, 0}}),
                                   Curve({{0, 0}, {1, 0}})};
  // The plain blur is the one step switched on; distance 3 reads a focus weight of about 0.55. The
  // parallax scale of 0 leaves perspective stacks unchanged, so another value there would start to
  // blur them.
  return new UberPostFilter(curves[0], curves[1], curves[2], curves[3], curves[4], false, false, true, false, false,
                            false, false, false, Color4<float>(0, 0, 0, 0), Color4<float>(0, 0, 0, 0), 0.0f, 1.0f,
                            false, 5.0f, 0.05f);
}

UberPostFilter* PopPostFilterFactory::create() {
  // "Pop"
  const SparseFunction curves[] = {
      Curve({{0, 0.9f},
             {1, 0.9f},
             {2, 0.8f},
             {3, 0.65f},
             {4, 0.5f},
             {5, 0.4f},
             {7, 0.28f},
             {10, 0.2f},
             {20, 0.12f},
             {30, 0.06f},
             {40, 0}}),
      Curve(kPopTone), Curve({{0, 1}, {5, 0.83f}, {10, 0.729f}, {15, 0.7f}, {40, 0.7f}}), Curve({{0, 0}, {1, 0}}),
      Curve({{0, 1}, {1, 1}, {4, 0.98f}, {16, 0.96f}, {24, 0.95f}, {32, 0.94f}, {40, 0.94f}})};
  // Desaturation, tone curve and brightening are on. The tone curve moves lightness 30 down to
  // 23.1 and 70 up to 72.0, with a weight that fades from 0.9 in focus to 0 at distance 40. The
  // focus curve stops at 0.7, so distant colour is muted but not removed.
  return new UberPostFilter(curves[0], curves[1], curves[2], curves[3], curves[4], false, false, false, false, false,
                            true, true, true, Color4<float>(0, 0, 0, 0), Color4<float>(0, 0, 0, 0), 1.0f, 1.0f, false,
                            5.0f, 0.05f);
}

UberPostFilter* FilmNoirPostFilterFactory::create() {
  // "Film Noir"
  const SparseFunction curves[] = {Curve({{0, 1}, {5, 1}, {10, 1}, {40, 1}}), Curve(kFilmNoirTone),
                                   Curve({{0, 1}, {3, 0.8f}, {5, 0.6f}, {10, 0.4f}, {15, 0.1f}, {20, 0}, {40, 0}}),
                                   Curve({{0, 1}, {1, 1}}), Curve({{0, 0}, {1, 0}})};
  // Red mix, plain blur, vignette, desaturation, tone curve and smoothing are on. The tone weight
  // is 1 at all distances, so lightness is remapped alike in and out of focus, while the focus
  // curve falls to 0 at distance 20.
  return new UberPostFilter(curves[0], curves[1], curves[2], curves[3], curves[4], true, false, true, false, true, true,
                            true, false, Color4<float>(0, 0, 0, 0), Color4<float>(0, 0, 0, 0), 1.0f, 1.0f, true, 12.0f,
                            0.01f);
}

UberPostFilter* EightTrackPostFilterFactory::create() {
  // "8-Track"
  const SparseFunction curves[] = {
      Curve({{0, 0}, {5, 0.1f}, {6, 0.2f}, {7, 0.5f}, {10, 0.8f}, {15, 0.8f}, {18, 0.9f}, {40, 0.9f}}),
      Curve({{0, 0}, {25, 10}, {37.5f, 20}, {50, 50}, {62.5f, 60}, {75, 70}, {87.5f, 85}, {100, 100}}),
      Curve({{0, 0.95f}, {3, 0.9f}, {8, 0.85f}, {10, 0.8f}, {40, 0.8f}}),
      Curve({{0, 0.5f}, {5, 0.6f}, {10, 0.8f}, {15, 1}, {40, 1}}),
      Curve({{0, 1}, {1, 1}, {4, 0.98f}, {16, 0.96f}, {24, 0.95f}, {32, 0.94f}, {40, 0.94f}})};
  // Vintage grade, vignette, desaturation and tone curve are on. Tone and grade weights rise with
  // distance: 0 and 0.5 in focus, 0.8 and 1 at distance 15. Dividing by a parallax scale of 0.75
  // lengthens the synthetic distances of a perspective stack.
  return new UberPostFilter(curves[0], curves[1], curves[2], curves[3], curves[4], false, true, false, false, true,
                            true, true, false, Color4<float>(0.8666f, 0.8313f, 0.4588f, 0),
                            Color4<float>(0.5607f, 0.3725f, 0.2078f, 0), 0.75f, 1.0f, false, 5.0f, 0.05f);
}

}  // namespace LFE
