// OpenCV's side of bench/compare: the picture as a BGR cv::Mat (OpenCV's own channel order), targets
// kept from run to run (cv::Mat reuses a buffer of the right size), cv::setNumThreads for the workers.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/peers/peer.h"

namespace {

using peer::TOp;
using peer::TRun;

// An operation from the source into a kept target.
template <typename F>
std::function<void(TRun&)> To(const cv::Mat& Src, F Op) {
  // Src is held by reference and must outlive the returned function; Op is copied in.
  return [&Src, Op](TRun& r) {
    // Made once per call of this function, so the first run of Body allocates the target and later
    // runs write into the same buffer. The shared pointer lets Body be copied, as std::function
    // demands, while every copy still works on one target.
    auto d = std::make_shared<cv::Mat>();
    r.Body = [&Src, d, Op] { Op(Src, *d); };
  };
}

// An operation on a copy of the source made again before each run (untimed), in place as ours.
template <typename F>
std::function<void(TRun&)> InPlace(const cv::Mat& Src, F Op) {
  return [&Src, Op](TRun& r) {
    // Cloning gives the working copy its buffer at once, so that Reset only copies pixels into it.
    auto d = std::make_shared<cv::Mat>(Src.clone());
    // Without this each run would start from the result of the one before: a second mirroring
    // would turn the picture back.
    r.Reset = [&Src, d] { Src.copyTo(*d); };
    r.Body = [d, Op] { Op(*d); };
  };
}

// Unsharp mask as the project defines it, from OpenCV's calls: where twice |picture - blur| reaches
// Threshold x 255, the picture plus Amount x the difference.
void Unsharp(const cv::Mat& Src, cv::Mat& Dst, double Sigma, double Amount, double Threshold) {
  cv::Mat blur, diff, mask, sharp;
  // An empty kernel size lets OpenCV derive it from Sigma: 13 taps for 2, 25 for 4.
  cv::GaussianBlur(Src, blur, cv::Size(0, 0), Sigma);
  cv::absdiff(Src, blur, diff);
  // Halving the limit saves doubling the difference: 0.05 x 255 / 2 = 6.375, so whole differences
  // from 7 up pass. The mask has three channels, so each channel is sharpened or left on its own.
  cv::compare(diff, Threshold * 255 / 2, mask, cv::CMP_GE);
  // The same as Src + Amount x (Src - blur), clamped to 0..255: with Amount 0.9, a value of 200
  // over a blur of 190 gives 380 - 171 = 209.
  cv::addWeighted(Src, 1 + Amount, blur, -Amount, 0, sharp);
  // The plain copy has to come first: it sizes Dst and supplies the values that the masked copy
  // after it leaves alone.
  Src.copyTo(Dst);
  sharp.copyTo(Dst, mask);
}

// The project's Sobel: grey, both 3 x 3 gradients, magnitude / 4 clamped to 255.
void Sobel(const cv::Mat& Src, cv::Mat& Dst) {
  cv::Mat grey, gx, gy, mag;
  cv::cvtColor(Src, grey, cv::COLOR_BGR2GRAY);
  // Gradients are signed and reach 1020 either way, so they are kept as floats; 8 bits would cut
  // off the negative half.
  cv::Sobel(grey, gx, CV_32F, 1, 0);
  cv::Sobel(grey, gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, mag);
  // Gradients of 600 and 800 have the magnitude 1000 and give 250; 765 and 765 give about 270,
  // which saturates to 255.
  mag.convertTo(Dst, CV_8U, 0.25);
}

}  // namespace

