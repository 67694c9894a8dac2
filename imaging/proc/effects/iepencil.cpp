// The coloured-pencil sketch engine and its stroke rasterisers.
#include "imaging/proc/effects/iepencil.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/iecontainers.h"
#include "platform/core/Random.h"

namespace {

// A channel value: rounded, limited to 0..255, NaN as 0.
uint8_t ToChannel(double v) {
  // Written as a negation because NaN fails every comparison; a plain v <= 0 would let it through
  // to the cast.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(Round(v));
}

// One ink pass over a texel inside the texture.
inline void Ink(uint8_t* texture, int64_t size, int64_t W, int64_t x, int64_t y, double keep) {
  // The index is 64-bit and tested against the whole buffer, so stroke ends far outside cannot
  // overflow it or write out of bounds.
  const int64_t i = x + W * y;
  if (i < 0 || i >= size) return;
  // Passes multiply, so overlapping strokes get darker: with keep 0.9 a blank 255 goes to 229 and
  // then 206. The clamp catches the negative keep of an alpha above 1.
  texture[i] = static_cast<uint8_t>(std::clamp(Trunc(keep * texture[i]), 0, 255));
}

// setPixelColor of the thick-line rasteriser: the texel's coverage from the error term e.
inline void setPixelColor(uint8_t* texture, int64_t size, int64_t W, int64_t x, int64_t y, double e, double ed,
                          double w, double alpha) {
  // The error divided by ed is the distance from the ideal line. Coverage is full up to w - 1 and
  // fades to nothing at w: for thickness 3, w is 2 and a texel 1.5 away gets half the ink.
  const double coverage = 1 - std::max(0.0, std::fabs(e) / ed - w + 1);
  Ink(texture, size, W, x, y, 1 - coverage * alpha);
}

}  // namespace