// The operations refer to the picture, kernels, table and arguments here by reference, so these
// locals must stay in place until Serve returns.
int main(int argc, char** argv) {
  const peer::TArgs args = peer::ParseArgs(argc, argv);
  cv::setNumThreads(args.Threads);
  cv::Mat src;
  {
    peer::TPicture p = peer::ReadPPM(args.Picture);
    // Only a header over the bytes of p, with no copy; the conversion writes src into memory of
    // its own, so p can go at the end of the block.
    cv::Mat rgb(p.H, p.W, CV_8UC3, p.RGB.data());
    cv::cvtColor(rgb, src, cv::COLOR_RGB2BGR);
  }
  const int W = src.cols, H = src.rows;
  const cv::Mat k3 = (cv::Mat_<float>(3, 3) << 1, 2, 1, 2, 4, 2, 1, 2, 1) / 16.0f;
  const cv::Mat k9 = cv::Mat::ones(9, 9, CV_32F) / 81.0f;
  const cv::Mat b9 = (cv::Mat_<float>(9, 1) << 1, 8, 28, 56, 70, 56, 28, 8, 1) / 256.0f;
  // Column times row gives the full 9 x 9 kernel of the two b9 passes; its middle value is 70 x 70
  // / 65536, about 0.075.
  const cv::Mat k9sep = b9 * b9.t();
  cv::Mat lut(1, 256, CV_8U);
  // One table serves all three channels. 0 and 255 stay as they are, and 128 becomes 136.
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255 * std::pow(i / 255.0, 1 / 1.1));

  // Sources of the reverse conversions, converted once.
  cv::Mat labSrc, greySrc, bgraSrc;
  cv::cvtColor(src, labSrc, cv::COLOR_BGR2Lab);
  cv::cvtColor(src, greySrc, cv::COLOR_BGR2GRAY);
  cv::cvtColor(src, bgraSrc, cv::COLOR_BGR2BGRA);

  // Buffers for results are made when an entry's function is called, not while this table is
  // built.
  const std::vector<TOp> ops = {
      {"gblur2", "13 taps (3 sigma), ours 19",
       To(src, [](const cv::Mat& s, cv::Mat& d) { cv::GaussianBlur(s, d, cv::Size(0, 0), 2); })},
      {"lab", "", To(src, [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGR2Lab); })},
      {"grey", "", To(src, [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGR2GRAY); })},
      {"rgba", "", To(src, [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGR2BGRA); })},
      {"box25", "",
       To(src, [W, H](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, cv::Size(W / 4, H / 4), 0, 0, cv::INTER_AREA); })},
      {"rot17", "positions in 1/32 pixel steps",
       To(src, [](const cv::Mat& s, cv::Mat& d) {
         // Only the size of the box matters, hence the centre at the origin: 6000 x 4000 turned by
         // 17 degrees needs about 6907 x 5579.
         const cv::Rect2f box = cv::RotatedRect(cv::Point2f(), cv::Size2f(s.size()), 17).boundingRect2f();
         // Pixel centres lie on whole coordinates, so the middle of 6000 columns is 2999.5.
         cv::Mat m = cv::getRotationMatrix2D(cv::Point2f((s.cols - 1) / 2.0f, (s.rows - 1) / 2.0f), 17, 1);
         // Moves the picture's middle to that of the larger target, here about 454 pixels right;
         // without it the corners would be cut off.
         m.at<double>(0, 2) += box.width / 2.0 - s.cols / 2.0;
         m.at<double>(1, 2) += box.height / 2.0 - s.rows / 2.0;
         cv::warpAffine(s, d, m, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
       })},
      {"lz50", "Lanczos4 8x8 taps, not widened when shrinking",
       To(src, [W, H](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, cv::Size(W / 2, H / 2), 0, 0, cv::INTER_LANCZOS4); })},
      {"lz200", "Lanczos4 8x8 taps",
       To(src, [W, H](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, cv::Size(W * 2, H * 2), 0, 0, cv::INTER_LANCZOS4); })},
      {"gamma", "", To(src, [&lut](const cv::Mat& s, cv::Mat& d) { cv::LUT(s, lut, d); })},
      {"tiff", "",
       [&src](TRun& r) {
         auto out = std::make_shared<std::vector<uint8_t>>();
         r.Body = [&src, out] {
           if (!cv::imencode(".tiff", src, *out, {cv::IMWRITE_TIFF_COMPRESSION, 1}))
             throw std::runtime_error("TIFF not written");
         };
       }},
      {"jpegdec", "",
       [&args](TRun& r) {
         // Read during setup, so that file access stays out of Body.
         auto data = std::make_shared<std::vector<uint8_t>>(peer::ReadFile(peer::JpegPath(args)));
         auto d = std::make_shared<cv::Mat>();
         r.Body = [data, d] {
           // Decoding through the pointer lets the kept Mat's buffer be used again.
           cv::imdecode(*data, cv::IMREAD_COLOR, d.get());
           if (d->empty()) throw std::runtime_error("JPEG not read");
         };
       }},
      {"jpegenc", "",
       [&src](TRun& r) {
         auto out = std::make_shared<std::vector<uint8_t>>();
         r.Body = [&src, out] {
           if (!cv::imencode(".jpg", src, *out, {cv::IMWRITE_JPEG_QUALITY, 90})) throw std::runtime_error("JPEG not written");
         };
       }},
      {"rot90", "", To(src, [](const cv::Mat& s, cv::Mat& d) { cv::rotate(s, d, cv::ROTATE_90_COUNTERCLOCKWISE); })},
      {"conv3", "", To(src, [&k3](const cv::Mat& s, cv::Mat& d) { cv::filter2D(s, d, -1, k3, {-1, -1}, 0, cv::BORDER_REPLICATE); })},
      // The uniform 9 x 9 as OpenCV's running-sum blur; filter2D (81 taps) as a second figure ("@").
      {"conv9", "blur (running sums)",
       To(src, [](const cv::Mat& s, cv::Mat& d) { cv::blur(s, d, {9, 9}, {-1, -1}, cv::BORDER_REPLICATE); })},
      {"conv9@filter2D", "", To(src, [&k9](const cv::Mat& s, cv::Mat& d) { cv::filter2D(s, d, -1, k9, {-1, -1}, 0, cv::BORDER_REPLICATE); })},
      {"conv9sep", "sepFilter2D",
       To(src, [&b9](const cv::Mat& s, cv::Mat& d) { cv::sepFilter2D(s, d, -1, b9, b9, {-1, -1}, 0, cv::BORDER_REPLICATE); })},
      {"conv9sep@filter2D", "",
       To(src, [&k9sep](const cv::Mat& s, cv::Mat& d) { cv::filter2D(s, d, -1, k9sep, {-1, -1}, 0, cv::BORDER_REPLICATE); })},
      {"lowpass2", "rounds, ours truncates",
       To(src, [&k3](const cv::Mat& s, cv::Mat& d) { cv::filter2D(s, d, -1, k3, {-1, -1}, 0, cv::BORDER_REPLICATE); })},
      {"blur10", "61 taps (3 sigma), ours 83",
       To(src, [](const cv::Mat& s, cv::Mat& d) { cv::GaussianBlur(s, d, cv::Size(0, 0), 10); })},
      {"usm2", "composed of 6 calls",
       To(src, [](const cv::Mat& s, cv::Mat& d) { Unsharp(s, d, 2, 0.9, 0.05); })},
      {"usm4", "composed of 6 calls",
       To(src, [](const cv::Mat& s, cv::Mat& d) { Unsharp(s, d, 4, 1.0, 0.05); })},
      {"median5", "per-channel median", To(src, [](const cv::Mat& s, cv::Mat& d) { cv::medianBlur(s, d, 5); })},
      {"max1", "per-channel maximum",
       To(src, [](const cv::Mat& s, cv::Mat& d) { cv::dilate(s, d, cv::getStructuringElement(cv::MORPH_RECT, {3, 3})); })},
      {"max3", "per-channel maximum",
       To(src, [](const cv::Mat& s, cv::Mat& d) { cv::dilate(s, d, cv::getStructuringElement(cv::MORPH_RECT, {7, 7})); })},
      {"hist", "three passes, no grey",
       To(src, [](const cv::Mat& s, cv::Mat& d) {
         const int size = 256;
         // The upper bound is exclusive, so 256 gives the value 255 its own bin.
         const float range[] = {0, 256};
         const float* ranges = range;
         // Each pass overwrites d, which ends up holding the red histogram alone.
         for (int c = 0; c < 3; ++c) cv::calcHist(&s, 1, &c, cv::Mat(), d, 1, &size, &ranges);
       })},
      {"sobel", "composed of 5 calls", To(src, Sobel)},
      {"labrgb", "", To(labSrc, [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_Lab2BGR); })},
      {"greyrgb", "", To(greySrc, [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_GRAY2BGR); })},
      {"rgbargb", "", To(bgraSrc, [](const cv::Mat& s, cv::Mat& d) { cv::cvtColor(s, d, cv::COLOR_BGRA2BGR); })},
      // Colour selections (bench/compare_select). floodFill: 4-connected, fixed range 40 per channel around
      // the seed at the centre, into a mask made once and cleared in each run, as ours makes its mask.
      {"wand", "mask cleared in the run",
       [&src](TRun& r) {
         // floodFill wants a border of one pixel around the mask: picture pixel (x, y) is mask
         // pixel (x + 1, y + 1).
         auto mask = std::make_shared<cv::Mat>(src.rows + 2, src.cols + 2, CV_8U);
         r.Body = [&src, mask] {
           // Non-zero mask pixels stop the fill, so the area left by the last run would block this
           // one.
           mask->setTo(0);
           cv::Mat s = src;  // untouched: the fill writes the mask only
           // With the mask-only flag the new colour 0 is ignored; 255 << 8 is the value written
           // into the mask. The fixed range compares with the seed, not with the neighbouring
           // pixel.
           cv::floodFill(s, *mask, {src.cols / 2, src.rows / 2}, 0, nullptr, cv::Scalar::all(40), cv::Scalar::all(40),
                         4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
         };
       }},
      {"wandglobal", "inRange around the seed colour",
       To(src, [](const cv::Mat& s, cv::Mat& d) {
         const cv::Vec3b c = s.at<cv::Vec3b>(s.rows / 2, s.cols / 2);
         cv::Scalar lo, hi;
         for (int i = 0; i < 3; ++i) {
           // The subtraction is done in int, so a channel of 20 gives -20, held at 0, and the
           // range 0..60; 230 gives 190..255.
           lo[i] = std::max(0, c[i] - 40);
           hi[i] = std::min(255, c[i] + 40);
         }
         // Both bounds are inclusive; a pixel is set to 255 only when all three channels lie
         // within them.
         cv::inRange(s, lo, hi, d);
       })},
      {"selcolors", "inRange",
       To(src, [](const cv::Mat& s, cv::Mat& d) { cv::inRange(s, cv::Scalar::all(40), cv::Scalar::all(200), d); })},
      // Mirroring
      {"fliph", "", InPlace(src, [](cv::Mat& d) { cv::flip(d, d, 1); })},
      {"flipv", "", InPlace(src, [](cv::Mat& d) { cv::flip(d, d, 0); })},
  };
  return peer::Serve(ops);
}