// Integer error-stepping line, one texel wide with both ends inked; equal ends ink one texel. From
// (0,0) to (3,1) it inks (0,0), (1,0), (2,1) and (3,1).
void IEPencilSketchPlotLine(uint8_t* texture, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            double alpha) {
  const int64_t size = int64_t(W) * H;
  const double keep = 1 - alpha;
  int64_t x = x0, y = y0;
  const int64_t dx = std::llabs(int64_t(x1) - x0), dy = -std::llabs(int64_t(y1) - y0);
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  for (;;) {
    Ink(texture, size, W, x, y, keep);
    if (x == x1 && y == y1) break;
    // Taken before either step, so both tests judge the same error and a diagonal move can happen
    // in one round.
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Walks the centre line like the thin version, but each step also runs sideways from the centre,
// inking texels until their distance reaches half the width plus the soft edge.
void IEPencilSketchPlotLineAntialias(uint8_t* texture, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t x1,
                                     int32_t y1, double thickness, double alpha) {
  const int64_t size = int64_t(W) * H;
  int64_t X0 = x0, Y0 = y0;
  const int64_t X1 = x1, Y1 = y1;
  const int64_t dx = std::llabs(X1 - X0), sx = X0 < X1 ? 1 : -1;
  const int64_t dy = std::llabs(Y1 - Y0), sy = Y0 < Y1 ? 1 : -1;
  int64_t err = dx - dy, e2, x2, y2;
  // The line's length turns error terms into distances; coinciding ends use 1 to avoid dividing by
  // zero.
  const double ed = dx + dy == 0 ? 1 : std::sqrt(double(dx) * dx + double(dy) * dy);
  const double w = (thickness + 1) / 2;
  for (;;) {
    setPixelColor(texture, size, W, X0, Y0, double(err - dx + dy), ed, w, alpha);
    e2 = err;
    // Keeps the column of this round, because the x step may move X0 before the y step starts its
    // sideways run from here.
    x2 = X0;
    if (2 * e2 >= -dx) {  // x step
      // The extra condition stops the side run of a steep line at its end row; the loop in the y
      // step does the same for a flat line's end column.
      for (e2 += dy, y2 = Y0; e2 < ed * w && (Y1 != y2 || dx > dy); e2 += dx) {
        y2 += sy;
        setPixelColor(texture, size, W, X0, y2, double(e2), ed, w, alpha);
      }
      if (X0 == X1) break;
      // The side run has used up e2, so it is reloaded from err before err changes; the y step
      // must test the error from before the x step.
      e2 = err;
      err -= dy;
      X0 += sx;
    }
    if (2 * e2 <= dy) {  // y step
      for (e2 = dx - e2; e2 < ed * w && (X1 != x2 || dx < dy); e2 += dy) {
        x2 += sx;
        setPixelColor(texture, size, W, x2, Y0, double(e2), ed, w, alpha);
      }
      if (Y0 == Y1) break;
      err += dx;
      Y0 += sy;
    }
  }
}

// ---- the engine -----------------------------------------------------------------------------------------------

TIEPencilSketch::TIEPencilSketch(TIEBitmap* bitmap, bool GrayScale, int32_t LevelSteps, int32_t MaxTextures,
                                 int32_t EdgeBlurAmount, double EdgeAmount, double LineThickness,
                                 double DarkeningFactor, double LineAlpha, double LineDensity, double Lightness,
                                 bool AntialiasedLines, const TIEProgressEvent& OnProgress, TObject* Sender)
    : m_bitmap(bitmap),
      // Divisions by L - 1 and L need two levels; cell indices up to L + 1 must fit the colour key's bytes.
      m_levelSteps(std::clamp(LevelSteps, 2, 254)),
      m_maxTextures(MaxTextures),
      m_edgeBlurAmount(EdgeBlurAmount),
      m_grayScale(GrayScale),
      m_edgeAmount(EdgeAmount),
      m_lineThickness(LineThickness),
      m_darkeningFactor(DarkeningFactor),
      m_lineAlpha(LineAlpha),
      m_lineDensity(LineDensity),
      m_lightness(Lightness),
      m_antialiasedLines(AntialiasedLines),
      m_onProgress(OnProgress),
      m_sender(Sender),
      m_requiredColours(std::make_unique<TIERGBMap>(262144)),
      m_lineLength(std::sqrt(double(bitmap->Width()) * bitmap->Height()) * 0.2) {}

// Defined out of line because the map behind m_requiredColours must be a complete type where its
// smart pointer destroys it.
TIEPencilSketch::~TIEPencilSketch() = default;

namespace {

// Red is the highest byte, so sorting packed keys sorts by red, then green, then blue. Each index
// must fit in a byte, which the limit of 254 levels ensures: the highest index is then 255.
inline uint32_t PackCell(uint32_t ri, uint32_t gi, uint32_t bi) { return (ri << 16) | (gi << 8) | bi; }

// Cell tables up to this many entries are direct; larger ones are searched.
constexpr size_t kDirectCells = size_t(1) << 21;

}  // namespace

// Gives the slot of a cell in m_textures and m_texturesColor, or 0 for a cell no picture colour
// needs. IndexCells must have run for the current m_levelSteps. A non-empty m_cellSlot means
// direct lookup; otherwise the sorted keys are searched.
size_t TIEPencilSketch::CellIndex(int32_t ri, int32_t gi, int32_t bi) const {
  if (!m_cellSlot.empty()) {
    const size_t n = size_t(m_levelSteps) + 2;
    return size_t(m_cellSlot[(size_t(ri) * n + size_t(gi)) * n + size_t(bi)]);
  }
  const uint32_t k = PackCell(uint32_t(ri), uint32_t(gi), uint32_t(bi));
  const auto it = std::lower_bound(m_cellKeys.begin(), m_cellKeys.end(), k);
  return it != m_cellKeys.end() && *it == k ? size_t(it - m_cellKeys.begin()) + 1 : 0;
}

void TIEPencilSketch::IndexCells() {
  const size_t n = size_t(m_levelSteps) + 2, cells = n * n * n;
  m_cellSlot.clear();
  m_cellKeys.clear();
  for (bool more = m_requiredColours->IterateBegin(); more; more = m_requiredColours->IterateNext()) {
    const TRGB key = m_requiredColours->IterateGetKey();
    m_cellKeys.push_back(PackCell(key.r, key.g, key.b));
  }
  // Slots are positions in this order plus one, and the binary search in CellIndex depends on it.
  std::sort(m_cellKeys.begin(), m_cellKeys.end());
  // Searching is chosen only for a table that is both large and sparse. 126 levels make 128 cubed
  // cells, exactly the limit, and stay direct. Returning with m_cellSlot empty is what selects the
  // search.
  if (cells > kDirectCells && cells > 8 * m_cellKeys.size()) return;
  m_cellSlot.assign(cells, 0);
  for (size_t i = 0; i < m_cellKeys.size(); ++i) {
    const uint32_t k = m_cellKeys[i];
    m_cellSlot[((k >> 16) * n + ((k >> 8) & 255)) * n + (k & 255)] = int32_t(i + 1);
  }
  m_cellKeys.clear();
}

// Collects the cells that GetPixel will look up for the picture's colours, lowering m_levelSteps
// until they fit m_maxTextures. It also fills m_srcPixels, which the later stages read because Run
// overwrites the bitmap.
void TIEPencilSketch::CalcRequiredColours() {
  const int32_t W = m_bitmap->Width(), H = m_bitmap->Height();
  m_srcPixels.resize(size_t(W) * H);
  // One flag per 24-bit colour, so each retry with fewer levels goes over the distinct colours and
  // not over the pixels.
  std::vector<uint8_t> present(size_t(1) << 24, 0);
  {
    TIEAccessScope acc(m_bitmap, TIEDataAccess{iedRead});
    for (int32_t y = 0; y < H; ++y) {
      const TRGB* row = static_cast<const TRGB*>(m_bitmap->GetScanLine(y));
      std::memcpy(&m_srcPixels[size_t(W) * y], row, size_t(W) * 3);
      for (int32_t x = 0; x < W; ++x)
        present[(size_t(row[x].r) << 16) | (size_t(row[x].g) << 8) | row[x].b] = 1;
    }
  }
  std::vector<uint32_t> colours;
  for (uint32_t k = 0; k < present.size(); ++k)
    if (present[k]) colours.push_back(k);
  for (;;) {
    const int32_t L = m_levelSteps;
    // Levels run from 0 to L - 1 and each colour marks up to two cells higher, so indices reach L
    // + 1.
    const size_t n = size_t(L) + 2;
    const auto cube = [&](uint32_t k, auto&& mark) {
      // A cell index is its level plus one, so i to i + 2 stand for the levels one below to one
      // above. With 10 levels, 128 rounds to level 5 and marks cells 5, 6 and 7. The formula must
      // round just as GetPixel does, or that would look up cells never marked.
      const int32_t i = Round((k >> 16) / 255.0 * (L - 1)), j = Round(((k >> 8) & 255) / 255.0 * (L - 1)),
                    l = Round((k & 255) / 255.0 * (L - 1));
      for (int32_t a = i; a <= i + 2; ++a)
        for (int32_t b = j; b <= j + 2; ++b)
          for (int32_t c = l; c <= l + 2; ++c) mark(a, b, c);
    };
    // Emptied each time, so that a lowering of the levels can shrink the set. The cells go in in the
    // order of their indices either way.
    m_requiredColours->Clear();
    // Each colour marks 27 cells, so this compares the most that can be marked with the size of
    // the full grid.
    if (27 * colours.size() < n * n * n) {
      // Few colours for many cells: the marked cells themselves, sorted.
      std::vector<uint32_t> marked;
      marked.reserve(27 * colours.size());
      for (uint32_t k : colours) cube(k, [&](int32_t a, int32_t b, int32_t c) { marked.push_back(PackCell(a, b, c)); });
      std::sort(marked.begin(), marked.end());
      marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
      for (uint32_t m : marked)
        m_requiredColours->Insert(TRGB{uint8_t(m & 255), uint8_t((m >> 8) & 255), uint8_t(m >> 16)});
    } else {
      std::vector<uint8_t> cells(n * n * n, 0);
      for (uint32_t k : colours)
        cube(k, [&](int32_t a, int32_t b, int32_t c) { cells[(size_t(a) * n + size_t(b)) * n + size_t(c)] = 1; });
      for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
          for (size_t c = 0; c < n; ++c)
            if (cells[(a * n + b) * n + c]) m_requiredColours->Insert(TRGB{uint8_t(c), uint8_t(b), uint8_t(a)});
    }
    // Two levels is the floor even if the set is still over the limit, since L - 1 is a divisor.
    if (m_requiredColours->KeysCount() <= m_maxTextures || L < 3) break;
    --m_levelSteps;
  }
}

// Draws one stroke texture and picks one stroke colour for each required cell. The levels must be
// final by now, as cell values and slots both derive from them.
void TIEPencilSketch::CreateTextures() {
  const int32_t W = m_bitmap->Width(), H = m_bitmap->Height();
  const int32_t L = m_levelSteps;
  IndexCells();
  const int32_t keys = m_requiredColours->KeysCount();
  // The additional entry is slot 0, whose texture stays empty and which GetPixel treats as bare
  // paper.
  m_textures.assign(size_t(keys) + 1, {});
  m_texturesColor.assign(size_t(keys) + 1, TRGB{0, 0, 0});
  const double keep = 1 - m_darkeningFactor;
  // Undoes the shift by one: index 1 is 0 and index L is 255, while the outer indices 0 and L + 1
  // are held to those same ends.
  const auto cellValue = [&](int32_t idx) { return std::clamp((idx * 255.0 - 255) / (L - 1), 0.0, 255.0); };
  int32_t count = 0;
  for (bool more = m_requiredColours->IterateBegin(); more; more = m_requiredColours->IterateNext()) {
    if (m_onProgress) m_onProgress(m_sender, Trunc(double(count) / keys * 100));
    ++count;
    const TRGB key = m_requiredColours->IterateGetKey();
    const double red = cellValue(key.r), green = cellValue(key.g), blue = cellValue(key.b);
    // The share of ink the colour needs: 0 for white, 1 once any channel is 0. It also sets the
    // stroke density below.
    const double scaling = 1 - std::min({red, green, blue}) / 255;
    TRGB stroke;
    // White needs no ink, and 1 / scaling would divide by zero.
    if (scaling <= 0) {
      stroke = TRGB{ToChannel(blue * keep), ToChannel(green * keep), ToChannel(red * keep)};
    } else {
      // Strengthens the stroke colour to make up for the paper left showing between strokes. At
      // lightness 1, red 255 with green and blue 127.5 has scaling 0.5 and B 2, so green and blue
      // drop to 0. A higher lightness brings B nearer 1 and the strokes stay paler.
      const double B = std::pow(1 / scaling, 1 / m_lightness);
      const auto ch = [&](double c) { return ToChannel((255 - (255 - c) * B) * keep); };
      stroke = TRGB{ch(blue), ch(green), ch(red)};
    }
    double hue = 0, saturation = 0;
    // Greys have no hue and keep both values at 0. Past this test the channels differ, so at least
    // one is below 255 and the division by mx is not by zero.
    if (std::fabs(green - blue) > 0.1 || std::fabs(2 * red - green - blue) > 0.1) {
      hue = std::atan2(std::sqrt(3.0) * (green - blue), 2 * red - green - blue);
      const double cr = 255 - red, cg = 255 - green, cb = 255 - blue;
      const double mx = std::max({cr, cg, cb}), mn = std::min({cr, cg, cb});
      saturation = (mx - mn) / mx;
      if (saturation == 0) hue = Random() * std::numbers::pi * 2;
    }
    const double variation = (1 - saturation);
    // The slot comes from the lookup and not from count, so the map's iteration order need not
    // match the slot order.
    const size_t cell = CellIndex(key.r, key.g, key.b);
    // A stroke looks the same turned by half a circle, so the full circle of hues is halved into
    // stroke angles. Greys spread over pi, fully saturated colours over a tenth of it.
    m_textures[cell] = DirectionalStrokes(W, H, hue / 2 + 0.3 * std::numbers::pi,
                                          (variation * variation * variation * 0.9 + 0.1) * std::numbers::pi,
                                          m_lineThickness, m_lineLength, scaling * 2 * m_lineDensity, m_lineAlpha);
    m_texturesColor[cell] = stroke;
  }
}

std::vector<uint8_t> TIEPencilSketch::DirectionalStrokes(int32_t W, int32_t H, double angle, double angleVariation,
                                                         double thickness, double length, double density,
                                                         double alpha) {
  std::vector<uint8_t> texture(size_t(W) * H, 255);
  // Every ink pass takes at least one level off a texel it touches. Strokes enough to touch each texel
  // about a thousand times (a stroke touches about length x thickness of them) leave nothing for more
  // strokes to show, so a larger count is held there.
  const double most = 1024.0 * W * H / std::max(1.0, length) / std::max(1.0, thickness);
  // For 1000 x 1000 texels, length 200, thickness 1, density 1 and alpha 0.5 this is 10000
  // strokes, far below the cap of 5120000. The product is formed in double, so large pictures do
  // not overflow it. Density 0 gives a blank texture.
  const int64_t count = Trunc64(std::min(double(W) * density * H / length / thickness / alpha, most));
  const bool plain = thickness == 1 && !m_antialiasedLines;
  for (int64_t s = 0; s < count; ++s) {
    // Rounding leaves just -1, 0 or 1, so a texture has at most three stroke directions: the base
    // angle and half the variation to either side.
    const int32_t m = Round(Random() * 2 - 1);
    const double lineAngle = angle + angleVariation * m / 2;
    // Only the midpoint is placed within the texture; the ends may lie outside it.
    const double midX = Random() * W;
    const double midY = Random() * H;
    const double dx = std::cos(lineAngle) * length / 2, dy = std::sin(lineAngle) * length / 2;
    const int32_t ax = Trunc(midX + dx), ay = Trunc(midY + dy), bx = Trunc(midX - dx), by = Trunc(midY - dy);
    if (plain)
      IEPencilSketchPlotLine(texture.data(), W, H, ax, ay, bx, by, alpha);
    else
      IEPencilSketchPlotLineAntialias(texture.data(), W, H, ax, ay, bx, by, thickness, alpha);
  }
  return texture;
}

// Measures local contrast around each pixel from running sums, so the cost does not grow with the
// window. Columns are summed first, then the column means along each row, and any window is the
// difference of two entries.
std::vector<double> TIEPencilSketch::CalcStandardDeviation() {
  const int32_t W = m_bitmap->Width(), H = m_bitmap->Height();
  const size_t N = size_t(W) * H;
  const double half = m_edgeBlurAmount / 2.0;
  // Six planes: the three channels and their squares, summed down each column.
  std::vector<float> col(N * 6);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const TRGB& p = m_srcPixels[size_t(W) * y + x];
      const float v[6] = {float(p.r), float(p.g), float(p.b), float(p.r) * p.r, float(p.g) * p.g, float(p.b) * p.b};
      float* o = &col[(size_t(W) * y + x) * 6];
      const float* above = y > 0 ? &col[(size_t(W) * (y - 1) + x) * 6] : nullptr;
      for (int k = 0; k < 6; ++k) o[k] = above ? above[k] + v[k] : v[k];
    }
  // A window end beyond the picture (a negative window side) is held to its edge.
  const auto rowEnd = [&](double v) { return std::clamp(Round(v), 0, H - 1); };
  const auto colEnd = [&](double v) { return std::clamp(Round(v), 0, W - 1); };
  std::vector<double> sd(N, 0);
  std::vector<float> rowCum(size_t(W) * 6);
  for (int32_t y = 0; y < H; ++y) {
    // The difference of two running sums leaves out row r0 itself, so r1 - r0 is the number of
    // rows covered: amount 4 at row 10 gives 8 and 12, covering rows 9 to 12. Amount 0 leaves all
    // deviations at 0.
    const int32_t r0 = rowEnd(y - half), r1 = rowEnd(half + y);
    // A window of one row has no deviation.
    if (r1 == r0) continue;
    for (int32_t x = 0; x < W; ++x) {
      const float* a = &col[(size_t(W) * r0 + x) * 6];
      const float* b = &col[(size_t(W) * r1 + x) * 6];
      float* o = &rowCum[size_t(x) * 6];
      for (int k = 0; k < 6; ++k) {
        const float mean = (b[k] - a[k]) / float(r1 - r0);
        o[k] = x > 0 ? o[k - 6] + mean : mean;
      }
    }
    for (int32_t x = 0; x < W; ++x) {
      const int32_t c0 = colEnd(x - half), c1 = colEnd(half + x);
      if (c1 == c0) continue;
      const float* a = &rowCum[size_t(c0) * 6];
      const float* b = &rowCum[size_t(c1) * 6];
      double v = 0;
      for (int k = 0; k < 3; ++k) {
        const float mean = (b[k] - a[k]) / float(c1 - c0);
        const float meanSq = (b[k + 3] - a[k + 3]) / float(c1 - c0);
        // Mean of the squares minus square of the mean, added up over the three channels.
        v += double(meanSq) - double(mean) * mean;
      }
      // Rounding in the float sums can push the variance of a flat area slightly below zero, where
      // the root would be NaN.
      sd[size_t(W) * y + x] = v >= 0 ? std::sqrt(v) : 0;
    }
  }
  return sd;
}

// Blends the 27 cells around the colour's place in the level grid, each showing its stroke colour
// over white as far as its texture is inked at this pixel. The index works for both because
// textures have the picture's size.
TRGB TIEPencilSketch::GetPixel(int64_t index, const TRGB& c) {
  const int32_t L = m_levelSteps;
  const double s = L - 1;
  const double p[3] = {c.r / 255.0 * s, c.g / 255.0 * s, c.b / 255.0 * s};
  const int32_t q[3] = {Round(p[0]), Round(p[1]), Round(p[2])};
  double f[3][3];  // per channel, the factor of offsets -1, 0, 1
  // A colour exactly on a level weighs 0.25, 0.75, 0.25; one halfway to the next gets 0.5, 0.5 and
  // 0. The total varies with the position, which is why the result is divided by wsum.
  for (int ch = 0; ch < 3; ++ch)
    for (int o = -1; o <= 1; ++o) f[ch][o + 1] = 0.75 - std::fabs(q[ch] + o - p[ch]) / 2;
  double wsum = 0, sum[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        const double w = f[0][i] * f[1][j] * f[2][k];
        wsum += w;
        // Loop value 0 means offset -1, and cell indices are levels plus one, so the two shifts
        // cancel and i is added directly.
        const size_t cell = CellIndex(q[0] + i, q[1] + j, q[2] + k);
        const std::vector<uint8_t>& t = m_textures[cell];
        const double u = t.empty() ? 0 : 1 - t[size_t(index)] / 255.0;
        const TRGB& sc = m_texturesColor[cell];
        sum[0] += w * ((1 - u) * 255 + u * sc.r);
        sum[1] += w * ((1 - u) * 255 + u * sc.g);
        sum[2] += w * ((1 - u) * 255 + u * sc.b);
      }
  // Works out to 1 + 0.25 / L, a slight brightening: 1.025 for 10 levels. ToChannel holds what
  // goes past 255.
  const double b = 1 - (1 - double(L + 1) / L) * 0.25;
  return TRGB{ToChannel(b * sum[2] / wsum), ToChannel(b * sum[1] / wsum), ToChannel(b * sum[0] / wsum)};
}

// The order matters: the first step saves the pixels and settles the levels, the second needs both
// cells and levels, and the deviations come from the saved pixels.
void TIEPencilSketch::Run() {
  CalcRequiredColours();
  CreateTextures();
  const std::vector<double> sd = CalcStandardDeviation();
  const int32_t W = m_bitmap->Width(), H = m_bitmap->Height();
  TIEAccessScope acc(m_bitmap, TIEDataAccess{iedRead, iedWrite});
  for (int32_t y = 0; y < H; ++y) {
    TRGB* row = static_cast<TRGB*>(m_bitmap->GetScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      const int64_t index = int64_t(y) * W + x;
      TRGB c = GetPixel(index, m_srcPixels[size_t(index)]);
      if (m_grayScale) {
        // Grey is taken after blending, so the strokes are still laid out by the original colours.
        const uint8_t g = ToChannel((c.r + c.g + c.b) / 3.0);
        c = TRGB{g, g, g};
      }
      // Held at 0 before squaring, since a large negative value would square into a bright one.
      // The factor darkens edges down to one half at most: with amount 1, deviation 51 gives 0.8
      // and then 0.64, while 100 would give 0.37 and is held at 0.5.
      double f = std::max(0.0, (255 - sd[size_t(index)] * m_edgeAmount) / 255);
      f = std::min(1.0, std::max(0.5, f * f));
      row[x] = TRGB{ToChannel(c.b * f), ToChannel(c.g * f), ToChannel(c.r * f)};
    }
  }
}

void IEPencilSketch(TIEBitmap* bitmap, bool GrayScale, int32_t LevelSteps, int32_t MaxTextures, int32_t EdgeBlurAmount,
                    double EdgeAmount, double LineThickness, double DarkeningFactor, double LineAlpha,
                    double LineDensity, double Lightness, bool AntialiasedLines, const TIEProgressEvent& OnProgress,
                    TObject* Sender) {
  // Checked before the engine is built, because its constructor already reads the bitmap's size.
  if (!bitmap || bitmap->PixelFormat() != ie24RGB) return;
  if (bitmap->Width() < 2 || bitmap->Height() < 2) return;
  // Each of these divides the stroke count or an exponent by zero, or asks for negative (or endless) strokes.
  if (!(LineThickness > 0) || !(LineAlpha > 0) || !(Lightness > 0) || !(LineDensity >= 0)) return;
  // NaN has failed the test above, which leaves infinity to be turned away here.
  if (!std::isfinite(LineDensity)) return;
  TIEPencilSketch sketch(bitmap, GrayScale, LevelSteps, MaxTextures, EdgeBlurAmount, EdgeAmount, LineThickness,
                         DarkeningFactor, LineAlpha, LineDensity, Lightness, AntialiasedLines, OnProgress, Sender);
  sketch.Run();
}
